#include "application/winapp/render/SpeedEstimate.h"

#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "platform/com/comptr.h"

using namespace UsbDB;

int SpeedFromDuration(std::uint32_t duration, std::uint32_t bytes) {
  const std::uint64_t d = duration;
  const std::uint64_t n = bytes;
  if (d < 2 * n) return kUsbSpeedHigh;
  if (d < 80 * n) return kUsbSpeedFull;
  return kUsbSpeedLow;
}

int EstimateSpeedFromPacketTimes(IUsbPacket2* packet) {
  if (!packet) return kUsbSpeedUnknown;
  ULONG startAtom = kNoAtomIndex, endAtom = kNoAtomIndex;
  ULONGLONG start = 0, end = 0;
  if (FAILED(packet->GetTimes(&startAtom, &start, &endAtom, &end))) return kUsbSpeedUnknown;
  if (startAtom == kNoAtomIndex || endAtom == kNoAtomIndex) return kUsbSpeedUnknown;
  ULONG first = 0;
  ComPtr<IUsbAtom> atom;
  if (FAILED(packet->GetAtom(&first, &atom)) || !atom) return kUsbSpeedUnknown;
  const BYTE* payload = nullptr;
  ULONG length = 0;
  if (FAILED(atom->GetPayload(&payload, &length))) return kUsbSpeedUnknown;
  return SpeedFromDuration(static_cast<std::uint32_t>(end - start), length);
}

int EstimatePacketSpeed(IUsbDataBase* database, ULONG packetIndex) {
  if (!database) return kUsbSpeedUnknown;
  ComPtr<IUsbPacket2> packet;
  if (FAILED(database->GetPacket(packetIndex, &packet)) || !packet) return kUsbSpeedUnknown;
  return EstimateSpeedFromPacketTimes(packet.Get());
}

int EstimateBusSpeed(IUsbDataBase* database, const TransactionRecord& transaction) {
  for (const BYTE part : {TRF_TOKEN, TRF_DATA, TRF_HANDSHAKE}) {
    if (transaction.flags & part)
      return EstimatePacketSpeed(database, GetTransactionPacketIndex(transaction, part));
  }
  return kUsbSpeedUnknown;
}
