/*
 * Guesses a transaction's speed by comparing how long one packet lasted with how many payload
 * bytes it has. The first part present, in the order token, data, handshake, supplies the packet,
 * and no other part is tried if its times or payload cannot be read.
 */
#include "application/winapp/search/SearchBusSpeed.h"

#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "platform/com/comptr.h"

namespace search {

int EstimateBusSpeed(UsbDB::IUsbDataBase* database, const UsbDB::TransactionRecord& record) {
  using namespace UsbDB;
  BYTE part = 0;
  for (BYTE p : {TRF_TOKEN, TRF_DATA, TRF_HANDSHAKE})
    if (record.flags & p) {
      part = p;
      break;
    }
  if (!part) return -1;
  ComPtr<IUsbPacket2> packet;
  if (FAILED(database->GetPacket(GetTransactionPacketIndex(record, part), &packet)) || !packet) return -1;
  ULONG startAtom = kNoAtomIndex, endAtom = kNoAtomIndex;
  ULONGLONG start = 0, end = 0;
  if (FAILED(packet->GetTimes(&startAtom, &start, &endAtom, &end))) return -1;
  if (startAtom == kNoAtomIndex || endAtom == kNoAtomIndex) return -1;
  ComPtr<IUsbAtom> atom;
  ULONG first = 0;
  if (FAILED(packet->GetAtom(&first, &atom)) || !atom) return -1;
  const BYTE* bytes = nullptr;
  ULONG n = 0;
  if (FAILED(atom->GetPayload(&bytes, &n))) return -1;
  // Subtracting the low 32 bits stays right across a wrap: start 0xFFFFFFF0 and end 0x100000010
  // give 0x20.
  const std::uint32_t d = static_cast<std::uint32_t>(end) - static_cast<std::uint32_t>(start);
  // The limits scale with the byte count: for 3 bytes, a duration below 6 means high speed, 6 to
  // 239 full, and 240 or more low.
  if (d < 2 * n) return 2;
  if (d < 80 * n) return 1;
  return 0;
}

}  // namespace search
