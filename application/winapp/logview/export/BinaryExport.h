// The binary export: the data payloads of one address and endpoint, one after another, with
// bytes cut off at the start (skip) and held back at the end.
#pragma once

#include <array>
#include <cstdint>

#include "application/winapp/logview/export/ExportOutput.h"

namespace logexport {

inline constexpr std::uint32_t kMaxTrim = 512;

class BinaryTrimWriter {
 public:
  // Counts above 512 are taken as 512.
  void Init(FileWriter* out, std::uint32_t skip, std::uint32_t holdBack);
  bool Write(const std::uint8_t* bytes, std::size_t count);
  std::uint64_t Written() const { return written_; }

 private:
  FileWriter* out_ = nullptr;
  std::uint32_t skip_ = 0;
  std::uint32_t holdBack_ = 0;
  std::uint64_t written_ = 0;
  std::array<std::uint8_t, kMaxTrim> hold_{};
  std::uint32_t fill_ = 0;
};

struct BinaryOptions {
  std::uint8_t address = 0;
  std::uint8_t endpoint = 0;
  std::uint32_t skip = 0;
  std::uint32_t holdBack = 0;
};

// Writes the payloads of the rows' first transactions that have a token of the address and
// endpoint and a data packet and do not end with NAK or STALL. False on a failure.
bool WriteBinaryPayloads(const ExportContext& ctx, FileWriter& out, const RowRangeSet& rows,
                         const BinaryOptions& options, std::uint64_t* written, bool* cancelled = nullptr);

// The address and endpoint of the first transaction row at or after `row` (0 and 0 for none).
void ProposeAddressEndpoint(const ExportContext& ctx, ULONG row, std::uint8_t* address, std::uint8_t* endpoint);

}  // namespace logexport
