// Fuzz target of request decoding through device snapshots: random setup and data stages go to
// DecodeRequest (as chunks) or DecodeSetup (as stages spread over packets), with and without a
// detail tree, on the unknown device and on a device with a configuration; the data bytes are
// also cut into descriptors and stored as a string descriptor. The shipped description is loaded
// once from the build's program folder.
//
// Byte 0 chooses: bit 0 a tree, bit 1 the stages instead of the chunks, bit 2 the configured
// device, bits 3 to 5 how many setup bytes there are (8 when 0), bits 6 and 7 the size of the
// packets the stages are spread over. The rest is the setup stage, then the data stage.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "application/winapp/foundation/RCObject.h"
#include "platform/com/bstr.h"
#include "platform/win/report.h"

using namespace UsbDB;

namespace {

using Bytes = std::vector<uint8_t>;

void Check(bool ok) {
  if (!ok) std::abort();
}

using ByteList = std::vector<ComPtr<IUsbDataByte>>;

// The data byte objects of a stage, made once per input and shared by its enumerators.
ByteList DataBytes(const Bytes& bytes, ULONG transaction) {
  ByteList list;
  list.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    ComPtr<IUsbDataByte> b;
    Check(CreateUsbDataByte(bytes[i], transaction, static_cast<ULONG>(i), &b));
    list.push_back(b);
  }
  return list;
}

ComPtr<IDevwalkDataByte> ByteEnum(const ByteList& list) {
  ComPtr<IDevwalkDataByte> e;
  Check(CreateDataByteEnumerator(std::span<const ComPtr<IUsbDataByte>>(list), &e));
  return e;
}

class Stage : public RCObjectRootEx<RCObjectSingleThreadModel>, public DataChunkBase {
 public:
  struct Param {
    Bytes bytes;
    ULONG piece;
  };
  bool Setup(const Param& p) {
    p_ = p;
    return true;
  }
  using DataChunkBase::GetContiguous;
  using DataChunkBase::GetSize;
  using DataChunkBase::Locate;
  ULONG GetContiguous(const BYTE** out) override {
    *out = p_.bytes.data();
    return std::min<ULONG>(p_.piece, static_cast<ULONG>(p_.bytes.size()));
  }
  bool Locate(ULONG index, UsbDB::DataChunkPiece* out) override {
    if (index >= p_.bytes.size()) return false;
    const ULONG end = std::min<ULONG>((index / p_.piece + 1) * p_.piece, static_cast<ULONG>(p_.bytes.size()));
    *out = UsbDB::DataChunkPiece{index / p_.piece, index % p_.piece, p_.bytes.data() + index, end - index};
    return true;
  }
  ULONG GetSize() override { return static_cast<ULONG>(p_.bytes.size()); }

 private:
  Param p_;
};

class Stages : public RCObjectRootEx<RCObjectSingleThreadModel>, public IDataChunkEnumerator {
 public:
  bool Setup(const std::vector<ComPtr<IDataChunk>>& s) {
    stages_ = s;
    return true;
  }
  void Reset() override { position_ = 0; }
  bool Next(IDataChunk** out) override {
    if (position_ >= stages_.size()) return false;
    *out = ComPtr<IDataChunk>(stages_[position_++]).Detach();
    return true;
  }
  bool Skip(ULONG n) override {
    position_ = std::min(stages_.size(), position_ + n);
    return true;
  }
  bool Clone(IDataChunkEnumerator** out) override {
    Stages* c = nullptr;
    if (!RCObject2<Stages, std::vector<ComPtr<IDataChunk>>>::Create(&c, stages_)) return false;
    c->position_ = position_;
    *out = c;
    return true;
  }

 private:
  std::vector<ComPtr<IDataChunk>> stages_;
  size_t position_ = 0;
};

struct Devices {
  ComPtr<IUsbDevice> unknown;
  ComPtr<IUsbDevice> configured;
};

