/*
 * Decodes the value bytes of event atoms and finds an atom cut short at the end of a stream. The
 * readers check the size first and leave their outputs untouched when it is too small. FindCutAtom
 * works on the stream itself, walking from header to header with ParseAtomHeader.
 */
#include "application/winapp/usbdb/records/AtomFormat.h"

#include <algorithm>
#include <vector>

#include "platform/com/objidl.h"

namespace UsbDB {

std::uint32_t EventValueSize(std::uint8_t code) {
  switch (code) {
    case kEventBusReset:
    case kEventTrigger:
    case kEventExternalTrigger:
      return 2;
    case kEventVbus:
    case kEventStartTime:
    case kEventEndTime:
      return 5;
    case kEventVbusSample:
    case kEventTimeBase:
      return 4;
    default:
      return 0;
  }
}

bool ReadEventTime40(const std::uint8_t* value, std::size_t size, std::uint64_t* time) {
  if (size < 5) return false;
  std::uint64_t t = 0;
  // Starts at the highest byte, so each shift makes room for the next lower one; 3C 00 00 00 00
  // gives 60, one microsecond.
  for (int i = 4; i >= 0; --i) t = (t << 8) | value[i];
  *time = t;
  return true;
}

bool ReadEventU16(const std::uint8_t* value, std::size_t size, std::uint16_t* v) {
  if (size < 2) return false;
  *v = static_cast<std::uint16_t>(value[0] | (value[1] << 8));
  return true;
}

bool ReadEventU32BigEndian(const std::uint8_t* value, std::size_t size, std::uint32_t* v) {
  if (size < 4) return false;
  *v = (std::uint32_t(value[0]) << 24) | (std::uint32_t(value[1]) << 16) | (std::uint32_t(value[2]) << 8) | value[3];
  return true;
}

// Returns both words whole; bits above the ten significant ones are not masked off.
bool ReadVbusSample(const std::uint8_t* value, std::size_t size, std::uint16_t* voltage, std::uint16_t* current) {
  if (size < 4) return false;
  *voltage = static_cast<std::uint16_t>(value[0] | (value[1] << 8));
  *current = static_cast<std::uint16_t>(value[2] | (value[3] << 8));
  return true;
}

bool IsKnownCaptureEventCode(std::uint8_t code) {
  return (code >= kEventBusReset && code <= kEventOtg) || code == kEventVbusSample || code == kEventStartTime ||
         code == kEventEndTime || code == kEventTrigger || code == kEventExternalTrigger;
}

// With atoms of 4 bytes and a size of 10, the walk stops at 8 with two bytes left and answers 8.
std::uint64_t FindCutAtom(IStream* atoms, std::uint64_t from, std::uint64_t size) {
  // Blocks far longer than the longest atom: an atom that is not whole in a block either runs on
  // into the next one or is cut short at the end.
  constexpr ULONG kBlock = 64 * 1024;
  static_assert(kBlock > 2 + kMaxAtomPayload);
  std::vector<std::uint8_t> block(kBlock);
  std::uint64_t pos = from;
  while (pos < size) {
    const ULONG want = static_cast<ULONG>(std::min<std::uint64_t>(kBlock, size - pos));
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<std::int64_t>(pos);
    if (atoms->Seek(at, STREAM_SEEK_SET, nullptr) != S_OK) return kNoCutAtom;
    // Read may deliver less than asked, so it is repeated; no bytes before want is reached counts
    // as unreadable.
    for (ULONG done = 0; done < want;) {
      ULONG got = 0;
      if (FAILED(atoms->Read(block.data() + done, want - done, &got)) || got == 0) return kNoCutAtom;
      done += got;
    }
    std::size_t walked = 0;
    std::uint32_t atom = 0, header = 0;
    while (walked < want && ParseAtomHeader(block.data() + walked, want - walked, &atom, &header)) walked += atom;
    if (walked < want && pos + want == size) return pos + walked;
    // The next block starts at the unfinished atom, which is then read again whole. Since a block
    // is longer than any atom, walked is above zero here and the loop advances.
    pos += walked;
  }
  return kNoCutAtom;
}

}  // namespace UsbDB
