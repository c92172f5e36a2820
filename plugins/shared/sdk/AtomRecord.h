// Atoms: the self-delimiting records of the capture record stream that capture back-ends and
// converters hand to the packet database.
//
//   header byte b: bit 7 set = packet atom (payload = the packet's bytes, PID first),
//                  clear = event atom (payload byte 0 = event code, then its value bytes).
//   (b & 0x70) != 0x70: one-byte header, payload length = b & 0x7F (0 to 111).
//   (b & 0x70) == 0x70: two-byte header, payload length = (b & 0x0F) << 8 | second byte (up to 4095).
//
// Writers use the one-byte form below 112 payload bytes and the two-byte form otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelmor::sdk {

inline constexpr std::uint8_t kAtomPacketFlag = 0x80;
inline constexpr std::uint8_t kAtomEventFlag = 0x00;
inline constexpr std::size_t kAtomShortFormLimit = 112;  // payloads from here on take two header bytes
inline constexpr std::size_t kAtomMaxPayload = 4095;

// Event codes of the capture record stream.
enum AtomEventCode : std::uint8_t {
  kEventBusReset = 0xC0,      // 2 value bytes: u16 LE duration in units of 128 ticks
  kEventSuspend = 0xC1,
  kEventDisconnect = 0xC2,
  kEventDeviceChirp = 0xC3,
  kEventHubChirp = 0xC4,
  kEventVbus = 0xC5,          // 5 value bytes, the first is the VBUS state
  kEventStartTime = 0xD0,     // 5 value bytes: 40-bit LE time of the next packet's start
  kEventEndTime = 0xD1,       // 5 value bytes: 40-bit LE time of the next packet's end
  kEventTriggerPoint = 0xD8,  // 2 value bytes: u16 LE
  kEventExternalTrigger = 0xD9,  // 2 value bytes: u16 LE
  kEventBufferOverflow = 0xF0,
  kEventCorruptPacket = 0xF1,
  kEventConversionError = 0xF2,
};

// Time values count 1/60 microsecond; one byte lasts this many ticks at each bus speed.
inline constexpr std::uint32_t kTicksPerByteHighSpeed = 1;
inline constexpr std::uint32_t kTicksPerByteFullSpeed = 40;
inline constexpr std::uint32_t kTicksPerByteLowSpeed = 320;

// Header length of an atom with n payload bytes (n <= kAtomMaxPayload).
constexpr std::size_t AtomHeaderLength(std::size_t n) { return n < kAtomShortFormLimit ? 1 : 2; }

// Writes the header of an atom with n payload bytes (n <= kAtomMaxPayload) and answers its length.
inline std::size_t PutAtomHeader(std::uint8_t* dst, std::uint8_t kindFlag, std::size_t n) {
  if (n < kAtomShortFormLimit) {
    dst[0] = static_cast<std::uint8_t>(kindFlag | n);
    return 1;
  }
  dst[0] = static_cast<std::uint8_t>(kindFlag | 0x70 | (n >> 8));
  dst[1] = static_cast<std::uint8_t>(n & 0xFF);
  return 2;
}

}  // namespace pelmor::sdk
