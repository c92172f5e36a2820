// The bus speed of a packet told from its own timing: one byte lasts one time unit (1/60 us) at
// high speed, 40 at full speed and 320 at low speed, so the duration of a packet against its byte
// count tells the speed it went at.
#pragma once

#include <cstdint>

#include "application/winapp/usbdb/transactions/Transaction.h"
#include "platform/com/unknown.h"

namespace UsbDB {
struct IUsbDataBase;
struct IUsbPacket2;
}  // namespace UsbDB

inline constexpr int kUsbSpeedUnknown = -1;
inline constexpr int kUsbSpeedLow = 0;
inline constexpr int kUsbSpeedFull = 1;
inline constexpr int kUsbSpeedHigh = 2;

// The speed of a duration d (time units, low 32 bits of end - start) for a packet of n bytes from
// its PID on: high when d < 2n, full when d < 80n, else low.
int SpeedFromDuration(std::uint32_t duration, std::uint32_t bytes);

// The packet's start and end time records and the length of its record: -1 when either record
// is missing or the packet cannot be read, else 0, 1 or 2.
int EstimateSpeedFromPacketTimes(UsbDB::IUsbPacket2* packet);
// The same for the packet at that index of the database; -1 when it cannot be read.
int EstimatePacketSpeed(UsbDB::IUsbDataBase* database, ULONG packetIndex);
// The speed of the first present of the transaction's token, data and handshake packets; -1 when
// it has none of them or the packet's timing cannot be had.
int EstimateBusSpeed(UsbDB::IUsbDataBase* database, const UsbDB::TransactionRecord& transaction);
