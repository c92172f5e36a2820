// The packet index of one part of a transaction record.
#pragma once

#include <bit>
#include <cstdint>

#include "application/winapp/usbdb/transactions/Transaction.h"

// The number of set bits of a value below 64, from a table (the build targets processors
// without a population-count instruction, where std::popcount is a library call).
inline constexpr std::uint8_t kBitsSet6[64] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 1, 2, 2, 3, 2, 3,
                                               3, 4, 2, 3, 3, 4, 3, 4, 4, 5, 1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4,
                                               3, 4, 4, 5, 2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6};
inline std::uint32_t BitsSet(unsigned v) { return v < 64 ? kBitsSet6[v] : static_cast<std::uint32_t>(std::popcount(v)); }

// For the lone kinds (0x40, 0x80) the record's first packet; otherwise the first packet plus the
// number of parts present below the requested one. The caller checks that the part is present.
inline std::uint32_t GetTransactionPacketIndex(const UsbDB::TransactionRecord& record, std::uint8_t part) {
  if (part == UsbDB::TRF_LONE_PREFIX || part == UsbDB::TRF_IRREGULAR) return record.firstPacket;
  const unsigned below = static_cast<unsigned>(record.flags) & (static_cast<unsigned>(part) - 1u);
  return record.firstPacket + BitsSet(below);
}
