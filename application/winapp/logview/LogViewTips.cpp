/*
 * Turns packets, transactions, view rows and events of the USB database into newline-ended text.
 * Most wording comes from the string table through Line, so the conversions in each table string
 * must match the arguments passed here in order and type. FormatHexLines serves both packet bytes
 * and event records, and Times serves packets and idle runs. Nothing is kept between calls: the
 * caller supplies the objects and the time origin. A failed lookup is not reported; it only
 * shortens the text, down to an empty string when nothing could be read.
 */
#include "application/winapp/logview/LogViewTips.h"

#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/render/PacketTexts.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/transactions/DataBytes.h"
#include "application/winapp/usbdb/transactions/SofBlockCache.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "application/winapp/viewdb/UsbViewRow.h"
#include "platform/com/bstr.h"
#include "platform/ui/resources.h"

namespace {
using pelmor::ui::FormatText;
using pelmor::ui::LoadResourceString;

constexpr UINT kIdsPacketType = 62414;
constexpr UINT kIdsPidName = 62415;
constexpr UINT kIdsPidValue = 62416;
constexpr UINT kIdsTokenFields = 62422;
constexpr UINT kIdsCrc5 = 62423;
constexpr UINT kIdsSplitStart = 62424;
constexpr UINT kIdsSplitComplete = 62425;
constexpr UINT kIdsSplitHubPort = 62426;
// Both split tables are indexed by a field value that FormatPacketTip limits to 3, so each needs
// exactly four entries in value order.
constexpr UINT kIdsSplitSe[] = {62427, 62428, 62429, 62430};
constexpr UINT kIdsSplitEt[] = {62431, 62432, 62433, 62434};
constexpr UINT kIdsDataCount = 62435;
constexpr UINT kIdsCrc16 = 62436;
constexpr UINT kIdsIdleFrames = 62437;
constexpr UINT kIdsIdleMicroframes = 62438;
constexpr UINT kIdsSplitSpeedLow = 62498;
constexpr UINT kIdsSplitSpeedFull = 62499;
constexpr UINT kIdsTokenCrcError = 62520;
constexpr UINT kIdsDataCrcError = 62521;
constexpr UINT kIdsRawBytes = 62523;
constexpr UINT kIdsEventName = 62524;
constexpr UINT kIdsSpecialMarker = 62553;
constexpr UINT kIdsPrefixCrcError = 62554;
constexpr UINT kIdsStartTime = 62576;
constexpr UINT kIdsEndTime = 62577;

// A line of a string-table format with its arguments.
template <typename... A>
std::string Line(UINT id, A... args) {
  const std::string format = LoadResourceString(id);
  // Without arguments the string is not run through the formatter, so a percent sign in it stays
  // literal.
  if constexpr (sizeof...(A) == 0) {
    return format + "\n";
  } else {
    return FormatText(format.c_str(), args...) + "\n";
  }
}

// Callers pass HasError() == S_FALSE, so that one result gives "NG".
const char* Verdict(bool error) { return error ? "NG" : "OK"; }

bool RawBytes(UsbDB::IUsbPacket2* packet, const BYTE** bytes, ULONG* count) {
  ULONG first = 0;
  ComPtr<UsbDB::IUsbAtom> atom;
  return SUCCEEDED(packet->GetAtom(&first, &atom)) && atom && SUCCEEDED(atom->GetPayload(bytes, count));
}

// Either side is left out when its atom index is kNoAtomIndex, which lets a caller print only a
// start or only an end. The unsigned subtraction wraps and the cast makes it signed, so a time
// before the origin comes out negative: start 100 with origin 160 gives -60, which is -1 µs.
std::string Times(ULONG startAtom, ULONGLONG start, ULONG endAtom, ULONGLONG end, std::uint64_t origin) {
  std::string text;
  if (startAtom != UsbDB::kNoAtomIndex)
    text += Line(kIdsStartTime, FormatTimestampNs(static_cast<std::int64_t>(start - origin), true).c_str());
  if (endAtom != UsbDB::kNoAtomIndex)
    text += Line(kIdsEndTime, FormatTimestampNs(static_cast<std::int64_t>(end - origin), true).c_str());
  return text;
}
}  // namespace

