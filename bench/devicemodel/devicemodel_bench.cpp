// One-line texts and detail trees of mixed standard requests decoded through a configured device
// snapshot and the shipped description: a view decodes every visible request row at each paint.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "platform/com/bstr.h"

using namespace UsbDB;

namespace {

using Bytes = std::vector<uint8_t>;

// Turns pairs of hex digits into bytes, skipping spaces between pairs: "0A 03" gives 0x0A, 0x03.
// The loop needs two characters ahead, so a lone last digit is dropped and an empty text gives no
// bytes.
Bytes Hex(const char* text) {
  Bytes out;
  for (const char* p = text; p[0] && p[1];) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
    p += 2;
  }
  return out;
}

// Tags each byte with the given transaction number and its offset in the chunk, counted from 0.
ComPtr<IDevwalkDataByte> ByteEnum(const Bytes& bytes, ULONG transaction) {
  std::vector<ComPtr<IUsbDataByte>> list;
  for (size_t i = 0; i < bytes.size(); ++i) {
    ComPtr<IUsbDataByte> b;
    CreateUsbDataByte(bytes[i], transaction, static_cast<ULONG>(i), &b);
    list.push_back(b);
  }
  ComPtr<IDevwalkDataByte> e;
  CreateDataByteEnumerator(std::span<const ComPtr<IUsbDataByte>>(list), &e);
  return e;
}

// Numbers the setup bytes as transaction 0 and the data bytes as transaction 1. Without data text
// the range ends after the first chunk, so the request is enumerated as a setup stage alone.
ComPtr<IEnum_DevwalkDataByte> Transfer(const char* setup, const char* data) {
  ComPtr<IDevwalkDataByte> s = ByteEnum(Hex(setup), 0), d = ByteEnum(Hex(data), 1);
  IDevwalkDataByte* chunks[2] = {s.Get(), d.Get()};
  ComPtr<IEnum_DevwalkDataByte> e;
  CreateChunkEnumerator(chunks, chunks + (*data ? 2 : 1), &e);
  return e;
}

struct Fixture {
  ComPtr<IUsbDevice> device;
  std::vector<ComPtr<IEnum_DevwalkDataByte>> requests;
};

// The fixture is built on the first call and then shared by both benchmarks. They call this before
// their loops, so loading the description is not timed. A failure aborts, as there is no benchmark
// state here to report it to.
Fixture& Setup() {
  static Fixture f = [] {
    Fixture x;
    if (!DescParse::LoadDescription(std::string(PELMOR_BIN_DIR) + "/data", DescParse::kLanguageDefault,
                                    DescParse::kRootDescriptionName))
      std::abort();
    ComPtr<DescParse::IClassVendorSpecific> specific;
    DescParse::FindClassSpecific(nullptr, &specific);
    std::map<BYTE, ComPtr<IUsbInterfaceSet>> sets;
    // Interface 0 gets endpoints 0x81 and 0x01, interface 1 gets 0x82 and 0x02. The endpoint
    // requests below name 0x81 and 0x02, so they touch both interfaces.
    for (BYTE n : {0, 1}) {
      std::vector<ComPtr<IUsbEndpoint>> endpoints(2);
      CreateUsbEndpointSS(static_cast<BYTE>(0x81 + n), 2, 1, &endpoints[0]);
      CreateUsbEndpointSS(static_cast<BYTE>(0x01 + n), 2, 1, &endpoints[1]);
      ComPtr<IUsbInterface> i;
      CreateUsbInterfaceSS(n, 0, ClassCodes{8, 6, 0x50}, specific.Get(), nullptr, n, endpoints, &i);
      CreateUsbInterfaceSetSS(n, i.Get(), &sets[n]);
    }
    ComPtr<IUsbConfiguration> config;
    CreateUsbConfigurationSS(2, 1, sets, &config);
    ComPtr<IUsbStringListBuilder> strings;
    CreateUsbStringList(&strings);
    // Length 0x0A is two header bytes plus four UTF-16 characters. The string request below asks
    // for the same index 2 and language 0x0409.
    strings->AddString(2, 0x0409, ByteEnum(Hex("0A 03 41 00 43 00 4D 00 45 00"), 0).Get());
    if (!CreateUsbDeviceSS(2, DeviceIdentity{0x0200, 0, 0, 0, 0x1234, 0x5678, 0x0100}, strings.Get(), config.Get(),
                           nullptr, &x.device))
      std::abort();
    // Each pair is the eight setup bytes and the data returned, with words in little-endian order.
    // In the second, wLength 20 00 is 32, which matches the descriptors that follow: 9 + 9 + 7 + 7
    // bytes. A changed descriptor needs its length fields changed too.
    const std::pair<const char*, const char*> mixed[] = {
        {"80 06 00 01 00 00 12 00", "12 01 00 02 00 00 00 40 34 12 78 56 00 01 01 02 00 01"},
        {"80 06 00 02 00 00 20 00",
         "09 02 20 00 01 01 00 80 32 09 04 00 00 02 08 06 50 00 07 05 81 02 00 02 00 07 05 02 02 00 02 00"},
        {"80 06 02 03 09 04 FF 00", "0A 03 41 00 43 00 4D 00 45 00"},
        {"00 05 07 00 00 00 00 00", ""},
        {"00 09 01 00 00 00 00 00", ""},
        {"82 00 00 00 81 00 02 00", "00 00"},
        {"02 01 00 00 02 00 00 00", ""},
        {"01 0B 01 00 01 00 00 00", ""},
        {"C0 01 00 00 00 00 04 00", "01 02 03 04"},
    };
    for (const auto& [setup, data] : mixed) x.requests.push_back(Transfer(setup, data));
    return x;
  }();
  return f;
}

void BM_OneLineTexts(benchmark::State& state) {
  Fixture& f = Setup();
  size_t i = 0;
  for (auto _ : state) {
    pelmor::Bstr text;
    // Takes the requests in turn, starting over after the ninth, so the time per iteration is an
    // average over the mix. The null last argument leaves the tree out.
    f.device->DecodeRequest(f.requests[i++ % f.requests.size()].Get(), nullptr, &text, nullptr);
    benchmark::DoNotOptimize(text.Get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneLineTexts)->UseRealTime();

void BM_TextsWithTrees(benchmark::State& state) {
  Fixture& f = Setup();
  size_t i = 0;
  for (auto _ : state) {
    pelmor::Bstr text;
    ComPtr<IUsbSetupContentsTree> tree;
    // The same round of requests, now with the tree asked for as well. Text and tree are released
    // at the end of each pass, so their release is in the time too.
    f.device->DecodeRequest(f.requests[i++ % f.requests.size()].Get(), nullptr, &text, &tree);
    benchmark::DoNotOptimize(tree.Get());
  }
  // One request is decoded per iteration, so items per second are requests per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextsWithTrees)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
