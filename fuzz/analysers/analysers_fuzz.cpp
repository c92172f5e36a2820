// Fuzz target of the analyser plug-ins' code: a random list of transactions on one device (bulk
// OUT 1, bulk IN 2, interrupt IN 3, isochronous IN 4; with or without data, acknowledged or not)
// is analysed at every transaction by every analyser, with and without the detail tree, and every
// chunk handed back is read to its end (also by NextBytes and a clone). No crash, no hang and
// memory bounded by the input: a structure's chunks never hold more bytes than the capture.
//
// Byte 0: bit 0 the tree. Then per transaction: a control byte (bits 0-1 the endpoint, bit 2 NAK
// instead of ACK, bit 3 no data packet), a length byte and that many payload bytes.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugins/framedec/Framedec.h"
#include "plugins/ncmdec/Ncmdec.h"
#include "plugins/plaindec/Plaindec.h"
#include "plugins/stilldec/Stilldec.h"
#include "plugins/storagedec/Storagedec.h"
#include "platform/win/report.h"
#include "tests/plugins/shared/AnalyserTestSupport.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::uint8_t kDevice = 9;
constexpr std::uint8_t kEndpoints[4] = {0x01, 0x82, 0x83, 0x84};

using Creator = bool (*)(UsbDB::IUsbDbService*, IEndpointType* const*, IEndpointType* const*, ICmdStructAnalyzer**);

// Reads every byte of every chunk; answers the total.
std::uint64_t Drain(UsbDB::IEnum_DevwalkDataByte* data) {
  std::uint64_t total = 0;
  ComPtr<UsbDB::IEnum_DevwalkDataByte> clone;
  Check(SUCCEEDED(data->Clone(&clone)) && clone);
  for (int chunk = 0;; ++chunk) {
    Check(chunk <= 3);
    ComPtr<UsbDB::IDevwalkDataByte> c;
    if (clone->Next(1, &c, nullptr) != S_OK || !c) break;
    ComPtr<UsbDB::IDevwalkDataByte> copy;
    if (SUCCEEDED(c->Clone(&copy)) && copy) {
      ComPtr<UsbDB::IUsbDataBytes> part;
      if (copy->NextBytes(7, &part) != E_NOTIMPL && part) {
        for (ULONG i = 0; i < part->GetCount(); ++i) {
          ComPtr<UsbDB::IUsbDataByte> b;
          Check(SUCCEEDED(part->GetAt(i, &b)));
        }
      }
    }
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
  if (size < 1) return 0;
  const bool tree = data[0] & 1;
  capturegen::CaptureWriter w;
  std::size_t at = 1, payloadTotal = 0;
  std::uint32_t transactions = 0;
  while (at + 2 <= size && transactions < 256) {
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
  analysertest::FakeInterface owner{{{0x01, 2}, {0x82, 2}, {0x83, 3}}};
  ComPtr<UsbDB::IUsbDbService> service = analysertest::Service();
  IEndpointType* entries[2] = {};
  const struct {
    Creator create;
    int entries;
  } analysers[] = {
      {&stilldec::CreateStilldec, 0},        {&stilldec::CreateStilldecEvent, 0}, {&storagedec::CreateStoragedec, 2},
      {&framedec::CreateVideoStream, 0},     {&plaindec::CreateBulkOut, 0},       {&plaindec::CreateBulkIn, 0},
      {&plaindec::CreateInterruptIn, 0},     {&ncmdec::CreateTransferBlock, 0},
  };
  for (const auto& a : analysers) {
    ComPtr<ICmdStructAnalyzer> analyser;
    Check(a.create(service.Get(), entries, entries + a.entries, &analyser));
    for (std::uint32_t i = 0; i < capture.TransactionCount(); ++i) {
      ComPtr<UsbDB::ITransactionWalker> walker;
      if (!UsbDB::CreateTransactionListWalker(capture.Transactions(), i, kDevice, &walker)) continue;
      const UsbDB::TransactionRecord& record = capture.Record(i);
      const std::uint8_t address = record.tokenPid == capturegen::kPidIn ? static_cast<std::uint8_t>(0x80 | record.endpoint)
                                                                          : record.endpoint;
      CmdStructAnalyzeContext context{walker.Get(), address, &owner, nullptr, nullptr};
      const bool accepted = analyser->Analyze(&context, tree);
      Check(accepted == (context.data != nullptr));
      if (context.data) {
        // A chunk never holds more bytes than the capture (a still-image block may repeat the
        // bytes of its neighbour only within the three blocks).
        Check(Drain(context.data) <= 3 * payloadTotal);
        context.data->Release();
      }
      Check(context.second == nullptr);
    }
  }
  return 0;
}