// For example, 20 bytes give a line of 16 and a line of 4, while 300 bytes give nine lines of 32
// and one of 12, which has no " :" because it ends before the 17th byte. A null pointer is allowed
// and a negative indent counts as 0.
std::string FormatHexLines(const BYTE* bytes, std::size_t n, int indent) {
  const std::size_t perLine = n <= 256 ? 16 : 32;
  std::string text;
  for (std::size_t at = 0; at < n; at += perLine) {
    text.append(static_cast<std::size_t>(indent > 0 ? indent : 0), ' ');
    for (std::size_t i = 0; i < perLine && at + i < n; ++i) {
      if (perLine == 32 && i == 16) text += " :";
      text += bytes ? FormatText(" %02X", bytes[at + i]) : std::string(" ??");
    }
    text += "\n";
  }
  return text;
}

// The meaning of row.first depends on row.kind: a transaction number or an event number. Rows of
// other kinds get only the first two lines.
std::string FormatRowNumbersTip(const UsbDB::ViewRowRecord& row) {
  std::string text = FormatText("ViewItem #    : %lu\nUsbItem #     : %lu\n", static_cast<unsigned long>(row.rowIndex),
                                static_cast<unsigned long>(row.itemNumber));
  if (row.kind == UsbDB::kViewRowTransaction)
    text += FormatText("Transaction # : %lu\n", static_cast<unsigned long>(row.first));
  else if (row.kind == UsbDB::kViewRowEvent)
    text += FormatText("Event #       : %lu\n", static_cast<unsigned long>(row.first));
  return text;
}

std::string FormatPacketNumberTip(ULONG packet) {
  return FormatText("Packet #      : %lu\n", static_cast<unsigned long>(packet));
}

