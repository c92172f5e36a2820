// The CRC state of a packet and the bit-serial CRC5 / CRC16 register updates that check it.
// Bytes are shifted in least significant bit first; a packet checks when the register ends at
// the residual of its CRC (CRC5: 0x06, the reflected 01100; CRC16: 0xB001, the reflected 0x800D).
#pragma once

#include <cstdint>

namespace UsbDB {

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
    std::uint16_t r = p.crcRegister;
    for (int i = 0; i < 8; ++i, byte >>= 1) r = ((r ^ byte) & 1) ? static_cast<std::uint16_t>((r >> 1) ^ 0x14) : r >> 1;
    p.crcRegister = r;
    p.checkState = r != kResidual ? 1 : 0;
  }
};

struct UsbCrc16 {
  static constexpr std::uint16_t kInit = 0xFFFF;
  static constexpr std::uint16_t kResidual = 0xB001;
  static void Update(CUSBPacketRoot& p, std::uint8_t byte) {
    std::uint16_t r = p.crcRegister;
    for (int i = 0; i < 8; ++i, byte >>= 1)
      r = ((r ^ byte) & 1) ? static_cast<std::uint16_t>((r >> 1) ^ 0xA001) : static_cast<std::uint16_t>(r >> 1);
    p.crcRegister = r;
    p.checkState = r != kResidual ? 1 : 0;
  }
};

}  // namespace UsbDB
