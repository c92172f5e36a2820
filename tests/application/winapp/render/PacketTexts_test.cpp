/*
 * Checks the texts produced for packets, bus events, start-of-frame runs and times against tables
 * of inputs and expected strings. Formatters that take numbers are called directly, while those
 * that need an event get one built from raw bytes. Comparison is exact, so the blanks that pad a
 * label are checked too. The packet type texts depend on the resource module, shared state that
 * the test sets first and puts back at its end.
 */
#include "application/winapp/render/PacketTexts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "host/res/HostModule.h"
#include "platform/com/comptr.h"
#include "platform/ui/resources.h"
#include "tests/application/winapp/render/RenderTestSupport.h"

using namespace UsbDB;

namespace {

// The vector dies on return while the event is read later, so the tests need Init to keep its own
// bytes. ASSERT_TRUE cannot be used here, because the function returns a value.
ComPtr<IUsbEvent> Event(std::vector<BYTE> payload) {
  ComPtr<IUsbEvent> e;
  EXPECT_TRUE(CreateUsbEvent(&e));
  e->Init(7, payload.data(), static_cast<ULONG>(payload.size()));
  return e;
}

// The class decides how a pid is read: 0x3C is PRE in classes 6 and 9 but ERR in 5 and 8, and 0xA5
// is SOF in class 3 but unknown in class 2. A pid that does not fit its class gives the dashes, as
// 0x2D does in class 4.
TEST(PidName, LabelsByClassAndPid) {
  struct Case {
    int cls;
    int pid;
    const char* label;
  } cases[] = {
      {6, 0x3C, " PRE "},   {5, 0x3C, " ERR "},  {8, 0x3C, " ERR "},  {9, 0x3C, " PRE "},  {2, 0xA5, " --- "},
      {7, 0xB4, "PING"},    {3, 0xA5, "SOF"},    {6, 0x78, "SPLIT"},  {2, 0xE1, " OUT "},  {2, 0x69, " I N "},
      {2, 0x2D, "SETUP"},   {4, 0xC3, "DATA0"},  {4, 0x4B, "DATA1"},  {4, 0x87, "DATA2"},  {4, 0x0F, "MDATA"},
      {5, 0xD2, " ACK "},   {5, 0x5A, " NAK "},  {5, 0x1E, "STALL"},  {8, 0x96, "NYET"},   {11, 0xC3, "DATA0"},
      {9, 0x96, "NYET"},    {4, 0x2D, " --- "},  {2, 0x00, " --- "},  {10, 0x42, " --- "},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(GetPidName(static_cast<std::uint8_t>(c.cls), static_cast<std::uint8_t>(c.pid)), c.label)
        << "class " << c.cls << " pid " << std::hex << c.pid;
  }
}

TEST(PacketTypeText, StringsByClassAndInternalErrorAboveTen) {
  const auto* previous = pelmor::ui::SetResourceModule(GetHostModule()->resources);
  EXPECT_EQ(GetPacketTypeText(2), "Token");
  EXPECT_EQ(GetPacketTypeText(3), "Token");
  EXPECT_EQ(GetPacketTypeText(4), "Data");
  EXPECT_EQ(GetPacketTypeText(8), "Handshake");
  EXPECT_EQ(GetPacketTypeText(7), "Special");
  EXPECT_EQ(GetPacketTypeText(9), "Unknown");
  EXPECT_EQ(GetPacketTypeText(0), "Unknown");
  // Installed just before the call with 11, so the single report counted below cannot come from
  // the earlier lookups.
  render_test::ReportCatcher catcher;
  EXPECT_EQ(GetPacketTypeText(11), "");
  // Has to stop the test on failure, since the next line indexes the first report.
  ASSERT_EQ(catcher.reports.size(), 1u);
  EXPECT_NE(catcher.reports[0].find("PacketTexts.cpp"), std::string::npos);
  pelmor::ui::SetResourceModule(previous);
}

TEST(BusEvents, EveryNameAndUndefinedCodes) {
  // 0x1C0 has 192 as its low byte, so a lookup that cut the code to eight bits would wrongly
  // answer with the bus reset name.
  const std::pair<int, const char*> names[] = {
      {1, " ---- START OF NEXT LOG DATA ---- "}, {192, " [ BUS RESET ] "},   {193, " [ SUSPEND ] "},
      {194, " [ DISCONNECT ] "},                 {195, " [ DEVICE-CHIRP ] "}, {196, " [ HUB-CHIRP ] "},
      {197, " [ VBUS EVENT ] "},                 {198, " [ OTG EVENT ] "},  {201, " [ VBUS VOLTAGE&CURRENT ] "},
      {216, " << TRIGGER POINT >> "},            {217, " << EXTERNAL TRIGGER >> "},
      {240, " { BUFFER OVERFLOW } "},            {241, " { CORRUPT PACKET } "},
      {242, " { CONVERSION ERROR } "},           {0, "< undefined EVENT >"},
      {200, "< undefined EVENT >"},              {0x1C0, "< undefined EVENT >"},  // compared as 16 bits
  };
  for (const auto& [code, name] : names) EXPECT_STREQ(GetBusEventName(static_cast<std::uint16_t>(code)), name) << code;
}

// Words in the payload are little-endian: 0x50, 0x12 is 0x1250 = 4688, and a zero count leaves the
// duration out. For event 197 the second byte picks the text, with 5 falling back to the plain
// name. For 201 the two words are cut to ten bits: 0xFFFF becomes 1023 (8.000V) and 0xFDFF becomes
// 511 (0.0mA).
TEST(BusEvents, DetailTexts) {
  struct Case {
    std::vector<BYTE> payload;
    const char* text;
  } cases[] = {
      {{192, 0x00, 0x00}, " [ BUS RESET ] "},
      {{192, 0x50, 0x12}, " [ BUS RESET ] (10.0msec)"},  // 4688 x 128 / 60000
      {{197, 5, 0, 0, 0, 0}, " [ VBUS EVENT ] "},
      {{197, 4, 0, 0, 0, 0}, "VBUS ON"},
      {{197, 1}, "VBUS OFF"},
      {{197, 2}, "Session end"},
      {{197, 3}, "Session valid"},
      {{201, 0xFF, 0x03, 0x00, 0x00}, "VBUS [ 8.000V / -988.1mA ]"},
      {{201, 0xFF, 0x03, 0xFF, 0x01}, "VBUS [ 8.000V / 0.0mA ]"},
      {{201, 0xFF, 0xFF, 0xFF, 0xFD}, "VBUS [ 8.000V / 0.0mA ]"},  // bits above the low ten ignored
      {{216, 1, 0}, " << TRIGGER POINT >> "},
      {{240}, " { BUFFER OVERFLOW } "},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatEventText(Event(c.payload).Get()), c.text) << int(c.payload[0]);
}

TEST(BusEvents, LongestReset) {
  // The largest count a reset record carries.
  EXPECT_EQ(FormatEventText(Event({192, 0xFF, 0xFF}).Get()), " [ BUS RESET ] (139.8msec)");
}

// Frame numbers wrap after 7FF, so a run prints as the part up to 7FF, the full cycles as "x n",
// then the rest. From 010, 4097 frames are 2032 up to 7FF, one cycle of 2048, and 17 more,
// 000-010. At high speed the count is in microframes, 0x4000 to a cycle, and the zero-based
// microframe prints from one: 7 is 8/8.
TEST(SofRange, FullAndHighSpeedPatterns) {
  struct Case {
    int frame;
    bool hs;
    int micro;
    unsigned count;
    const char* text;
  } cases[] = {
      {0x7FE, false, 0, 3, "SOF=7FE-7FF : 000"},
      {0x100, false, 0, 2048, "SOF=100-7FF : 000-0FF"},
      {0x7FF, false, 0, 1, "SOF=7FF"},
      {0x010, false, 0, 4097, "SOF=010-7FF : 000-7FF x 1 : 000-010"},
      {0x010, false, 0, 5, "SOF=010-014"},
      {0x7FF, false, 0, 3, "SOF=7FF : 000-001"},
      {0x7FF, false, 0, 2, "SOF=7FF : 000"},
      {0x7FF, false, 0, 2050, "SOF=7FF : 000-7FF x 1 : 000"},
      {0x005, false, 0, 2044, "SOF=005-7FF : 000"},
      {0x005, false, 0, 2043, "SOF=005-7FF"},
      {5, true, 0, 8, "SOF=005(1/8)-005(8/8)"},
      {0x7FF, true, 7, 1, "SOF=7FF(8/8)"},
      {0x7FF, true, 7, 2, "SOF=7FF(8/8) : 000(1/8)"},
      {0x7FF, true, 7, 3, "SOF=7FF(8/8) : 000(1/8)-000(2/8)"},
      {0x7FF, true, 6, 3, "SOF=7FF(7/8)-7FF(8/8) : 000(1/8)"},
      {0x7FF, true, 6, 4, "SOF=7FF(7/8)-7FF(8/8) : 000(1/8)-000(2/8)"},
      {0x7FF, true, 7, 2 + 0x4000, "SOF=7FF(8/8) : 000(1/8)-7FF(8/8) x 1 : 000(1/8)"},
      {0x7FF, true, 7, 3 + 0x4000, "SOF=7FF(8/8) : 000(1/8)-7FF(8/8) x 1 : 000(1/8)-000(2/8)"},
      {0x100, true, 2, 0x4000, "SOF=100(3/8)-7FF(8/8) : 000(1/8)-100(2/8)"},
      {0x100, true, 2, 0x8000, "SOF=100(3/8)-7FF(8/8) : 000(1/8)-7FF(8/8) x 1 : 000(1/8)-100(2/8)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatSofRange(static_cast<std::uint16_t>(c.frame), c.hs, static_cast<std::uint8_t>(c.micro), c.count),
              c.text)
        << std::hex << c.frame << " hs " << c.hs << " m " << c.micro << " n " << std::dec << c.count;
  }
  // The overload for a row must unpack frame, speed and microframe to the same text as the {5,
  // true, 0, 8} case above.
  ViewRowRecord row{};
  row.kind = kViewRowSof;
  row.SetSofFields(5, 1, 0);
  row.sofCount = 8;
  EXPECT_EQ(FormatSofRange(row), "SOF=005(1/8)-005(8/8)");
}

// A microframe is an eighth of a millisecond, so 13 gives 1.625. Timestamps run at 60 ticks per
// microsecond and are cut toward zero: 59 ticks are 983.3ns, shown as 0983 before grouping. The
// lowest 64-bit value has no positive counterpart and its nanoseconds exceed 64 bits, so neither a
// plain negation nor a plain multiplication by 1000 would do.
TEST(TimeTexts, FramePositionsAndTimestamps) {
  EXPECT_EQ(FormatMicroframeTimeMs(13), "1.625ms");
  EXPECT_EQ(FormatMicroframeTime(13), "1.625");
  EXPECT_EQ(FormatMicroframeTimeMs(0), "0.000ms");
  EXPECT_EQ(FormatMicroframeTimeMs(0xFFFFFFFF), "536870911.875ms");
  struct Case {
    long long t;
    bool grouped;
    const char* text;
  } cases[] = {
      {0, false, "0000"},          {0, true, "0 000"},         {60, false, "1000"},
      {60000, true, "1 000 000"},  {60000, false, "1000000"},  {-60, false, "-1000"},
      {1, false, "0016"},          {59, true, "0 983"},          {-61, true, "-1 016"},
      {60LL * 1234567 + 30, true, "1 234 567 500"},
      {-9223372036854775807LL - 1, false, "-153722867280912930133"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTimestampDigits(c.t, c.grouped), c.text) << c.t;
  EXPECT_EQ(FormatTimestampNs(-60, false), "-1000ns");
  EXPECT_EQ(FormatTimestampNs(60000, true), "1 000 000ns");
}

}  // namespace