std::string FormatPacketTip(UsbDB::IUsbPacket2* packet, int imageKind, std::uint64_t origin) {
  if (!packet) return {};
  // 0xFF stands in for a PID that cannot be read; it matches no case below and so leads to the raw
  // byte dump.
  BYTE pid = 0xFF;
  if (FAILED(packet->GetPid(&pid))) pid = 0xFF;
  BYTE type = 0;
  if (FAILED(packet->GetClass(&type))) return {};
  // The image kind decides how this PID is classed, which changes the type and name lines. The
  // switch below goes by the PID, so the choice of field lines is unaffected.
  if (pid == 0x3C && imageKind == kImagePacketFields) type = UsbDB::PKC_NYET;
  std::string text = Line(kIdsPacketType, GetPacketTypeText(type).c_str());
  if (type != UsbDB::PKC_EMPTY && type != UsbDB::PKC_UNKNOWN_PID) {
    text += Line(kIdsPidName, GetPidName(type, pid));
    text += Line(kIdsPidValue, unsigned{pid});
  }
  const BYTE* raw = nullptr;
  ULONG b = 0;
  const bool haveRaw = RawBytes(packet, &raw, &b);
  // A count of 0 makes the length checks in the cases below fail, so a packet without raw bytes
  // skips its field lines and still gets its times.
  if (!haveRaw) b = 0;
  switch (pid) {
    case 0xC3: case 0x4B: case 0x87: case 0x0F: {
      if (b < 3) break;
      const BYTE* data = nullptr;
      WORD count = 0;
      const bool haveData = SUCCEEDED(packet->GetData(&data, &count));
      text += Line(kIdsDataCount, haveData ? unsigned{count} : 1u);
      text += FormatHexLines(haveData ? data : nullptr, haveData ? count : 1, 8);
      // The packet gives its two CRC bytes first byte high; the bus sends the CRC16 low byte
      // first, so its value has them the other way round.
      WORD wire = 0;
      if (SUCCEEDED(packet->GetCrc16(&wire))) {
        // The mask drops the bits the left shift carries above 16, since the arithmetic is done in
        // int: 0x1234 becomes 0x123412 and then 0x3412.
        const unsigned crc = (wire >> 8 | wire << 8) & 0xFFFFu;
        text += Line(kIdsCrc16, crc, Verdict(packet->HasError() == S_FALSE));
      }
      break;
    }
    case 0x2D: case 0x69: case 0xE1: case 0xB4: {
      if (b < 3) break;
      BYTE address = 0, endpoint = 0;
      if (SUCCEEDED(packet->GetAddressEndpoint(&address, &endpoint)))
        text += Line(kIdsTokenFields, unsigned{address}, unsigned{endpoint});
      else
        text += "ADDR = ?? / ENDP = ??\n";
      WORD crc = 0;
      if (SUCCEEDED(packet->GetCrc5(&crc))) text += Line(kIdsCrc5, unsigned{crc}, Verdict(packet->HasError() == S_FALSE));
      break;
    }
    case 0x78: {
      WORD hub = 0, port = 0;
      BYTE sc = 0, se = 0, et = 0, crc = 0;
      if (b < 4 || FAILED(packet->GetSplitFields(&hub, &sc, &port, &se, &et, &crc))) break;
      text += Line(sc == 0 ? kIdsSplitStart : kIdsSplitComplete);
      text += Line(kIdsSplitHubPort, unsigned{hub}, unsigned{port});
      // For et 0 or 3 only bit 1 of se counts, so se 2 gives the low speed text and se 1 the full
      // speed text. For et 1 the whole se value picks the text, and et 2 adds no line here.
      if (et == 0 || et == 3) text += Line((se & 2) ? kIdsSplitSpeedLow : kIdsSplitSpeedFull);
      else if (et == 1) text += Line(kIdsSplitSe[se < 3 ? se : 3]);
      text += Line(kIdsSplitEt[et < 3 ? et : 3]);
      text += Line(kIdsCrc5, unsigned{crc}, Verdict(packet->HasError() == S_FALSE));
      break;
    }
    // Listed so that they do not fall to the default, which would dump their raw bytes.
    case 0x1E: case 0x3C: case 0x5A: case 0x96: case 0xA5: case 0xD2:
      break;
    default:
      text += Line(kIdsRawBytes, haveRaw ? static_cast<unsigned>(b) : 1u);
      text += FormatHexLines(haveRaw ? raw : nullptr, haveRaw ? b : 1, 8);
      break;
  }
  // Reached from each case, including those that broke off early. The indexes start as
  // kNoAtomIndex so that a side GetTimes leaves untouched prints no line.
  ULONG startAtom = UsbDB::kNoAtomIndex, endAtom = UsbDB::kNoAtomIndex;
  ULONGLONG start = 0, end = 0;
  if (SUCCEEDED(packet->GetTimes(&startAtom, &start, &endAtom, &end))) text += Times(startAtom, start, endAtom, end, origin);
  return text;
}

std::string FormatDataAsciiTip(UsbDB::IDataByteFormatter* formatter, UsbDB::IUsbPacket2* packet) {
  const BYTE* data = nullptr;
  WORD count = 0;
  if (!formatter || !packet || FAILED(packet->GetData(&data, &count)) || count == 0) return {};
  BSTR out = nullptr;
  // The line width switches at the same size as in FormatHexLines, 16 up to 256 bytes, so the two
  // dumps break at the same bytes.
  if (FAILED(formatter->Format(data, count, count < 257 ? 16 : 32, &out))) return {};
  std::string text = pelmor::BstrToUtf8(out);
  // The string is owned here and may be freed only after its conversion to UTF-8.
  SysFreeString(out);
  return text + "\n";
}

// Each phase's flag bit is also the selector given to GetPacket. Only phases present in the record
// are checked, and each one in error adds its own line, so one tip can name several.
std::string FormatCrcMarkerTip(UsbDB::IUsbDataBase*, UsbDB::IUsbTransaction* transaction) {
  UsbDB::TransactionRecord r{};
  if (!transaction || FAILED(transaction->GetRecord(&r))) return {};
  struct Phase {
    BYTE part;
    UINT id;
  };
  static constexpr Phase kPhases[] = {
      {UsbDB::TRF_PREFIX, kIdsPrefixCrcError}, {UsbDB::TRF_TOKEN, kIdsTokenCrcError}, {UsbDB::TRF_DATA, kIdsDataCrcError}};
  std::string text;
  for (const Phase& p : kPhases) {
    if (!(r.flags & p.part)) continue;
    // A prefix with this PID is never reported as a CRC error.
    if (p.part == UsbDB::TRF_PREFIX && r.prefixPid == 0x3C) continue;
    ComPtr<UsbDB::IUsbPacket2> packet;
    if (transaction->GetPacket(p.part, &packet) != S_OK || !packet) continue;
    if (packet->HasError() == S_FALSE) text += Line(p.id);
  }
  return text;
}

