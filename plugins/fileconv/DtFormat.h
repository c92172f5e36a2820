// The foreign capture file (".dt"):
//
//   offset 0: 16-byte signature "Delmora DATA   " and a NUL
//   offset 16: chunks {4 tag characters, u32 LE length, length data bytes}, one after the other
//     "DINF": information block, valid when at least 18 bytes long with byte 16 = 0x00, byte 17 = 0x0E
//     "MDUS": the capture records (an array of 8-byte records); the first one ends the scan
//     any other tag: skipped
//
// Capture record: u32 LE at bytes 0-3, u32 LE flags word F at bytes 4-7.
//   class = F bits 29-31; F bit 28 marks a marker record in every class.
//   time = bytes 0-3 | F bits 0-9 << 32 (42 bits, 1/60 us ticks); speed code = F bits 10-12
//   (1 high, 2 full, 3 low); byte 6 = F bits 16-23.
//   class 6 first record of a packet (time, speed, byte 6 = first packet byte)
//   class 2 continuation: bytes 0-6 are packet bytes
//   class 1 last record: bytes 0..n-1 are packet bytes, n = F bits 16-18; F bit 27 status present,
//           status = F bits 24-26
//   class 7 one-byte packet (as class 6, plus status as class 1); inside a packet with bit 27: a
//           value carried along (F bits 16-18)
//   class 4 bus event: time; code = F bits 20-23; event 5 value = F bits 10-17; event 7 with bit 27
//           carries F bits 16-18
//   classes 0, 3, 5 are not converted.
#pragma once

#include <cstdint>
#include <cstring>

namespace pelmor::fileconv {

inline constexpr char kDtSignature[16] = {'D', 'e', 'l', 'm', 'o', 'r', 'a', ' ', 'D', 'A', 'T', 'A', ' ', ' ', ' ', '\0'};
inline constexpr std::size_t kDtSignatureSize = 16;
inline constexpr std::size_t kChunkHeaderSize = 8;
inline constexpr std::size_t kDinfCheckedBytes = 18;
inline constexpr std::size_t kRecordSize = 8;

enum RecordClass : std::uint32_t {
  kClassLast = 1,
  kClassContinuation = 2,
  kClassEvent = 4,
  kClassFirst = 6,
  kClassSingle = 7,
};

inline constexpr std::uint32_t kMarkerBit = 1u << 28;
inline constexpr std::uint32_t kStatusBit = 1u << 27;

struct DtRecord {
  std::uint32_t low;
  std::uint32_t flags;

  static DtRecord Load(const std::uint8_t* p) {
    auto le32 = [](const std::uint8_t* b) {
      return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    };
    return DtRecord{le32(p), le32(p + 4)};
  }

  std::uint32_t Class() const { return flags >> 29; }
  bool IsMarker() const { return (flags & kMarkerBit) != 0; }
  bool HasStatus() const { return (flags & kStatusBit) != 0; }
  std::uint8_t Status() const { return static_cast<std::uint8_t>((flags >> 24) & 7); }
  std::uint64_t Time() const { return std::uint64_t(low) | std::uint64_t(flags & 0x3FF) << 32; }
  std::uint32_t SpeedCode() const { return (flags >> 10) & 7; }
  std::uint8_t Byte6() const { return static_cast<std::uint8_t>(flags >> 16); }
  std::uint32_t Count() const { return (flags >> 16) & 7; }  // class 1 byte count, carried value
  std::uint32_t EventCode() const { return (flags >> 20) & 0xF; }
  std::uint8_t Event5Value() const { return static_cast<std::uint8_t>(flags >> 10); }
};

}  // namespace pelmor::fileconv
