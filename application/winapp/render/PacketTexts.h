// The fixed texts of the program: PID labels of packets, names and details of bus events, VBUS
// states and samples, the frame range of a SOF run and the time texts of rows. Every caller (the
// rows on screen and paper, the exports, tooltips, the search) shows exactly these characters.
#pragma once

#include <cstdint>
#include <string>

#include "application/winapp/viewdb/UsbViewRow.h"

namespace UsbDB {
struct IUsbEvent;
}

// The label of a packet of that class (UsbDB::PacketClass) and PID, at most five characters;
// " --- " when the table has none. Class 9 (wrong length) takes the first row with that PID.
const char* GetPidName(std::uint8_t packetClass, std::uint8_t pid);
// The string-table name of a packet class; empty (after an internal-error report) above 10.
std::string GetPacketTypeText(std::uint8_t packetClass);
// The name of a bus event code; "< undefined EVENT >" for codes without one.
const char* GetBusEventName(std::uint16_t code);
// The event's name with its detail: the length of a bus reset, the VBUS state or measurement.
std::string FormatEventText(UsbDB::IUsbEvent* event);
// Replaces text by the state text of a VBUS event; false (text kept) for states without one.
bool FormatVbusState(std::uint8_t state, std::string& text);
// "VBUS [ %.3fV / %.1fmA ]" of a 4-byte measurement (two little-endian 10-bit words).
bool FormatVbusSample(const std::uint8_t bytes[4], std::string& text);
// "SOF=..." frame range of a SOF-run row.
std::string FormatSofRange(const UsbDB::ViewRowRecord& row);
std::string FormatSofRange(std::uint16_t firstFrame, bool highSpeed, std::uint8_t firstMicroframe,
                           std::uint32_t sofCount);
// A frame position (125 us units) as milliseconds with three decimals, with or without "ms".
std::string FormatMicroframeTimeMs(std::uint32_t position);
std::string FormatMicroframeTime(std::uint32_t position);
// A time (1/60 us units) as a count of nanoseconds; grouped puts a blank between groups of three.
std::string FormatTimestampDigits(std::int64_t time, bool grouped);
// The same digits appended to `out`.
void AppendTimestampDigits(std::string& out, std::int64_t time, bool grouped);
std::string FormatTimestampNs(std::int64_t time, bool grouped);

// Event codes with a fixed meaning.
inline constexpr std::uint16_t kEventNextLogData = 1;
inline constexpr std::uint16_t kEventBusReset = 192;
inline constexpr std::uint16_t kEventVbus = 197;
inline constexpr std::uint16_t kEventOtg = 198;
inline constexpr std::uint16_t kEventVbusSample = 201;
inline constexpr std::uint16_t kEventTriggerPoint = 216;
inline constexpr std::uint16_t kEventExternalTrigger = 217;
inline constexpr std::uint16_t kEventPositionRecord = 0xE0;
