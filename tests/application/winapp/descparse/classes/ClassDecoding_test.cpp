// The class descriptions that ship, run over request and descriptor bytes taken from real
// captures (and, where no capture has the request, from the class definitions): the one-line text
// and the tree lines that matter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/DescRun.h"
#include "tests/application/winapp/descparse/DescTestSupport.h"

using namespace DescParse;

namespace {

using Bytes = std::vector<uint8_t>;
using desctest::Observed;

// Turns whitespace-separated hex tokens into bytes, so "81 06" gives 0x81, 0x06. An empty string
// gives an empty vector, which the request decoders below take as "no data stage". Tokens are not
// validated: strtoul yields 0 for text that is not hex, and the cast keeps the low eight bits of a
// larger number. The pointer must not be null.
Bytes Hex(const char* text) {
  Bytes out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<uint8_t>(std::strtoul(byte.c_str(), nullptr, 16)));
  return out;
}

// Loads the shipped description before each test, so the lookups in a test body always have the
// full set of class definitions and tables behind them.
class ClassDecodingTest : public desctest::ObservedDescriptionTest {
 protected:
  void SetUp() override {
    // This override hides the base SetUp, which has to be called by hand, and before the load, or
    // its preparation is skipped.
    ObservedDescriptionTest::SetUp();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no case runs against a
    // description that did not load.
    ASSERT_TRUE(LoadDescription(desctest::ShippedFolder(), kLanguageDefault, kRootDescriptionName))
        << ::testing::PrintToString(desctest::Delivered());
    // A load can succeed and still leave messages, for instance when an entry is dropped, so
    // success alone does not show that every entry was taken.
    ASSERT_TRUE(TakeDescriptionMessages().empty());
  }
};

// What one run produced. A default-constructed value stands for failure: the decode functions
// return it early whether the definition, the parser or the run was missing, and Check tells
// success by `ok` alone.
struct Decoded {
  bool ok = false;
  std::string text;
  // Stays empty when no tree was asked for or the run gave no node.
  std::string tree;
  // Kept after the run so that Check can read the named result variables from it.
  ComPtr<IParseResult> result;
};

// A control transfer through the request entries of the class definition of `codes`.
Decoded DecodeRequest(const uint8_t codes[3], const Bytes& setup, const Bytes& data, bool wantTree = true) {
  Decoded d;
  ComPtr<IClassVendorSpecific> specific;
  if (!FindClassSpecific(codes, &specific)) return d;
  // The key packs bmRequestType in the low byte and bRequest in the high byte: setup "21 0A ..."
  // becomes 0x0A21. The setup must therefore hold at least two bytes.
  const RequestKey key = static_cast<RequestKey>(setup[0] | (setup[1] << 8));
  ComPtr<IRequestParserHolder> holder;
  if (!specific->GetRequestParser(&key, &holder)) return d;
  ContentsNodePtr node;
  // The setup packet is the first segment and the data stage the second. Without data there is one
  // segment only, not a second empty one, so a table sees the request as having no data stage.
  DataSegments segments = MakeSegments(data.empty() ? std::vector<Bytes>{setup} : std::vector<Bytes>{setup, data});
  // Passing null for the node runs the table for its text and variables only, without collecting a
  // tree.
  if (!holder->Run(segments, nullptr, wantTree ? &node : nullptr, &d.result)) return d;
  d.ok = true;
  d.text = d.result->GetText();
  if (node) d.tree = node->Dump();
  return d;
}

// One descriptor through the descriptor entries of the class definition of `codes`.
Decoded DecodeDescriptor(const uint8_t codes[3], const Bytes& descriptor) {
  Decoded d;
  ComPtr<IClassVendorSpecific> specific;
  if (!FindClassSpecific(codes, &specific)) return d;
  // The search starts at the byte after bLength, so the first byte it sees is the descriptor type:
  // for "0C 24 02 ..." it reads 24, then the subtype 02. The descriptor must not be empty, or
  // begin() + 1 runs past its end.
  auto cursor = MakeMemoryCursor(Bytes(descriptor.begin() + 1, descriptor.end()));
  ComPtr<IRequestParserHolder> holder;
  if (!specific->FindDescriptorParser(*cursor, &holder)) return d;
  ContentsNodePtr node;
  // The parser that was found gets the whole descriptor, length byte included, as its single
  // segment.
  if (!holder->Run(MakeSegments({descriptor}), nullptr, &node, &d.result)) return d;
  d.ok = true;
  d.text = d.result->GetText();
  if (node) d.tree = node->Dump();
  return d;
}

