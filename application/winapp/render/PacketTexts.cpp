#include "application/winapp/render/PacketTexts.h"

#include <cinttypes>
#include <cstdio>

#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "platform/ui/resources.h"
#include "platform/win/report.h"

namespace {

struct PidLabel {
  std::uint8_t classA;
  std::uint8_t classB;
  std::uint8_t pid;
  const char* label;
};

constexpr PidLabel kPidLabels[] = {
    {3, 11, 0xA5, "SOF"},   {6, 11, 0x3C, " PRE "}, {6, 11, 0x78, "SPLIT"}, {2, 7, 0xE1, " OUT "},
    {2, 7, 0x69, " I N "},  {2, 7, 0x2D, "SETUP"},  {2, 7, 0xB4, "PING"},   {4, 11, 0xC3, "DATA0"},
    {4, 11, 0x4B, "DATA1"}, {4, 11, 0x87, "DATA2"}, {4, 11, 0x0F, "MDATA"}, {5, 8, 0xD2, " ACK "},
    {5, 8, 0x5A, " NAK "},  {5, 8, 0x1E, "STALL"},  {5, 8, 0x96, "NYET"},   {5, 8, 0x3C, " ERR "},
};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[160];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n) < sizeof buffer ? static_cast<std::size_t>(n)
                                                                            : sizeof buffer - 1);
}

}  // namespace

const char* GetPidName(std::uint8_t packetClass, std::uint8_t pid) {
  for (const PidLabel& row : kPidLabels) {
    if (row.pid != pid) continue;
    if (packetClass == 9 || row.classA == packetClass || row.classB == packetClass) return row.label;
  }
  return " --- ";
}

std::string GetPacketTypeText(std::uint8_t packetClass) {
  UINT id = 0;
  switch (packetClass) {
    case 2: case 3: id = 62418; break;
    case 4: id = 62419; break;
    case 5: case 8: id = 62420; break;
    case 6: case 7: id = 62421; break;
    case 0: case 1: case 9: case 10: id = 62495; break;
    default:
      PELMOR_REPORT_INTERNAL_ERROR();
      return {};
  }
  return pelmor::ui::LoadResourceString(id);
}

const char* GetBusEventName(std::uint16_t code) {
  switch (code) {
    case 1: return " ---- START OF NEXT LOG DATA ---- ";
    case 192: return " [ BUS RESET ] ";
    case 193: return " [ SUSPEND ] ";
    case 194: return " [ DISCONNECT ] ";
    case 195: return " [ DEVICE-CHIRP ] ";
    case 196: return " [ HUB-CHIRP ] ";
    case 197: return " [ VBUS EVENT ] ";
    case 198: return " [ OTG EVENT ] ";
    case 201: return " [ VBUS VOLTAGE&CURRENT ] ";
    case 216: return " << TRIGGER POINT >> ";
    case 217: return " << EXTERNAL TRIGGER >> ";
    case 240: return " { BUFFER OVERFLOW } ";
    case 241: return " { CORRUPT PACKET } ";
    case 242: return " { CONVERSION ERROR } ";
    default: return "< undefined EVENT >";
  }
}

std::string FormatEventText(UsbDB::IUsbEvent* event) {
  WORD code = 0;
  if (!event || FAILED(event->GetCode(&code))) return GetBusEventName(0);
  std::string text = GetBusEventName(code);
  if (code == kEventBusReset) {
    std::uint32_t count = 0;
    if (SUCCEEDED(event->GetValue(code, &count, 4)) && count != 0) {
      const std::uint32_t ticks = count * 128u;  // kept to 32 bits
      text += Format("(%.1fmsec)", ticks / 60000.0);
    }
  } else if (code == kEventVbus) {
    std::uint8_t bytes[5] = {};
    if (SUCCEEDED(event->GetValue(code, bytes, 5))) FormatVbusState(bytes[0], text);
  } else if (code == kEventVbusSample) {
    std::uint8_t bytes[4] = {};
    if (SUCCEEDED(event->GetValue(code, bytes, 4))) FormatVbusSample(bytes, text);
  }
  return text;
}

bool FormatVbusState(std::uint8_t state, std::string& text) {
  switch (state) {
    case 1: text = "VBUS OFF"; return true;
    case 2: text = "Session end"; return true;
    case 3: text = "Session valid"; return true;
    case 4: text = "VBUS ON"; return true;
    default: return false;
  }
}

bool FormatVbusSample(const std::uint8_t bytes[4], std::string& text) {
  const unsigned w0 = bytes[0] | (unsigned{bytes[1]} << 8);
  const unsigned w1 = bytes[2] | (unsigned{bytes[3]} << 8);
  const double volts = (w0 & 0x3FF) * 0.007820136852394917;
  const double milliamps = (static_cast<int>(w1 & 0x3FF) - 511) / 517.1717171717172 * 1000.0;
  text = Format("VBUS [ %.3fV / %.1fmA ]", volts, milliamps);
  return true;
}

std::string FormatSofRange(const UsbDB::ViewRowRecord& row) {
  return FormatSofRange(row.Frame(), row.HighSpeed() != 0, row.microframe, row.sofCount);
}

