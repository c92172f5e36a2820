// The analyser unit's USB protocol: vendor requests, commands, registers and the identity
// record, with the value conversions of its VBUS registers.
#pragma once

#include <cstdint>

#include "platform/com/guid.h"

namespace pelmor::qvcapture {

// The device-interface class under which units are reported.
inline constexpr GUID kUnitInterfaceClass = MakeGuid("2A611D36-98C5-4E54-B244-9C12A2C02805");

inline constexpr const char* kDeviceTypeName = "QV-318T2";
inline constexpr const char* kUnreadSerial = "99999999";

inline constexpr std::uint8_t kCaptureEndpoint = 0x86;

// Vendor requests (recipient device, wIndex 0).
inline constexpr std::uint8_t kRequestIdentity = 0xA9;  // IN, wValue 0x1F00, 16 bytes
inline constexpr std::uint16_t kIdentityValue = 0x1F00;
inline constexpr std::uint8_t kRequestWriteRegister = 0xEA;
inline constexpr std::uint8_t kRequestReadRegister = 0xEB;
inline constexpr std::uint8_t kRequestCommand = 0xEC;
inline constexpr std::uint8_t kRequestBuffered = 0xED;  // IN, wValue 8, 4 bytes
inline constexpr std::uint8_t kRequestReconnect = 0xF0;

// Commands (request 0xEC).
inline constexpr std::uint16_t kCommandTrigger = 4;
inline constexpr std::uint16_t kCommandRunStop = 5;
inline constexpr std::uint16_t kCommandUpload = 8;

// Registers.
inline constexpr std::uint16_t kRegControl = 0;
inline constexpr std::uint16_t kRegSofFilter = 3;
inline constexpr std::uint16_t kRegNakFilter = 4;
inline constexpr std::uint16_t kRegTriggerLines = 13;
inline constexpr std::uint16_t kRegLink = 512;
inline constexpr std::uint16_t kRegMode = 761;
inline constexpr std::uint16_t kRegPostTrigger = 762;
inline constexpr std::uint16_t kRegSampling = 763;
inline constexpr std::uint16_t kRegVbus = 764;
inline constexpr std::uint16_t kRegTriggerBase = 768;
inline constexpr std::uint16_t kRegOutMaskBase = 0x500;
inline constexpr std::uint16_t kRegInMaskBase = 0x600;

// Register 0 bits.
inline constexpr std::uint8_t kControlStart = 0x01;
inline constexpr std::uint8_t kControlStop = 0x02;
inline constexpr std::uint8_t kControlOverrun = 0x04;
inline constexpr std::uint8_t kControlHires = 0x08;
inline constexpr std::uint8_t kControlForceHighSpeed = 0x80;
inline constexpr std::uint8_t kStatusCapturing = 0x01;
inline constexpr std::uint8_t kStatusStopError = 0x08;

// Mode register values.
inline constexpr std::uint8_t kModeUsb = 0;
inline constexpr std::uint8_t kModeVbus = 1;
inline constexpr std::uint8_t kModeChanging = 2;
inline constexpr std::uint8_t kModeMixed = 4;

// Error flags of CheckConnection.
inline constexpr std::int32_t kErrorNoLink = 0x200000;
inline constexpr std::int32_t kErrorFullSpeedPort = 0x400000;

// Time-outs of control transfers and of one slice of a bulk read.
inline constexpr unsigned kControlTimeoutMs = 1000;
inline constexpr unsigned kReadSliceMs = 100;

// VBUS conversions: raw voltage in millivolts (8 V full scale in 10 bits), raw current in
// milliamperes (readings below 511 are 0).
inline std::int32_t VbusMillivolts(std::uint16_t raw) { return static_cast<std::int32_t>(raw * 8000u / 1023u); }
inline std::uint32_t VbusMilliamperes(std::uint16_t raw) {
  return raw < 511 ? 0u : static_cast<std::uint32_t>((raw - 511u) * 990u / 512u);
}

// The sampling code of a VBUS sampling period in seconds; -1 when the unit has none for it.
int SamplingCode(double periodSeconds);

}  // namespace pelmor::qvcapture
