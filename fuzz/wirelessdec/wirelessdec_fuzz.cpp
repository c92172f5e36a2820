// Fuzz target of the Bluetooth plug-in's code: a random list of transactions on one device
// (interrupt IN 1, bulk OUT 2, bulk IN 2, control endpoint 0; with or without data,
// acknowledged or not) is analysed at every transaction by the HCI event analyser and by the ACL
// analysers of both directions, and the HCI command reader is asked for the events after every
// transaction. Every chunk handed back is read to its end. No crash, no hang, and memory bounded
// by the input: no structure holds more chunks than it may or more bytes than the capture twice.
//
// Bytes 0-1: the opcode of the command the reader looks for (little-endian); byte 2: bit 0 the
// device has no interrupt IN endpoint. Then per transaction: a control byte (bits 0-1 the
// endpoint, bit 2 NAK instead of ACK, bit 3 no data packet), a length byte and that many payload
// bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/win/report.h"
#include "plugins/wirelessdec/HciCommandReader.h"
#include "plugins/wirelessdec/Wirelessdec.h"
#include "tests/plugins/wirelessdec/WirelessTestSupport.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::uint8_t kDevice = wirelesstest::kDevice;
constexpr std::uint8_t kEndpoints[4] = {0x81, 0x02, 0x82, 0x00};

// Reads every byte of every chunk; answers the total and checks the chunk count.
std::uint64_t Drain(UsbDB::IEnum_DevwalkDataByte* data, int maxChunks) {
  std::uint64_t total = 0;
  ComPtr<UsbDB::IEnum_DevwalkDataByte> clone;
  Check(SUCCEEDED(data->Clone(&clone)) && clone);
  for (int chunk = 0;; ++chunk) {
    ComPtr<UsbDB::IDevwalkDataByte> c;
    if (clone->Next(1, &c, nullptr) != S_OK || !c) break;
    Check(chunk < maxChunks);
    std::uint8_t values[256];
    for (;;) {
      const std::uint32_t n = pelmor::analyser::ReadValues(c.Get(), sizeof values, values);
      total += n;
      if (n < sizeof values) break;
    }
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = [] {
    pelmor::win::SetReporter([](pelmor::win::ReportKind, const std::string&) {});
    return true;
  }();
  (void)started;
  if (size < 3) return 0;
  const wirelesstest::Bytes command = {data[0], data[1], 0};
  const bool noInterrupt = data[2] & 1;
  capturegen::CaptureWriter w;
  std::size_t at = 3, payloadTotal = 0;
  std::uint32_t transactions = 0;
  while (at + 2 <= size && transactions < 300) {
    const std::uint8_t control = data[at], length = data[at + 1];
    at += 2;
    const std::size_t n = std::min<std::size_t>(length, size - at);
    const std::uint8_t endpoint = kEndpoints[control & 3];
    w.Token((endpoint & 0x80) ? capturegen::kPidIn : capturegen::kPidOut, kDevice, endpoint & 0x0F);
    if (!(control & 8)) {
      w.Data(capturegen::kPidData0, std::vector<std::uint8_t>(data + at, data + at + n));
      payloadTotal += n;
    }
    w.Handshake((control & 4) ? capturegen::kPidNak : capturegen::kPidAck);
    at += n;
    ++transactions;
  }
  capturegen::CapturedTransactions capture(w.Bytes());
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
    const UsbDB::TransactionRecord& record = capture.Record(i);
    const std::uint8_t address =
        record.tokenPid == capturegen::kPidIn ? static_cast<std::uint8_t>(0x80 | record.endpoint) : record.endpoint;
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
    if (!UsbDB::CreateTransactionListWalker(capture.Transactions(), i, kDevice, &walker)) continue;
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