// One expectation, with the route picked by which pointers are set: `table` runs a table by name,
// else `setup` goes through the request entries, else `data` goes through the descriptor entries.
// A case that names a table must give a setup too, because it is converted without a null check.
struct Case {
  // Class, subclass and protocol, as in {3, 1, 2}. Not read when `table` is set.
  uint8_t codes[3];
  const char* table;  // run by this name instead of through the class definition
  const char* setup;  // null: `data` is one descriptor
  // Hex text that must never be null; "" means a request without a data stage.
  const char* data;
  // Compared in full with the one-line text, unlike `lines`, which picks out parts of the tree.
  const char* text;
  std::vector<std::string> lines;  // lines the tree must hold
  // Result variables by name with the number each must hold; a variable left out here is not
  // checked.
  std::map<std::string, uint32_t> values;
};

// A control transfer through the table of that name, as the class decoders have the core run it.
Decoded DecodeByName(const char* table, const Bytes& setup, const Bytes& data) {
  // Skips the lookup by class codes and by request key, so the table name alone decides what runs;
  // the segments are laid out as in DecodeRequest.
  Decoded d;
  ContentsNodePtr node;
  DataSegments segments = MakeSegments(data.empty() ? std::vector<Bytes>{setup} : std::vector<Bytes>{setup, data});
  if (!RunTableByName(table, segments, nullptr, &node, &d.result)) return d;
  d.ok = true;
  d.text = d.result->GetText();
  if (node) d.tree = node->Dump();
  return d;
}

// Runs one case by its route and compares text, tree lines and variables. The table is tested
// before the setup because a case with a table has both.
void Check(const Case& c) {
  const Decoded d = c.table   ? DecodeByName(c.table, Hex(c.setup), Hex(c.data))
                    : c.setup ? DecodeRequest(c.codes, Hex(c.setup), Hex(c.data))
                              : DecodeDescriptor(c.codes, Hex(c.data));
  // Ends only this call, since a fatal assertion returns from the function it stands in: the
  // caller's loop goes on with the next case. It also guards the use of `d.result` below, which is
  // not set after a failed lookup.
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.text, c.text);
  // Newlines around both strings make this a whole-line match, indentation included: "  Usage:
  // 0x02 (Mouse)" does not match the same words two levels deeper. The newline put before the tree
  // lets its first line match as well. Neither the order of the lines nor how often they occur is
  // checked.
  for (const std::string& line : c.lines)
    EXPECT_NE(("\n" + d.tree).find("\n" + line + "\n"), std::string::npos) << line << "\n" << d.tree;
  for (const auto& [name, value] : c.values) {
    // Many expected values are 0, so starting from an unlikely number keeps a lookup that writes
    // nothing from passing the comparison.
    uint32_t v = 0xDEADBEEF;
    EXPECT_TRUE(d.result->GetValue(name.c_str(), &v)) << name;
    EXPECT_EQ(v, value) << name;
  }
  // With this variable set in the environment, each decoded case prints its text and tree, which
  // is handy when writing the expected lines of a new case.
  if (std::getenv("PELMOR_SHOW_TREES")) std::printf("%s\n%s\n", d.text.c_str(), d.tree.c_str());
}

