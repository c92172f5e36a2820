// The texts of the log view's tooltip, one formatter per kind of image under the mouse. Every
// line ends with "\n"; a lookup that fails drops only its own lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com/types.h"

class wxDC;
class wxArrayString;

namespace UsbDB {
struct IUsbPacket2;
struct IUsbEvent;
struct IUsbDataBase;
struct IUsbTransaction;
struct IDataByteFormatter;
struct ViewRowRecord;
}  // namespace UsbDB

// Hex lines of n bytes (or of n " ??" without bytes): 16 a line up to 256 bytes, else 32 with
// " :" before the 17th byte of each line; `indent` blanks first.
std::string FormatHexLines(const BYTE* bytes, std::size_t n, int indent);
std::string FormatRowNumbersTip(const UsbDB::ViewRowRecord& row);
std::string FormatPacketNumberTip(ULONG packet);
// Times are shown relative to `origin` (1/60 µs).
std::string FormatPacketTip(UsbDB::IUsbPacket2* packet, int imageKind, std::uint64_t origin);
std::string FormatDataAsciiTip(UsbDB::IDataByteFormatter* formatter, UsbDB::IUsbPacket2* packet);
std::string FormatCrcMarkerTip(UsbDB::IUsbDataBase* database, UsbDB::IUsbTransaction* transaction);
std::string FormatSpecialMarkerTip();
std::string FormatIdleRunTip(UsbDB::IUsbDataBase* database, const UsbDB::ViewRowRecord& row, std::uint64_t origin);
std::string FormatEventTip(UsbDB::IUsbDataBase* database, UsbDB::IUsbEvent* event, bool detail);
// Removes every "\n" at the end of the text.
void TrimTrailingNewlines(std::string* text);

// Size of a tip's lines in the DC's font, and the step from one line to the next: the height of
// the tallest line, which every line is given.
struct TipTextLayout {
  int width = 0;
  int height = 0;
  int lineStep = 0;
};
TipTextLayout MeasureTipLines(wxDC& dc, const wxArrayString& lines);
