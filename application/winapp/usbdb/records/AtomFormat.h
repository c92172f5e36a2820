// The raw record stream of the analyser unit: self-delimiting atoms.
//
// An atom is a header of one or two bytes followed by its payload:
//   header byte b: bit 7 set = packet atom, clear = event atom.
//   (b & 0x70) == 0x70: two-byte header, payload length = ((b & 0x0F) << 8) | byte 1 (0..4095).
//   otherwise:          one-byte header, payload length = b & 0x7F (0..111).
// A packet atom carries the wire bytes of one USB packet (PID first); an event atom carries an
// event code and its value bytes. An atom with an empty payload is empty whatever bit 7 says;
// it takes an atom index and is skipped by every consumer. Atoms are numbered from 0.
#pragma once

#include <cstddef>
#include <cstdint>

struct IStream;

namespace UsbDB {

enum AtomKind : std::uint8_t { kAtomEmpty = 0, kAtomPacket = 1, kAtomEvent = 2 };

inline constexpr std::uint32_t kMaxAtomPayload = 4095;
inline constexpr std::uint32_t kMaxShortPayload = 111;
inline constexpr std::uint8_t kPacketAtomBit = 0x80;

// Decodes the header at `bytes` with `available` bytes present. False when nothing is available
// or the two-byte form lacks its second byte (outputs untouched); otherwise stores the header
// length (1 or 2) and the atom length and answers whether the whole atom is available. Reads no
// byte beyond the header bytes it needs.
inline bool ParseAtomHeader(const std::uint8_t* bytes, std::size_t available, std::uint32_t* atomLength,
                            std::uint32_t* headerLength) {
  if (available == 0) return false;
  const std::uint8_t b = bytes[0];
  std::uint32_t header, payload;
  if ((b & 0x70) == 0x70) {
    if (available < 2) return false;
    header = 2;
    payload = (std::uint32_t(b & 0x0F) << 8) | bytes[1];
  } else {
    header = 1;
    payload = b & 0x7F;
  }
  *headerLength = header;
  *atomLength = header + payload;
  return available >= header + payload;
}

// Where the last atom of the first `size` bytes of `atoms` begins when those bytes end inside it
// (the unit stopped, or the capture was cut, in the middle of a record), walking the atoms from
// `from` (an atom start); kNoCutAtom when they end with a whole atom or cannot be read.
inline constexpr std::uint64_t kNoCutAtom = ~std::uint64_t(0);
std::uint64_t FindCutAtom(IStream* atoms, std::uint64_t from, std::uint64_t size);

// The kind of an atom from its first byte and its payload length.
inline constexpr AtomKind AtomKindOf(std::uint8_t firstByte, std::uint32_t payloadLength) {
  if (payloadLength == 0) return kAtomEmpty;
  return (firstByte & kPacketAtomBit) ? kAtomPacket : kAtomEvent;
}

// Writes the header of an atom with `payloadLength` bytes (at most kMaxAtomPayload) into `out`
// (room for 2 bytes) and returns its length. `packet` selects a packet atom.
inline std::uint32_t EncodeAtomHeader(bool packet, std::uint32_t payloadLength, std::uint8_t* out) {
  const std::uint8_t kind = packet ? kPacketAtomBit : 0;
  if (payloadLength <= kMaxShortPayload) {
    out[0] = static_cast<std::uint8_t>(kind | payloadLength);
    return 1;
  }
  out[0] = static_cast<std::uint8_t>(kind | 0x70 | ((payloadLength >> 8) & 0x0F));
  out[1] = static_cast<std::uint8_t>(payloadLength & 0xFF);
  return 2;
}

// Event codes of the stream (the first payload byte of an event atom).
enum EventCode : std::uint8_t {
  kEventNextLog = 0x01,
  kEventBusReset = 0xC0,
  kEventSuspend = 0xC1,
  kEventDisconnect = 0xC2,
  kEventDeviceChirp = 0xC3,
  kEventHubChirp = 0xC4,
  kEventVbus = 0xC5,
  kEventOtg = 0xC6,
  kEventVbusSample = 0xC9,
  kEventStartTime = 0xD0,
  kEventEndTime = 0xD1,
  kEventTrigger = 0xD8,
  kEventExternalTrigger = 0xD9,
  kEventTimeBase = 0xE0,
  kEventBufferOverflow = 0xF0,
  kEventCorruptPacket = 0xF1,
  kEventConversionError = 0xF2,
};

// Value layouts by code: the number of value bytes after the code that the database reads
// (0 for codes whose value is not read).
std::uint32_t EventValueSize(std::uint8_t code);

// Event value decoding. Each answers false when the value holds fewer bytes than the layout
// needs (`value` points behind the code, `size` counts the bytes there).
// 0xD0 / 0xD1: 40-bit little-endian time in 1/60 microsecond.
bool ReadEventTime40(const std::uint8_t* value, std::size_t size, std::uint64_t* time);
// 0xC0, 0xD8, 0xD9: unsigned 16-bit little-endian.
bool ReadEventU16(const std::uint8_t* value, std::size_t size, std::uint16_t* v);
// 0xE0: unsigned 32-bit big-endian.
bool ReadEventU32BigEndian(const std::uint8_t* value, std::size_t size, std::uint32_t* v);
// 0xC9: voltage and current samples (two 16-bit little-endian words, 10 significant bits).
bool ReadVbusSample(const std::uint8_t* value, std::size_t size, std::uint16_t* voltage, std::uint16_t* current);

// The capture controller's list of event codes the unit's stream is known to carry.
bool IsKnownCaptureEventCode(std::uint8_t code);

}  // namespace UsbDB
