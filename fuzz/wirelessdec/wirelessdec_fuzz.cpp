// Fuzz target of the Bluetooth plug-in's code: a random list of transactions on one device
// (interrupt IN 1, bulk OUT 2, bulk IN 2, control endpoint 0; with or without data,
// acknowledged or not) is analysed at every transaction by the HCI event analyser and by the ACL
// analysers of both directions, and the HCI command reader is asked for the events after every
// transaction on the control endpoint, where the program asks it (after a command's control
// transfer; each call reads up to its step limit ahead, so asking it everywhere would cost the
// run most of its time for no other paths). Every chunk handed back is read to its end. No crash, no hang, and memory bounded
// by the input: no structure holds more chunks than it may or more bytes than the capture twice.
//
// Bytes 0-1: the opcode of the command the reader looks for (little-endian); byte 2: bit 0 the
// device has no interrupt IN endpoint. Then per transaction: a control byte (bits 0-1 the
// endpoint, bit 2 NAK instead of ACK, bit 3 no data packet), a length byte and that many payload
// bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/TransactionListInput.h"
#include "plugins/wirelessdec/HciCommandReader.h"
#include "plugins/wirelessdec/Wirelessdec.h"
#include "tests/plugins/wirelessdec/WirelessTestSupport.h"

namespace {

using fuzzinput::Check;

constexpr std::uint8_t kDevice = wirelesstest::kDevice;
constexpr std::array<std::uint8_t, 4> kEndpoints = {0x81, 0x02, 0x82, 0x00};

// Reads every byte of every chunk; answers the total and checks the chunk count.
std::uint64_t Drain(UsbDB::IEnum_DevwalkDataByte* data, int maxChunks) {
  std::uint64_t total = 0;
  ComPtr<UsbDB::IEnum_DevwalkDataByte> clone;
  Check(SUCCEEDED(data->Clone(&clone)) && clone);
  for (int chunk = 0;; ++chunk) {
    ComPtr<UsbDB::IDevwalkDataByte> c;
    if (clone->Next(1, &c, nullptr) != S_OK || !c) break;
    Check(chunk < maxChunks);
    total += fuzzinput::ReadToEnd(c.Get());
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzinput::StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const wirelesstest::Bytes command = {data[0], data[1], 0};
  const bool noInterrupt = data[2] & 1;
  const fuzzinput::TransactionList input = fuzzinput::ReadTransactionList(data, size, 3, kDevice, kEndpoints, 300);
  const std::size_t payloadTotal = input.payloadTotal;
  capturegen::CapturedTransactions capture(input.capture);
  analysertest::FakeInterface owner{{{0x81, 3}, {0x02, 2}, {0x82, 2}}};
  wirelesstest::FakeEndpoints endpoints(noInterrupt ? 0 : 1);
  ComPtr<UsbDB::IUsbDbService> service = analysertest::Service();

  wirelesstest::FakeEndpointType outEntry{2, true}, inEntry{2, false};
  IEndpointType* out[1] = {&outEntry};
  IEndpointType* in[1] = {&inEntry};
  ComPtr<ICmdStructAnalyzer> analysers[3];
  Check(wirelessdec::CreateHciEvent(service.Get(), nullptr, nullptr, &analysers[0]));
  Check(wirelessdec::CreateAcl(service.Get(), out, out + 1, &analysers[1]));
  Check(wirelessdec::CreateAcl(service.Get(), in, in + 1, &analysers[2]));
  auto requestData = wirelesstest::RequestData(command);

  for (std::uint32_t i = 0; i < capture.TransactionCount(); ++i) {
    const std::uint8_t address = fuzzinput::AddressOf(capture.Record(i));
    for (auto& analyser : analysers) {
      ComPtr<UsbDB::ITransactionWalker> walker;
      if (!UsbDB::CreateTransactionListWalker(capture.Transactions(), i, kDevice, &walker)) continue;
      CmdStructAnalyzeContext context{walker.Get(), address, &owner, nullptr, nullptr};
      const bool accepted = analyser->Analyze(&context, true);
      Check(accepted == (context.data != nullptr));
      if (context.data) {
        Check(Drain(context.data, 2) <= 2 * payloadTotal);
        context.data->Release();
      }
      Check(context.second == nullptr);
    }
    ComPtr<UsbDB::ITransactionWalker> walker;
    if (address != 0x00 || !UsbDB::CreateTransactionListWalker(capture.Transactions(), i, kDevice, &walker)) continue;
    UsbDB::IEnum_DevwalkDataByte* extra = nullptr;
    const bool read =
        wirelessdec::HciCommandReader()->ReadFollowingData(service.Get(), walker.Get(), &endpoints, requestData.Get(),
                                                           &extra);
    Check(read == (extra != nullptr));
    Check(!read || !noInterrupt);
    if (extra) {
      Check(Drain(extra, 2) <= 2 * payloadTotal);
      extra->Release();
    }
  }
  return 0;
}