// Report descriptors are lists of items whose prefix gives the data size in its low two bits. In
// 16 01 F8 the prefix 0x16 announces two bytes, little-endian 0xF801, which is 63489 - 65536 =
// -2047. In SET_REPORT the wValue bytes 01 02 are report ID 1 and type 2. The truncated case
// counts four items, C0, 05 01, C0 and 06 0C, although the last one lacks its second data byte.
TEST_F(ClassDecodingTest, Hid) {
  const Case cases[] = {
      // The low-speed mouse: GET_DESCRIPTOR(REPORT) and its 75-byte report descriptor.
      {{3, 1, 2}, nullptr,
       "81 06 00 22 00 00 4B 00",
       "05 01 09 02 A1 01 85 01 09 01 A1 00 05 09 19 01 29 05 15 00 25 01 95 05 75 01 81 02 95 01 75 03 81 03 05 01"
       " 16 01 F8 26 FF 07 75 0C 95 02 09 30 09 31 81 06 15 81 25 7F 75 08 95 01 09 38 81 06 C0 05 0C 0A 38 02 95 01"
       " 81 06 C0",
       "GET_DESCRIPTOR(REPORT, interface 0, length 75)",
       {"[HID report descriptor (37 items)]",
        "  Usage: 0x02 (Mouse)",
        "  [Collection (Application)]",
        "    Report ID: 1",
        "    [Collection (Physical)]",
        "      Usage Minimum: 0x01 (Button 1)",
        "      Input: 0x02 (Data,Variable,Absolute)",
        "      Input: 0x03 (Constant,Variable,Absolute)",
        "      Logical Minimum: -2047",  // 16 01 F8: two data bytes, signed
        "      Logical Maximum: 2047",
        "      Logical Minimum: -127",
        "      Usage: 0x38 (Wheel)",
        "      Input: 0x06 (Data,Variable,Relative)",
        "      End Collection: ",
        "    Usage Page: 0x0C (Consumer)",  // after the nested collection closed
        "    Usage: 0x238 (AC Pan)",
        "    End Collection: "},
       {{"m_DescType", 0x22}, {"m_Interface", 0}}},
      // The badge: SET_IDLE and an output report (keyboard LEDs).
      {{3, 1, 1}, nullptr, "21 0A 00 00 02 00 00 00", "", "SET_IDLE(indefinite, ID 0, interface 2)",
       {"wValue (duration): 0 (4 ms units; 0 = indefinite)"}, {{"m_Duration", 0}}},
      {{3, 1, 1}, nullptr, "21 09 01 02 02 00 02 00", "01 00", "SET_REPORT(Output, ID 1, interface 2, length 2)",
       {"wValue (report type): 2 (Output)", "[Report data (2 bytes)]", "  Remaining data:  01 00"}, {}},
      // The badge: keyboard and mouse in one report descriptor.
      {{3, 1, 1}, nullptr, "81 06 00 22 02 00 90 00",
       "05 01 09 06 A1 01 85 01 05 07 19 E0 29 E7 15 00 25 01 95 08 75 01 81 02 95 01 75 08 81 01 05 07 19 00 29 FF"
       " 15 00 25 FF 95 06 75 08 81 00 05 08 19 01 29 05 95 05 75 01 91 02 95 01 75 03 91 01 C0 05 01 09 02 A1 01 85"
       " 02 09 01 A1 00 05 09 19 01 29 05 15 00 25 01 95 05 75 01 81 02 95 01 75 03 81 01 05 01 09 30 09 31 15 81 25"
       " 7F 95 02 75 08 81 06 09 38 15 81 25 7F 95 01 75 08 81 06 05 0C 0A 38 02 15 81 25 7F 95 01 75 08 81 06 C0 C0",
       "GET_DESCRIPTOR(REPORT, interface 2, length 144)",
       {"[HID report descriptor (73 items)]",
        "  Usage: 0x06 (Keyboard)",
        "    Usage Page: 0x07 (Keyboard/Keypad)",
        "    Usage Minimum: 0xE0",  // no names for key codes
        "    Logical Maximum: -1",  // 25 FF: one signed data byte
        "    Input: 0x00 (Data,Array,Absolute)",
        "    Usage Minimum: 0x01 (Num Lock)",
        "    Usage Maximum: 0x05 (Kana)",
        "    Output: 0x02 (Data,Variable,Absolute)",
        "    Output: 0x01 (Constant,Array,Absolute)",
        "  Usage: 0x02 (Mouse)",  // the second application collection is a sibling of the first
        "    Report ID: 2"},
       {}},
      // A truncated descriptor: stray End Collection items at the top, then an item cut off in its data.
      {{3, 0, 0}, nullptr, "81 06 00 22 00 00 05 00", "C0 05 01 C0 06 0C",
       "GET_DESCRIPTOR(REPORT, interface 0, length 5)",
       {"[HID report descriptor (4 items)]", "  End Collection: ", "  Usage Page: 0x01 (Generic Desktop)"}, {}},
      {{3, 0, 0}, nullptr, "A1 03 00 00 00 00 01 00", "00", "GET_PROTOCOL = Boot", {"  Protocol: 0 (Boot)"}, {}},
  };
  for (const Case& c : cases) {
    // The expected text is added to each failure message, as the assertions inside Check cannot
    // tell by themselves which case they belong to.
    SCOPED_TRACE(c.text);
    Check(c);
  }
  // Checked once after the loop, so an entry left by any case fails the test. front() is safe on
  // an empty list here because the streamed part is evaluated only when the expectation fails.
  EXPECT_TRUE(Observed().empty()) << Observed().front();
}

