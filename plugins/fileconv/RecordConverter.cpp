/*
 * Translates an array of 8-byte capture records into atoms, written straight into the output
 * block. Convert makes one pass, choosing a branch by marker bit and class, and collects a packet
 * spread over several records in packet_ before its first atom is written. A refused reservation
 * in the Put helpers comes back as false and ends the conversion with ok = false. An unfinished
 * packet is not remembered between calls: the caller gets its starting index and has to pass those
 * records again.
 */
#include "plugins/fileconv/RecordConverter.h"

#include <algorithm>
#include <cstring>

#include "plugins/fileconv/DtFormat.h"
#include "plugins/shared/sdk/AtomRecord.h"

namespace pelmor::fileconv {
namespace {

using namespace pelmor::sdk;

constexpr std::uint8_t kMarkerAtom[] = {kEventBufferOverflow};
constexpr std::uint8_t kBrokenPacketAtom[] = {kEventCorruptPacket, 0x00, 0x00};
constexpr std::uint8_t kNotConvertedAtom[] = {kEventConversionError, 0x01, 0x00, 0x00, 0x00};

// At 60 ticks per microsecond a byte takes 8 / 480 us = 1 tick at high speed, 8 / 12 us = 40 at
// full and 8 / 1.5 us = 320 at low speed. Zero tells the caller to leave out the end time.
std::uint32_t TicksPerByte(std::uint32_t speedCode) {
  switch (speedCode) {
    case 1: return kTicksPerByteHighSpeed;
    case 2: return kTicksPerByteFullSpeed;
    case 3: return kTicksPerByteLowSpeed;
    default: return 0;
  }
}

}  // namespace

// The length byte counts the code and five time bytes, so it is 6 in an atom of 7. The time goes
// out low byte first: 0x0102030405 becomes 05 04 03 02 01.
bool RecordConverter::PutTime(std::uint8_t code, std::uint64_t time) {
  std::uint8_t* p = out_.Room(7);
  if (!p) return false;
  p[0] = 6;
  p[1] = code;
  for (int i = 0; i < 5; ++i) p[2 + i] = static_cast<std::uint8_t>(time >> (8 * i));
  out_.Commit(7);
  return true;
}

bool RecordConverter::PutEvent(const std::uint8_t* payload, std::size_t n) {
  std::uint8_t* p = out_.Room(n + 1);
  if (!p) return false;
  p[0] = static_cast<std::uint8_t>(n);  // event payloads here are all short
  std::memcpy(p + 1, payload, n);
  out_.Commit(n + 1);
  return true;
}

bool RecordConverter::PutPacket(const std::uint8_t* bytes, std::size_t n) {
  const std::size_t total = AtomHeaderLength(n) + n;
  std::uint8_t* p = out_.Room(total);
  if (!p) return false;
  const std::size_t h = PutAtomHeader(p, kAtomPacketFlag, n);
  std::memcpy(p + h, bytes, n);
  out_.Commit(total);
  return true;
}

bool RecordConverter::PutTimedPacket(std::uint64_t start, std::uint32_t speedCode, const std::uint8_t* bytes,
                                     std::size_t n) {
  if (!PutTime(kEventStartTime, start)) return false;
  if (const std::uint32_t ticks = TicksPerByte(speedCode)) {
    // n is the gathered length before the cut below. 64 bytes at full speed starting at 1000 end
    // at 1000 + 64 * 40 = 3560.
    if (!PutTime(kEventEndTime, start + std::uint64_t(n) * ticks)) return false;
  }
  if (n <= kAtomMaxPayload) return PutPacket(bytes, n);
  // Longer than an atom can carry: keep what fits and mark the packet as broken.
  return PutPacket(bytes, kAtomMaxPayload) && PutEvent(kBrokenPacketAtom, sizeof kBrokenPacketAtom);
}

bool RecordConverter::PutBusEvent(std::uint32_t low, std::uint32_t flags) {
  const DtRecord r{low, flags};
  if (!PutTime(kEventStartTime, r.Time())) return false;
  switch (r.EventCode()) {
    case 1: {
      const std::uint8_t e[] = {kEventBusReset, 0x00, 0x00};
      return PutEvent(e, sizeof e);
    }
    case 2: {
      const std::uint8_t e[] = {kEventSuspend};
      return PutEvent(e, sizeof e);
    }
    case 3: {
      const std::uint8_t e[] = {kEventDisconnect};
      return PutEvent(e, sizeof e);
    }
    case 5: {
      const std::uint8_t e[] = {kEventVbus, r.Event5Value(), 0x00, 0x00, 0x00, 0x00};
      return PutEvent(e, sizeof e);
    }
    case 7: {
      if (r.HasStatus()) {
        const std::uint8_t e[] = {kEventExternalTrigger, static_cast<std::uint8_t>(r.Count()), 0x00};
        return PutEvent(e, sizeof e);
      }
      const std::uint8_t e[] = {0x00};
      return PutEvent(e, sizeof e);
    }
    case 8: {
      const std::uint8_t e[] = {kEventDeviceChirp};
      return PutEvent(e, sizeof e);
    }
    case 9: {
      const std::uint8_t e[] = {kEventHubChirp};
      return PutEvent(e, sizeof e);
    }
    default:
      return PutEvent(kNotConvertedAtom, sizeof kNotConvertedAtom);
  }
}

ConvertResult RecordConverter::Convert(const std::uint8_t* records, std::size_t count) {
  std::size_t i = 0;
  while (i < count) {
    const std::uint8_t* raw = records + i * kRecordSize;
    const DtRecord r = DtRecord::Load(raw);
    // Tested before the class, because a marker may carry any class bits and must not open a
    // packet.
    if (r.IsMarker()) {
      if (!PutEvent(kMarkerAtom, sizeof kMarkerAtom)) return {i, false};
      ++i;
      continue;
    }
    switch (r.Class()) {
      case kClassLast:
      case kClassContinuation: {
        // Pieces of a packet whose first record is missing: one broken-packet atom for the run.
        ++i;
        while (i < count) {
          const DtRecord next = DtRecord::Load(records + i * kRecordSize);
          const std::uint32_t c = next.Class();
          if (next.IsMarker() || (c != kClassLast && c != kClassContinuation)) break;
          ++i;
        }
        if (!PutEvent(kBrokenPacketAtom, sizeof kBrokenPacketAtom)) return {i, false};
        break;
      }
      case kClassEvent:
        if (!PutBusEvent(r.low, r.flags)) return {i, false};
        ++i;
        break;
      case kClassFirst: {
        std::size_t held = 0;
        packet_[held++] = r.Byte6();
        bool carried = false;
        std::uint32_t carriedValue = 0;
        // j looks ahead while i stays on the first record, so that the packet can be given back
        // whole if the portion ends too early.
        std::size_t j = i + 1;
        bool complete = false;
        for (; j < count; ++j) {
          const std::uint8_t* nraw = records + j * kRecordSize;
          const DtRecord n = DtRecord::Load(nraw);
          if (n.IsMarker()) break;
          const std::uint32_t c = n.Class();
          if (c == kClassContinuation) {
            // Byte 7 holds the marker and class bits, hence seven data bytes a record. The buffer
            // is one byte larger than the 4095 an atom carries: surplus bytes are dropped here,
            // but held can still reach 4096, which makes PutTimedPacket add the broken-packet
            // atom.
            const std::size_t take = std::min<std::size_t>(7, kPacketBufferSize - held);
            std::memcpy(packet_ + held, nraw, take);
            held += take;
          } else if (c == kClassSingle && n.HasStatus()) {
            // Held back until the last record: this atom has to follow the packet atom, and a
            // broken packet leaves none.
            if (!carried) {
              carried = true;
              carriedValue = n.Count();
            }
          } else if (c == kClassLast) {
            // A count of 0 ends the packet without adding bytes. A first record, two continuations
            // and a last one with count 3 give 1 + 14 + 3 = 18 bytes.
            const std::size_t take = std::min<std::size_t>(n.Count(), kPacketBufferSize - held);
            std::memcpy(packet_ + held, nraw, take);
            held += take;
            complete = true;
            if (!PutTimedPacket(r.Time(), r.SpeedCode(), packet_, held)) return {i, false};
            if (n.HasStatus()) {
              const std::uint8_t e[] = {kEventTriggerPoint, n.Status(), 0x00};
              if (!PutEvent(e, sizeof e)) return {i, false};
            }
            if (carried) {
              const std::uint8_t e[] = {kEventExternalTrigger, static_cast<std::uint8_t>(carriedValue), 0x00};
              if (!PutEvent(e, sizeof e)) return {i, false};
            }
            break;
          } else {
            break;
          }
        }
        if (complete) {
          i = j + 1;
        } else if (j == count) {
          // Nothing of this packet is written yet, so reading it again makes no duplicates. With
          // count 8 and the first record at 5, consumed is 5 and records 5 to 7 must come again.
          return {i, true};  // the packet goes on in the next portion
        } else {
          if (!PutEvent(kBrokenPacketAtom, sizeof kBrokenPacketAtom)) return {i, false};
          i = j;  // go on with the record that interrupted the packet
        }
        break;
      }
      // Between packets bit 27 of this class means a status; the look-ahead above reads the same
      // bit as a carried value.
      case kClassSingle: {
        const std::uint8_t b = r.Byte6();
        if (!PutTimedPacket(r.Time(), r.SpeedCode(), &b, 1)) return {i, false};
        if (r.HasStatus()) {
          const std::uint8_t e[] = {kEventTriggerPoint, r.Status(), 0x00};
          if (!PutEvent(e, sizeof e)) return {i, false};
        }
        ++i;
        break;
      }
      default:
        if (!PutEvent(kNotConvertedAtom, sizeof kNotConvertedAtom)) return {i, false};
        ++i;
        break;
    }
  }
  return {count, true};
}

}  // namespace pelmor::fileconv
