// The CRC state of a packet and the bit-serial CRC5 / CRC16 register updates that check it.
// Bytes are shifted in least significant bit first; a packet checks when the register ends at
// the residual of its CRC (CRC5: 0x06, the reflected 01100; CRC16: 0xB001, the reflected 0x800D).
#pragma once

#include <array>
#include <cstdint>

namespace UsbDB {

// Eight bit-serial steps of a reflected CRC register at once: stepping byte b into register r
// gives (r >> 8) ^ table[(r ^ b) & 0xFF].
constexpr std::array<std::uint16_t, 256> CrcByteTable(std::uint16_t poly) {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t r = static_cast<std::uint16_t>(i);
    for (int k = 0; k < 8; ++k) r = (r & 1) ? static_cast<std::uint16_t>((r >> 1) ^ poly) : static_cast<std::uint16_t>(r >> 1);
    t[i] = r;
  }
  return t;
}
inline constexpr std::array<std::uint16_t, 256> kCrc5Table = CrcByteTable(0x14);
inline constexpr std::array<std::uint16_t, 256> kCrc16Table = CrcByteTable(0xA001);

// The check part of a packet object.
class CUSBPacketRoot {
 public:
  virtual ~CUSBPacketRoot() = default;

  std::uint8_t checkState = 2;   // 2 not yet checked, 1 error or no CRC, 0 CRC good
  std::uint8_t packetClass = 0;  // PacketClass, 0 until classified
  std::uint16_t crcRegister = 0;
};

struct UsbCrc5 {
  static constexpr std::uint16_t kInit = 0x1F;
  static constexpr std::uint16_t kResidual = 0x06;
  static void Update(CUSBPacketRoot& p, std::uint8_t byte) {
    const std::uint16_t r = p.crcRegister;
    p.crcRegister = static_cast<std::uint16_t>((r >> 8) ^ kCrc5Table[(r ^ byte) & 0xFF]);
    p.checkState = p.crcRegister != kResidual ? 1 : 0;
  }
};

struct UsbCrc16 {
  static constexpr std::uint16_t kInit = 0xFFFF;
  static constexpr std::uint16_t kResidual = 0xB001;
  static void Update(CUSBPacketRoot& p, std::uint8_t byte) {
    const std::uint16_t r = p.crcRegister;
    p.crcRegister = static_cast<std::uint16_t>((r >> 8) ^ kCrc16Table[(r ^ byte) & 0xFF]);
    p.checkState = p.crcRegister != kResidual ? 1 : 0;
  }
};

}  // namespace UsbDB