// Every prefix byte, each followed by the most data an item can carry and then cut at each
// length: the report descriptor table decodes without a failing line or a message, and counts one
// item per prefix it read.
TEST_F(ClassDecodingTest, HidEveryItemPrefix) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end;
  // it also prints as a number in the failure messages.
  for (int prefix = 0; prefix < 256; ++prefix) {
    // Six bytes are a prefix, the four data bytes a short item can have at most, and one more byte
    // that then starts an item of its own.
    for (size_t length = 1; length <= 6; ++length) {
      Bytes data{static_cast<uint8_t>(prefix), 0x02, 0x81, 0xFF, 0x7F, 0x01};
      // Only ever shortens the buffer, so the prefix stays and the tail is cut.
      data.resize(length);
      ComPtr<IParseResult> result;
      ContentsNodePtr node;
      ASSERT_TRUE(RunTableByName("HID_ReportDescriptor", MakeSegments({data}), nullptr, &node, &result))
          << prefix << " " << length;
      uint32_t items = 0;
      EXPECT_TRUE(result->GetValue("m_Items", &items));
      // At least one byte is present, so at least one item is counted, and each item takes at
      // least its prefix, so there are never more items than bytes. Prefix 0x00 at length 6 splits
      // into 00, 02 81 FF and the cut 7F 01: three items.
      EXPECT_GE(items, 1u) << prefix;
      EXPECT_LE(items, length) << prefix;
    }
  }
  EXPECT_TRUE(Observed().empty()) << Observed().front();
}

