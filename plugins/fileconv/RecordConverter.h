// Translation of ".dt" capture records (DtFormat.h) into atoms (AtomRecord.h):
//
//   marker record (any class)      F0                          (buffer overflow / broken data)
//   class 1 or 2 outside a packet   F1 00 00 once for the whole run of class 1/2 records
//   class 4 bus event               D0 time, then by event code: 1 C0 00 00 | 2 C1 | 3 C2 |
//                                   5 C5 v 00 00 00 00 | 7 00, or D9 v16 with bit 27 | 8 C3 | 9 C4 |
//                                   other F2 01 00 00 00
//   class 6 .. class 1              D0 start, D1 end, packet, D8 status 00 (bit 27 of the last
//                                   record), D9 v16 (first class-7 record with bit 27 inside)
//   class 7                         D0 start, D1 end, one-byte packet, D8 status 00 (bit 27)
//   classes 0, 3, 5                 F2 01 00 00 00
//
// A packet is interrupted by a marker or by any record other than class 2, class 1 and class 7
// with bit 27: its bytes are dropped, F1 00 00 is written and conversion goes on with the
// interrupting record. A packet longer than an atom can carry is cut to 4095 bytes and its
// packet atom is followed by F1 00 00. End times are start + bytes x (1, 40, 320) for speed
// codes 1, 2, 3; no end time for other codes. Times are written as 40-bit little-endian values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/fileconv/BlockWriter.h"

namespace pelmor::fileconv {

inline constexpr std::size_t kPacketBufferSize = 4096;

struct ConvertResult {
  // Records consumed: all of them, or the index of the first record of a packet whose last
  // record lies beyond this portion (that record and those after it are to be kept).
  std::size_t consumed;
  bool ok;  // false: an atom could not be written
};

class RecordConverter {
 public:
  explicit RecordConverter(BlockWriter& out) : out_(out) {}

  ConvertResult Convert(const std::uint8_t* records, std::size_t count);

 private:
  bool PutTime(std::uint8_t code, std::uint64_t time);
  bool PutEvent(const std::uint8_t* payload, std::size_t n);
  bool PutPacket(const std::uint8_t* bytes, std::size_t n);
  bool PutTimedPacket(std::uint64_t start, std::uint32_t speedCode, const std::uint8_t* bytes, std::size_t n);
  bool PutBusEvent(std::uint32_t low, std::uint32_t flags);

  BlockWriter& out_;
  std::uint8_t packet_[kPacketBufferSize];
};

}  // namespace pelmor::fileconv