std::string FormatSpecialMarkerTip() { return Line(kIdsSpecialMarker); }

std::string FormatIdleRunTip(UsbDB::IUsbDataBase* database, const UsbDB::ViewRowRecord& row, std::uint64_t origin) {
  const std::uint32_t length = row.sofCount;
  // At high speed the length counts microframes, eight to a frame of 125 µs each: 20 gives 2 and
  // 500.
  std::string text = row.HighSpeed() ? Line(kIdsIdleMicroframes, unsigned{length / 8}, unsigned{(length % 8) * 125})
                                     : Line(kIdsIdleFrames, unsigned{length});
  if (!database) return text;
  ComPtr<UsbDB::IUsbItem> item;
  ULONG sof = 0;
  if (FAILED(database->GetItem(row.itemNumber, &item)) || !item || FAILED(item->GetSofIndex(&sof))) return text;
  UsbDB::SofFrameRecord record{};
  if (FAILED(database->GetSofRecord(sof, &record))) return text;
  ComPtr<UsbDB::IUsbPacket2> first;
  if (FAILED(database->GetPacket(record.firstPacket, &first)) || !first) return text;
  ULONG startAtom = UsbDB::kNoAtomIndex;
  ULONGLONG start = 0;
  if (FAILED(first->GetTimes(&startAtom, &start, nullptr, nullptr))) return text;
  text += Times(startAtom, start, UsbDB::kNoAtomIndex, 0, origin);
  // One run may span several SOF records, so their counts are added until they reach the run's
  // length. With length 10 and records of 4 and 6, the sum hits 10 at the second record, whose
  // sixth packet supplies the end time.
  std::uint64_t counted = record.count;
  while (counted < length) {
    if (FAILED(database->GetSofRecord(++sof, &record))) return text;
    counted += record.count;
  }
  // With records of 4 and 8 the sum would be 12, the last packet of the run would not be the last
  // of the record, and the end time is left out. The zero check keeps count - 1 below from
  // wrapping.
  if (counted != length || record.count == 0) return text;
  ComPtr<UsbDB::IUsbPacket2> last;
  if (FAILED(database->GetPacket(record.firstPacket + record.count - 1, &last)) || !last) return text;
  ULONG endAtom = UsbDB::kNoAtomIndex;
  ULONGLONG end = 0;
  if (FAILED(last->GetTimes(nullptr, nullptr, &endAtom, &end))) return text;
  return text + Times(UsbDB::kNoAtomIndex, 0, endAtom, end, origin);
}

std::string FormatEventTip(UsbDB::IUsbDataBase* database, UsbDB::IUsbEvent* event, bool detail) {
  WORD code = 0;
  // Code 1 yields no tip at all, the same as an unreadable event.
  if (!event || FAILED(event->GetCode(&code)) || code == 1) return {};
  std::string text = Line(kIdsEventName, FormatEventText(event).c_str());
  ULONG atomIndex = 0;
  ComPtr<UsbDB::IUsbAtom> atom;
  const BYTE* bytes = nullptr;
  ULONG count = 0;
  // The checks run left to right, so each call happens only once the one before it has delivered
  // its input. The atom is held until the function returns, past the use of its bytes. The added
  // newline leaves a blank line after the dump.
  if (detail && database && SUCCEEDED(event->GetAtomIndex(&atomIndex)) &&
      SUCCEEDED(database->GetAtom(atomIndex, &atom)) && atom && SUCCEEDED(atom->GetRecord(&bytes, &count)))
    text += FormatHexLines(bytes, count, 8) + "\n";
  return text;
}

// The empty check must come first, because back() on an empty string is undefined; a text of
// newlines alone ends up empty.
void TrimTrailingNewlines(std::string* text) {
  while (!text->empty() && text->back() == '\n') text->pop_back();
}