// Multi-byte fields are little-endian. The status 03 03 10 00 is 0x0303 with change 0x0010: bits
// 0, 1, 8 and 9 are connection, enabled, power and low speed, and change bit 4 is the finished
// reset. The line coding starts with 80 25 00 00, which is 0x2580 = 9600 baud, followed by one
// byte each for stop bits, parity and data bits.
TEST_F(ClassDecodingTest, HubCdcMassStorage) {
  const Case cases[] = {
      // Port requests through the high-speed hub (hub at its own address).
      {{9, 0, 1}, nullptr,
 "23 03 04 00 02 00 00 00", "", "SET_PORT_FEATURE(PORT_RESET, Port 2)",
       {"wValue (feature selector): 4 (PORT_RESET)", "wIndex (port): 2"}, {{"m_Feature", 4}, {"m_Port", 2}}},
      {{9, 0, 1}, nullptr,
 "A3 00 00 00 02 00 04 00", "03 03 10 00", "GET_PORT_STATUS = 0x0303, change 0x0010",
       {"[Port status]", "    Connection: 1", "    Enabled: 1", "    Power: 1", "    Speed: low speed",
        "    C_PORT_CONNECTION: 0", "    C_PORT_RESET: 1"},
       {{"m_Port", 2}}},
      {{9, 0, 1}, nullptr,
 "23 01 14 00 02 00 00 00", "", "CLEAR_PORT_FEATURE(C_PORT_RESET, Port 2)", {}, {}},
      {{9, 0, 1}, nullptr,
 "A3 00 00 00 02 00 04 00", "03 03 00 00", "GET_PORT_STATUS = 0x0303, change 0x0000",
       {"  wPortChange: 0x0000", "    C_PORT_RESET: 0"}, {}},
      // The badge's serial port.
      {{2, 2, 1}, nullptr,
 "21 20 00 00 00 00 07 00", "80 25 00 00 00 00 08", "SET_LINE_CODING(9600 baud, 8N1)",
       {"bRequest: 0x20 (SET_LINE_CODING)", "[Line coding (9600 baud, 8N1)]", "  dwDTERate: 9600 baud",
        "  bCharFormat: 0 (1 stop bits)", "  bParityType: 0 (None)", "  bDataBits: 8"},
       {{"m_Interface", 0}}},
      // The flash drive.
      {{8, 6, 0x50}, nullptr,
 "A1 FE 00 00 00 00 01 00", "00", "GET_MAX_LUN = 0",
       {"bRequest: 0xFE (GET_MAX_LUN)", "[Maximum LUN 0]", "  bMaxLun: 0"}, {}},
  };
  for (const Case& c : cases) {
    // Each case in this list has a setup packet, so it can serve as the label.
    SCOPED_TRACE(c.setup);
    Check(c);
  }
  EXPECT_TRUE(Observed().empty()) << Observed().front();
}

