// The packet index of one part of a transaction record.
#pragma once

#include <bit>
#include <cstdint>

#include "application/winapp/usbdb/transactions/Transaction.h"

// For the lone kinds (0x40, 0x80) the record's first packet; otherwise the first packet plus the
// number of parts present below the requested one. The caller checks that the part is present.
inline std::uint32_t GetTransactionPacketIndex(const UsbDB::TransactionRecord& record, std::uint8_t part) {
  if (part == UsbDB::TRF_LONE_PREFIX || part == UsbDB::TRF_IRREGULAR) return record.firstPacket;
  const unsigned below = static_cast<unsigned>(record.flags) & (static_cast<unsigned>(part) - 1u);
  return record.firstPacket + static_cast<std::uint32_t>(std::popcount(below));
}
