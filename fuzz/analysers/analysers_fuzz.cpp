// Fuzz target of the analyser plug-ins' code: a random list of transactions on one device (bulk
// OUT 1, bulk IN 2, interrupt IN 3, isochronous IN 4; with or without data, acknowledged or not)
// is analysed at every transaction by every analyser, with and without the detail tree, and every
// chunk handed back is read to its end (also by NextBytes and a clone). No crash, no hang and
// memory bounded by the input: a structure's chunks hold the capture's bytes at most a fixed
// number of times over (each analyser's repeat below).
//
// Byte 0: bit 0 the tree. Then per transaction: a control byte (bits 0-1 the endpoint, bit 2 NAK
// instead of ACK, bit 3 no data packet), a length byte and that many payload bytes.
#include <cstddef>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/TransactionListInput.h"
#include "plugins/framedec/Framedec.h"
#include "plugins/ncmdec/Ncmdec.h"
#include "plugins/plaindec/Plaindec.h"
#include "plugins/stilldec/Stilldec.h"
#include "plugins/storagedec/Storagedec.h"
#include "tests/plugins/shared/AnalyserTestSupport.h"

namespace {

using fuzzinput::Check;

constexpr std::uint8_t kDevice = 9;
constexpr std::array<std::uint8_t, 4> kEndpoints = {0x01, 0x82, 0x83, 0x84};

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
  if (size < 1) return 0;
  const bool tree = data[0] & 1;
  const fuzzinput::TransactionList input = fuzzinput::ReadTransactionList(data, size, 1, kDevice, kEndpoints, 256);
  const std::size_t payloadTotal = input.payloadTotal;
  capturegen::CapturedTransactions capture(input.capture);
  analysertest::FakeInterface owner{{{0x01, 2}, {0x82, 2}, {0x83, 3}}};
  ComPtr<UsbDB::IUsbDbService> service = analysertest::Service();
  IEndpointType* entries[2] = {};
  // How often a structure may list one captured byte: a still-image block may repeat the bytes
  // of its neighbour within the three blocks; a transfer block's header and pointer table may
  // overlap, and every datagram pointer may point at bytes another one already covers.
  constexpr std::uint64_t kNcmRepeat = 2 + ncmdec::CMX_NCMTransferBlock::kMaxEntries;
  const struct {
    Creator create;
    int entries;
    std::uint64_t repeat;
  } analysers[] = {
      {&stilldec::CreateStilldec, 0, 3},     {&stilldec::CreateStilldecEvent, 0, 3},
      {&storagedec::CreateStoragedec, 2, 1}, {&framedec::CreateVideoStream, 0, 1},
      {&plaindec::CreateBulkOut, 0, 1},      {&plaindec::CreateBulkIn, 0, 1},
      {&plaindec::CreateInterruptIn, 0, 1},  {&ncmdec::CreateTransferBlock, 0, kNcmRepeat},
  };
  for (const auto& a : analysers) {
    ComPtr<ICmdStructAnalyzer> analyser;
    Check(a.create(service.Get(), entries, entries + a.entries, &analyser));
    for (std::uint32_t i = 0; i < capture.TransactionCount(); ++i) {
      ComPtr<UsbDB::ITransactionWalker> walker;
      if (!UsbDB::CreateTransactionListWalker(capture.Transactions(), i, kDevice, &walker)) continue;
      const std::uint8_t address = fuzzinput::AddressOf(capture.Record(i));
      CmdStructAnalyzeContext context{walker.Get(), address, &owner, nullptr, nullptr};
      const bool accepted = analyser->Analyze(&context, tree);
      Check(accepted == (context.data != nullptr));
      if (context.data) {
        Check(Drain(context.data) <= a.repeat * payloadTotal);
        context.data->Release();
      }
      Check(context.second == nullptr);
    }
  }
  return 0;
}