// Mixes all three routes. The cases with a table name stand for requests whose meaning depends on
// the kind of unit addressed, which the setup packet does not carry; through the interface's own
// entry such a request shows just an entity number and a raw parameter block. The entity is the
// high byte of wIndex and the interface the low one, so 00 05 is entity 5 on interface 0.
TEST_F(ClassDecodingTest, OtherClasses) {
  // Some expected numbers: volume 00 F4 is 0xF400, signed -3072, or -12 dB in 1/256 steps; the
  // three-byte rate 80 BB 00 is 48000; the interval 15 16 05 00 is 0x51615 = 333333. The printer's
  // length 00 13 is big-endian and counts itself, so 19 means 17 characters, shown 16 to a line
  // with the last ";" on a second one. HCI opcode 0x0C03 shifted right by 10 gives OGF 3.
  const Case cases[] = {
      // Audio control descriptors and the values the audio class decoder learns from them.
      {{1, 1, 0}, nullptr, nullptr, "0C 24 02 01 01 02 00 02 03 00 00 00", "Input terminal 1 (Microphone)",
       {"wTerminalType: 0x0201 (Microphone)"}, {{"m_TerminalOrUnitId", 1}, {"subtype", 2}}},
      {{1, 1, 0}, nullptr, nullptr, "09 24 06 05 01 01 03 02 00", "Feature unit 5 (source 1)",
       {"bmaControls: 0x3", "bmaControls: 0x2", "iFeature: 0"}, {{"m_TerminalOrUnitId", 5}, {"subtype", 6}}},
      {{1, 1, 0}, nullptr, nullptr, "0F 24 07 07 02 00 01 05 02 03 00 00 01 01 00", "Processing unit 7 (Dolby Prologic)",
       {"baSourceID: 5", "bmControls: 0x1"}, {{"m_TerminalOrUnitId", 7}, {"subtype", 7}, {"wProcessType", 2}}},
      {{1, 1, 0}, "ClsReq_AC1_SetGetFeatureUnit_VolumeControl", "A1 81 00 02 00 05 02 00", "00 F4",
       "GET_CUR(Feature unit 5, VOLUME_CONTROL, channel 0)",
       {"wValue (control selector): 2 (VOLUME_CONTROL)", "wIndex (entity ID): 5", "  wValue: -3072 (1/256 dB)"}, {}},
      // Without the class decoder: the interface's own entry.
      {{1, 1, 0}, nullptr, "21 01 00 01 00 05 01 00", "01", "SET_CUR(Entity 5, control selector 1, channel 0)",
       {"[Parameter block (1 bytes)]", "  Remaining data:  01"}, {}},
      {{1, 2, 0}, nullptr, nullptr, "07 24 01 01 01 01 00", "Audio streaming interface (terminal 1, PCM)", {},
       {{"wFormatTag", 1}}},
      {{1, 2, 0}, nullptr, nullptr, "0B 24 02 01 02 02 10 01 80 BB 00", "Format type 1 descriptor",
       {"bBitResolution: 16 bits", "tSamFreq: 48000 Hz"}, {}},
      {{1, 2, 0}, nullptr, "22 01 00 01 81 00 03 00", "80 BB 00", "SET_CUR(Endpoint 0x81, SAMPLING_FREQ_CONTROL)",
       {"  tSampleFreq: 48000 Hz"}, {}},
      // Video control and streaming.
      {{14, 1, 0}, nullptr, nullptr, "12 24 02 01 01 02 00 00 00 00 00 00 00 00 03 0E 00 00",
       "Input terminal 1 (Camera sensor)", {"bControlSize: 3", "bmControls: 0xE"},
       {{"m_TerminalOrUnitId", 1}, {"subtype", 2}, {"type", 0x0201}}},
      {{14, 1, 0}, nullptr, nullptr, "0B 24 05 02 01 00 40 02 3F 00 00", "Processing unit 2 (source 1)",
       {"bmControls: 0x3F"}, {{"m_TerminalOrUnitId", 2}, {"subtype", 5}}},
      {{14, 1, 0}, "ClsReq_VC1_SetGetProcessingUnit", "A1 81 00 02 00 02 02 00", "80 00",
       "GET_CUR(Processing unit 2, PU_BRIGHTNESS_CONTROL)", {"  Remaining data:  80 00"}, {}},
      {{14, 1, 0}, "ClsReq_VC1_GetInfoCameraTerminal", "A1 86 00 04 00 01 01 00", "03", "GET_INFO = 0x03",
       {"wValue (control selector): 0x04 (CT_EXPOSURE_TIME_ABSOLUTE_CONTROL)", "    GET supported: 1",
        "    SET supported: 1", "    Autoupdate: 0"},
       {}},
      {{14, 2, 0}, nullptr, nullptr,
       "1B 24 04 01 01 59 55 59 32 00 00 10 00 80 00 00 AA 00 38 9B 71 10 01 00 00 00 00", "Uncompressed format 1",
       {"guidFormat: 32595559-0000-0010-8000-00AA00389B71", "bBitsPerPixel: 16"}, {}},
      {{14, 2, 0}, nullptr, "21 01 00 01 01 00 1A 00",
       "01 00 01 01 15 16 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       "SET_CUR(Interface 1, VS_PROBE_CONTROL)",
       {"[Format 1, frame 1, interval 333333]", "  dwFrameInterval: 333333 (100 ns)"}, {}},
      // Printer, still image, Bluetooth.
      {{7, 1, 2}, nullptr, "A1 00 00 00 00 00 FF 03", "00 13 4D 46 47 3A 41 43 4D 45 3B 43 4D 44 3A 50 43 4C 3B",
       "GET_DEVICE_ID = 19 bytes", {"  Length: 19", "  Device ID: MFG:ACME;CMD:PCL", "  Device ID: ;"}, {}},
      {{6, 1, 1}, nullptr, "A1 67 00 00 00 00 0C 00", "04 00 01 20", "GET_DEVICE_STATUS = OK",
       {"  Code: 0x2001 (OK)"}, {}},
      {{6, 1, 1}, nullptr, "A1 65 00 00 00 00 10 00", "02 40 05 00 00 00 01 00 04 00 10 00 00 00",
       "GET_EXTENDED_EVENT_DATA = ObjectAdded", {"  wParameterSize: 4", "  Parameter: 0x10"}, {}},
      {{6, 1, 1}, nullptr, "21 64 00 00 00 00 06 00", "01 40 05 00 00 00", "CANCEL(transaction 5)",
       {"  wCancellationCode: 0x4001 (CancelTransaction)"}, {}},
      {{0xE0, 1, 1}, nullptr, "20 00 00 00 00 00 03 00", "03 0C 00", "HCI Reset (0x0C03)",
       {"    OGF: 0x03 (Controller and Baseband)", "  Parameter length: 0"}, {}},
  };
  for (const Case& c : cases) {
    // Descriptor cases have a null setup, so their own bytes are the label.
    SCOPED_TRACE(c.setup ? c.setup : c.data);
    Check(c);
  }
  EXPECT_TRUE(Observed().empty()) << Observed().front();
}