Devices& TheDevices() {
  static Devices devices = [] {
    Devices d;
    pelmor::win::SetReporter([](pelmor::win::ReportKind, const std::string&) {});
    Check(DescParse::LoadDescription(std::string(PELMOR_BIN_DIR) + "/data", DescParse::kLanguageDefault,
                                     DescParse::kRootDescriptionName));
    Check(CreateUsbDeviceUnknownSS(-1, &d.unknown));
    ComPtr<DescParse::IClassVendorSpecific> specific;
    Check(DescParse::FindClassSpecific(nullptr, &specific));
    std::map<BYTE, ComPtr<IUsbInterfaceSet>> sets;
    for (BYTE n : {0, 1}) {
      std::vector<ComPtr<IUsbEndpoint>> endpoints(1);
      Check(CreateUsbEndpointSS(static_cast<BYTE>(0x81 + n), 2, 1, &endpoints[0]));
      ComPtr<IUsbInterface> i;
      Check(CreateUsbInterfaceSS(n, 0, ClassCodes{static_cast<BYTE>(n ? 7 : 0xFF), 1, 2}, specific.Get(), nullptr, n,
                                 endpoints, &i));
      Check(CreateUsbInterfaceSetSS(n, i.Get(), &sets[n]));
    }
    ComPtr<IUsbConfiguration> config;
    Check(CreateUsbConfigurationSS(2, 1, sets, &config));
    ComPtr<IUsbStringListBuilder> strings;
    Check(CreateUsbStringList(&strings));
    Check(CreateUsbDeviceSS(2, DeviceIdentity{0x0200, 0, 0, 0, 1, 2, 3}, strings.Get(), config.Get(), nullptr,
                            &d.configured));
    return d;
  }();
  return devices;
}

}  // namespace

// Start-up once, before the first input: the shipped description and the devices.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheDevices();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Devices& devices = TheDevices();
  const uint8_t mode = data[0];
  const bool tree = mode & 1, stages = mode & 2;
  IUsbDevice* device = (mode & 4) ? devices.configured.Get() : devices.unknown.Get();
  size_t setupSize = (mode >> 3) & 7;
  if (setupSize == 0) setupSize = 8;
  const ULONG piece = 1u << (2 * ((mode >> 6) & 3) + 1);  // 2, 8, 32, 128
  const Bytes rest(data + 1, data + size);
  const Bytes setup(rest.begin(), rest.begin() + std::min(setupSize, rest.size()));
  const Bytes stage(rest.begin() + static_cast<std::ptrdiff_t>(setup.size()), rest.end());
  const ByteList stageBytes = DataBytes(stage, 1);

  pelmor::Bstr text;
  ComPtr<IUsbSetupContentsTree> contents;
  HRESULT hr;
  if (stages) {
    std::vector<ComPtr<IDataChunk>> list;
    for (const Bytes* b : {&setup, &stage}) {
      if (b == &stage && stage.empty()) break;
      IDataChunk* s = nullptr;
      Check(RCObject2<Stage, Stage::Param>::Create(&s, Stage::Param{*b, b == &setup ? 8u : piece}));
      list.push_back(ComPtr<IDataChunk>::Attach(s));
    }
    IDataChunkEnumerator* e = nullptr;
    Check(RCObject2<Stages, std::vector<ComPtr<IDataChunk>>>::Create(&e, list));
    ComPtr<IDataChunkEnumerator> keep = ComPtr<IDataChunkEnumerator>::Attach(e);
    hr = device->DecodeSetup(e, &text, tree ? &contents : nullptr);
  } else {
    ComPtr<IDevwalkDataByte> s = ByteEnum(DataBytes(setup, 0)), d = ByteEnum(stageBytes);
    IDevwalkDataByte* chunks[2] = {s.Get(), d.Get()};
    ComPtr<IEnum_DevwalkDataByte> transfer;
    Check(CreateChunkEnumerator(chunks, chunks + (stage.empty() ? 1 : 2), &transfer));
    hr = device->DecodeRequest(transfer.Get(), nullptr, &text, tree ? &contents : nullptr);
  }
  Check(setup.size() == 8 ? hr == S_OK : hr == E_FAIL);
  if (contents) {
    SetupContentsLines lines;
    ListSetupContents(contents.Get(), lines);
  }

  // The data stage cut into descriptors and kept as a string descriptor.
  ComPtr<IEnumDescriptorChunk> chunks;
  Check(CreateEnumDescriptorChunk(ByteEnum(stageBytes).Get(), &chunks));
  size_t cut = 0;
  for (;;) {
    ComPtr<IDescriptorChunk> c;
    if (chunks->Next(1, &c, nullptr) != S_OK) break;
    ++cut;
  }
  Check(cut <= (stage.size() + 1) / 2);
  ComPtr<IUsbStringListBuilder> list;
  Check(CreateUsbStringList(&list));
  list->AddString(1, 0x0409, ByteEnum(stageBytes).Get());
  const char* s = list->GetString(1);
  if (s) Check(std::string(s).size() <= 3 * stage.size());
  return 0;
}
