// Helpers of the fuzz targets that feed analysers a random list of transactions on one device:
// the start-up, the abort that marks a broken invariant, the capture written from the input's
// transaction records and the read of a chunk to its end.
//
// A transaction record of the input is a control byte (bits 0-1 choose one of four endpoint
// addresses, bit 2 NAK instead of ACK, bit 3 no data packet), a length byte and that many
// payload bytes (fewer when the input ends first).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win/report.h"
#include "plugins/shared/analyser/AnalyzerSkeleton.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/capturegen/CapturedTransactions.h"

namespace fuzzinput {

// Start-up of a target: reports go nowhere.
inline void StartUp() {
  pelmor::win::SetReporter([](pelmor::win::ReportKind, const std::string&) {});
}

// A broken invariant: stops the run so the fuzzer keeps the input.
inline void Check(bool ok) {
  if (!ok) std::abort();
}

// The capture written from the transaction records in data[at, size) and the payload bytes
// it carries.
struct TransactionList {
  std::vector<std::uint8_t> capture;
  std::size_t payloadTotal = 0;
};

// Writes at most `maxTransactions` records, addressed to `device` on the four `endpoints`.
inline TransactionList ReadTransactionList(const std::uint8_t* data, std::size_t size, std::size_t at,
                                           std::uint8_t device, const std::array<std::uint8_t, 4>& endpoints,
                                           std::uint32_t maxTransactions) {
  capturegen::CaptureWriter w;
  TransactionList list;
  for (std::uint32_t transactions = 0; at + 2 <= size && transactions < maxTransactions; ++transactions) {
    const std::uint8_t control = data[at], length = data[at + 1];
    at += 2;
    const std::size_t n = std::min<std::size_t>(length, size - at);
    const std::uint8_t endpoint = endpoints[control & 3];
    w.Token((endpoint & 0x80) ? capturegen::kPidIn : capturegen::kPidOut, device, endpoint & 0x0F);
    if (!(control & 8)) {
      w.Data(capturegen::kPidData0, std::vector<std::uint8_t>(data + at, data + at + n));
      list.payloadTotal += n;
    }
    w.Handshake((control & 4) ? capturegen::kPidNak : capturegen::kPidAck);
    at += n;
  }
  list.capture = w.Bytes();
  return list;
}

// The endpoint address of a recorded transaction (direction bit from its token).
inline std::uint8_t AddressOf(const UsbDB::TransactionRecord& record) {
  return record.tokenPid == capturegen::kPidIn ? static_cast<std::uint8_t>(0x80 | record.endpoint) : record.endpoint;
}

// Reads the chunk's values to its end; answers how many there were.
inline std::uint64_t ReadToEnd(UsbDB::IDevwalkDataByte* chunk) {
  std::uint64_t total = 0;
  std::uint8_t values[256];
  for (;;) {
    const std::uint32_t n = pelmor::analyser::ReadValues(chunk, sizeof values, values);
    total += n;
    if (n < sizeof values) return total;
  }
}

}  // namespace fuzzinput