// Audio class 2.0 (interface protocol 0x20) beside 1.0: the clock entities and the CUR / RANGE
// requests of clock sources, clock selectors and feature units.
TEST_F(ClassDecodingTest, Audio20) {
  // Used for the name lookups after the loop; the cases spell out their codes themselves.
  const uint8_t control[3] = {1, 1, 0x20}, streaming[3] = {1, 2, 0x20};
  // RANGE data is a two-byte count followed by minimum, maximum and resolution: one four-byte
  // range makes 2 + 12 = 14 bytes, the wLength 0E 00. A host may read the count alone, so a count
  // of 2 with no ranges after it must still decode. Selector 1 with a one-byte value is named as
  // mute or clock selector, since the request does not tell the entity's type. Clock source
  // controls 07 hold two bits each: 3 is read-write, then 1 is read-only.
  const Case cases[] = {
      {{1, 1, 0x20}, nullptr, "A1 02 00 01 00 29 0E 00", "01 00 80 BB 00 00 80 BB 00 00 00 00 00 00",
       "GET RANGE(Clock source 41, SAM_FREQ_CONTROL, channel 0)",
       {"[Sampling frequency ranges (1)]", "  dMIN: 48000 Hz", "  dMAX: 48000 Hz", "  dRES: 0 Hz"},
       {{"m_Entity", 41}, {"m_Control", 1}}},
      {{1, 1, 0x20}, nullptr, "A1 02 00 01 00 29 02 00", "02 00", "GET RANGE(Clock source 41, SAM_FREQ_CONTROL, channel 0)",
       {"[Sampling frequency ranges (2)]", "  wNumSubRanges: 2"}, {}},
      {{1, 1, 0x20}, nullptr, "A1 01 00 01 00 29 04 00", "80 BB 00 00",
       "GET CUR(Clock source 41, SAM_FREQ_CONTROL, channel 0)", {"[Sampling frequency 48000 Hz]"}, {}},
      {{1, 1, 0x20}, nullptr, "21 01 00 01 00 29 04 00", "44 AC 00 00",
       "SET CUR(Clock source 41, SAM_FREQ_CONTROL, channel 0)", {"[Sampling frequency 44100 Hz]", "  dCUR: 44100 Hz"}, {}},
      {{1, 1, 0x20}, nullptr, "A1 01 00 02 00 29 01 00", "01", "GET CUR(Clock source 41, CLOCK_VALID_CONTROL, channel 0)",
       {"  bValue: 1"}, {{"m_Control", 2}}},
      {{1, 1, 0x20}, nullptr, "A1 01 00 01 00 28 01 00", "01",
       "GET CUR(Entity 40, MUTE_CONTROL or CX_CLOCK_SELECTOR_CONTROL, channel 0)", {"  bValue: 1"}, {}},
      {{1, 1, 0x20}, nullptr, "A1 02 01 02 00 0A 08 00", "01 00 00 C4 00 00 00 01",
       "GET RANGE(Feature unit 10, VOLUME_CONTROL, channel 1)",
       {"[Volume ranges (1)]", "  wMIN: -15360 (1/256 dB)", "  wMAX: 0 (1/256 dB)", "  wRES: 256 (1/256 dB)"},
       {{"m_Channel", 1}}},
      {{1, 1, 0x20}, nullptr, "A1 01 01 02 00 0A 02 00", "00 F6", "GET CUR(Feature unit 10, VOLUME_CONTROL, channel 1)",
       {"  wValue: -2560 (1/256 dB)"}, {}},
      {{1, 1, 0x20}, nullptr, "21 01 00 01 00 0A 01 00", "01",
       "SET CUR(Entity 10, MUTE_CONTROL or CX_CLOCK_SELECTOR_CONTROL, channel 0)", {}, {}},
      {{1, 1, 0x20}, nullptr, "A1 01 00 05 00 0A 01 00", "00", "GET CUR(Entity 10, control selector 5, channel 0)",
       {"[Parameter block (1 bytes)]"}, {}},
      // Class-specific descriptors of the two interfaces.
      {{1, 1, 0x20}, nullptr, nullptr, "09 24 01 00 02 08 40 00 00", "Audio control header (ADC 2.00, category 0x08)",
       {"wTotalLength: 64"}, {}},
      {{1, 1, 0x20}, nullptr, nullptr, "08 24 0A 29 03 07 00 00", "Clock source 41 (Internal programmable)",
       {"  Clock frequency control: Read-write", "  Clock validity control: Read-only"}, {{"m_TerminalOrUnitId", 41}}},
      {{1, 1, 0x20}, nullptr, nullptr, "08 24 0B 28 01 29 03 00", "Clock selector 40 (1 inputs)", {"baCSourceID: 41"}, {}},
      {{1, 1, 0x20}, nullptr, nullptr, "08 24 0C 2A 29 00 00 00", "Clock multiplier 42 (source 41)", {}, {}},
      {{1, 1, 0x20}, nullptr, nullptr, "11 24 02 01 01 01 00 29 02 03 00 00 00 00 00 00 00",
       "Input terminal 1 (USB streaming, clock 41)", {"bmChannelConfig: 0x00000003"}, {}},
      {{1, 1, 0x20}, nullptr, nullptr, "0C 24 03 03 01 03 00 0A 29 00 00 00", "Output terminal 3 (Speaker, clock 41)", {},
       {}},
      {{1, 1, 0x20}, nullptr, nullptr, "08 24 05 0B 01 0A 00 00", "Selector unit 11 (1 inputs)", {}, {}},
      {{1, 1, 0x20}, nullptr, nullptr, "12 24 06 0A 01 0F 00 00 00 0F 00 00 00 0F 00 00 00 00",
       "Feature unit 10 (source 1)", {"bmaControls: 0x0000000F", "iFeature: 0"}, {}},
      {{1, 2, 0x20}, nullptr, nullptr, "10 24 01 01 00 01 01 00 00 00 02 03 00 00 00 00",
       "Audio streaming interface (terminal 1, format type 1, 2 channels)", {"  PCM: 1"}, {}},
      {{1, 2, 0x20}, nullptr, nullptr, "06 24 02 01 03 18", "Format type 1 descriptor (3-byte subslots, 24 bits)", {}, {}},
      {{1, 2, 0x20}, nullptr, nullptr, "08 25 01 00 00 00 00 00", "Audio isochronous endpoint descriptor (class 2.0)", {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Check(c);
  }
  // The class definitions answer for protocol 0x20 only; 1.0 keeps its own.
  ComPtr<IClassVendorSpecific> specific;
  // Fatal because the next line dereferences the pointer.
  ASSERT_TRUE(FindClassSpecific(control, &specific));
  // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
  EXPECT_STREQ(specific->GetName(), "Audio control 2.0");
  ASSERT_TRUE(FindClassSpecific(streaming, &specific));
  EXPECT_STREQ(specific->GetName(), "Audio streaming 2.0");
  // Differs from `control` in the protocol only, so this lookup shows that the third code alone
  // separates the two audio definitions.
  const uint8_t audio10[3] = {1, 1, 0};
  ASSERT_TRUE(FindClassSpecific(audio10, &specific));
  EXPECT_STREQ(specific->GetName(), "Audio control");
  // Placed after the name lookups so that it covers them as well as the cases.
  EXPECT_TRUE(Observed().empty()) << Observed().front();
}

}  // namespace