std::string FormatSofRange(std::uint16_t firstFrame, bool highSpeed, std::uint8_t firstMicroframe,
                           std::uint32_t sofCount) {
  const std::uint32_t F = firstFrame;
  const std::uint32_t N = sofCount;
  if (!highSpeed) {
    const std::uint32_t L = (F + N - 1) & 0x7FF;
    const long W = static_cast<long>((F + N + 0x7FF - L) >> 11) - 1;
    if (W <= 0) return F == L ? Format("SOF=%03X", F) : Format("SOF=%03X-%03X", F, L);
    if (W == 1) {
      if (F != 0x7FF) return L != 0 ? Format("SOF=%03X-7FF : 000-%03X", F, L) : Format("SOF=%03X-7FF : 000", F);
      return L != 0 ? Format("SOF=7FF : 000-%03X", L) : std::string("SOF=7FF : 000");
    }
    if (F != 0x7FF)
      return L != 0 ? Format("SOF=%03X-7FF : 000-7FF x %ld : 000-%03X", F, W - 1, L)
                    : Format("SOF=%03X-7FF : 000-7FF x %ld : 000", F, W - 1);
    return L != 0 ? Format("SOF=7FF : 000-7FF x %ld : 000-%03X", W - 1, L)
                  : Format("SOF=7FF : 000-7FF x %ld : 000", W - 1);
  }
  const std::uint32_t M = firstMicroframe;
  const std::uint32_t B = N + M;
  const std::uint32_t L = ((B + 8 * F - 1) >> 3) & 0x7FF;
  const std::uint32_t D = (B - 1) & 7;
  const long W = static_cast<long>((B + 8 * F - D - 8 * L + 0x3FFF) >> 14) - 1;
  const int m1 = static_cast<int>(M) + 1;
  const int d1 = static_cast<int>(D) + 1;
  const bool past = L != 0 || D != 0;
  const bool lastFirst = F == 0x7FF && M == 7;
  if (W <= 0) {
    if (F == L && M == D) return Format("SOF=%03X(%d/8)", F, m1);
    return Format("SOF=%03X(%d/8)-%03X(%d/8)", F, m1, L, d1);
  }
  if (W == 1) {
    if (lastFirst)
      return past ? Format("SOF=7FF(8/8) : 000(1/8)-%03X(%d/8)", L, d1) : std::string("SOF=7FF(8/8) : 000(1/8)");
    return past ? Format("SOF=%03X(%d/8)-7FF(8/8) : 000(1/8)-%03X(%d/8)", F, m1, L, d1)
                : Format("SOF=%03X(%d/8)-7FF(8/8) : 000(1/8)", F, m1);
  }
  if (lastFirst)
    return past ? Format("SOF=7FF(8/8) : 000(1/8)-7FF(8/8) x %ld : 000(1/8)-%03X(%d/8)", W - 1, L, d1)
                : Format("SOF=7FF(8/8) : 000(1/8)-7FF(8/8) x %ld : 000(1/8)", W - 1);
  return past ? Format("SOF=%03X(%d/8)-7FF(8/8) : 000(1/8)-7FF(8/8) x %ld : 000(1/8)-%03X(%d/8)", F, m1, W - 1, L, d1)
              : Format("SOF=%03X(%d/8)-7FF(8/8) : 000(1/8)-7FF(8/8) x %ld : 000(1/8)", F, m1, W - 1);
}

namespace {

// Writes `value` in decimal ending before `end`, at least `width` digits with leading `pad`
// characters ("%*lu", "%0*lu"); answers where the text starts.
char* DecimalBefore(char* end, std::uint64_t value, int width, char pad) {
  char* p = end;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (end - p < width) *--p = pad;
  return p;
}

// "%ld.%03ld" of a frame position, ending before `end`; answers where the text starts.
char* MicroframeTimeBefore(char* end, std::uint32_t position) {
  char* p = DecimalBefore(end, (position & 7) * 125, 3, '0');
  *--p = '.';
  return DecimalBefore(p, position >> 3, 0, ' ');
}

}  // namespace

std::string FormatMicroframeTimeMs(std::uint32_t position) {
  char text[24];
  char* const end = text + sizeof text - 2;
  char* start = MicroframeTimeBefore(end, position);
  end[0] = 'm';
  end[1] = 's';
  return std::string(start, end + 2);
}

std::string FormatMicroframeTime(std::uint32_t position) {
  char text[24];
  char* const end = text + sizeof text;
  return std::string(MicroframeTimeBefore(end, position), end);
}

void AppendTimestampDigits(std::string& out, std::int64_t time, bool grouped) {
  const bool negative = time < 0;
  // The magnitude as unsigned, so the most negative time does not overflow.
  std::uint64_t t = negative ? 0 - static_cast<std::uint64_t>(time) : static_cast<std::uint64_t>(time);
  // Groups of three digits from the right (the nanoseconds of the sixtieths first), a blank
  // before each when grouped; the leftmost group without leading zeros.
  char text[48];
  char* const end = text + sizeof text;
  char* p = DecimalBefore(end, (t % 60) * 50 / 3, 3, '0');
  if (grouped) *--p = ' ';
  t /= 60;
  do {
    const std::uint64_t group = t % 1000;
    t /= 1000;
    p = DecimalBefore(p, group, t != 0 ? 3 : 0, '0');
    if (grouped && t != 0) *--p = ' ';
  } while (t != 0);
  if (negative) *--p = '-';
  out.append(p, end);
}

std::string FormatTimestampDigits(std::int64_t time, bool grouped) {
  std::string text;
  AppendTimestampDigits(text, time, grouped);
  return text;
}

std::string FormatTimestampNs(std::int64_t time, bool grouped) {
  std::string text;
  AppendTimestampDigits(text, time, grouped);
  text += "ns";
  return text;
}
