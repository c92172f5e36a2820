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

Bytes Hex(const char* text) {
  Bytes out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<uint8_t>(std::strtoul(byte.c_str(), nullptr, 16)));
  return out;
}

std::vector<std::string>& Observed() {
  static std::vector<std::string> texts;
  return texts;
}
void Observe(const DescriptionMessage& m) { Observed().push_back(std::to_string(m.code) + " " + m.text); }

class ClassDecodingTest : public desctest::MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    SetMessageObserver(Observe);
    Observed().clear();
    ASSERT_TRUE(LoadDescription(dir_, kLanguageDefault, kRootDescriptionName))
        << ::testing::PrintToString(desctest::Delivered());
  }
  void TearDown() override {
    ReleaseDescription();
    SetDescriptionDirectory(std::string());
    SetMessageObserver(nullptr);
    MessageTest::TearDown();
  }
  const std::string dir_ = std::string(PELMOR_BIN_DIR) + "/data";
};

struct Decoded {
  bool ok = false;
  std::string text;
  std::string tree;
  ComPtr<IParseResult> result;
};

// A control transfer through the request entries of the class specification of `codes`.
Decoded DecodeRequest(const uint8_t codes[3], const Bytes& setup, const Bytes& data, bool wantTree = true) {
  Decoded d;
  ComPtr<IClassVendorSpecific> spec;
  if (!FindClassSpecific(codes, &spec)) return d;
  const RequestKey key = static_cast<RequestKey>(setup[0] | (setup[1] << 8));
  ComPtr<IRequestParserHolder> holder;
  if (!spec->GetRequestParser(&key, &holder)) return d;
  ContentsNodePtr node;
  DataSegments segments = MakeSegments(data.empty() ? std::vector<Bytes>{setup} : std::vector<Bytes>{setup, data});
  if (!holder->Run(segments, nullptr, wantTree ? &node : nullptr, &d.result)) return d;
  d.ok = true;
  d.text = d.result->GetText();
  if (node) d.tree = node->Dump();
  return d;
}

// One descriptor through the descriptor entries of the class specification of `codes`.
Decoded DecodeDescriptor(const uint8_t codes[3], const Bytes& descriptor) {
  Decoded d;
  ComPtr<IClassVendorSpecific> spec;
  if (!FindClassSpecific(codes, &spec)) return d;
  auto cursor = MakeMemoryCursor(Bytes(descriptor.begin() + 1, descriptor.end()));
  ComPtr<IRequestParserHolder> holder;
  if (!spec->FindDescriptorParser(*cursor, &holder)) return d;
  ContentsNodePtr node;
  if (!holder->Run(MakeSegments({descriptor}), nullptr, &node, &d.result)) return d;
  d.ok = true;
  d.text = d.result->GetText();
  if (node) d.tree = node->Dump();
  return d;
}

struct Case {
  uint8_t codes[3];
  const char* setup;  // null: `data` is one descriptor
  const char* data;
  const char* text;
  std::vector<std::string> lines;  // lines the tree must hold
  std::map<std::string, uint32_t> values;
};

void Check(const Case& c) {
  const Decoded d = c.setup ? DecodeRequest(c.codes, Hex(c.setup), Hex(c.data)) : DecodeDescriptor(c.codes, Hex(c.data));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.text, c.text);
  for (const std::string& line : c.lines)
    EXPECT_NE(("\n" + d.tree).find("\n" + line + "\n"), std::string::npos) << line << "\n" << d.tree;
  for (const auto& [name, value] : c.values) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_TRUE(d.result->GetValue(name.c_str(), &v)) << name;
    EXPECT_EQ(v, value) << name;
  }
  if (std::getenv("PELMOR_SHOW_TREES")) std::printf("%s\n%s\n", d.text.c_str(), d.tree.c_str());
}

TEST_F(ClassDecodingTest, Hid) {
  const Case cases[] = {
      // The low-speed mouse: GET_DESCRIPTOR(REPORT) and its 75-byte report descriptor.
      {{3, 1, 2},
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Check(c);
  }
  EXPECT_TRUE(Observed().empty()) << Observed().front();
}

TEST_F(ClassDecodingTest, HubCdcMassStorage) {
  const Case cases[] = {
      // Port requests through the high-speed hub (hub at its own address).
      {{9, 0, 1}, "23 03 04 00 02 00 00 00", "", "SET_PORT_FEATURE(PORT_RESET, Port 2)",
       {"wValue (feature selector): 4 (PORT_RESET)", "wIndex (port): 2"}, {{"m_Feature", 4}, {"m_Port", 2}}},
      {{9, 0, 1}, "A3 00 00 00 02 00 04 00", "03 03 10 00", "GET_PORT_STATUS = 0x0303, change 0x0010",
       {"[Port status]", "    Connection: 1", "    Enabled: 1", "    Power: 1", "    Speed: low speed",
        "    C_PORT_CONNECTION: 0", "    C_PORT_RESET: 1"},
       {{"m_Port", 2}}},
      {{9, 0, 1}, "23 01 14 00 02 00 00 00", "", "CLEAR_PORT_FEATURE(C_PORT_RESET, Port 2)", {}, {}},
      {{9, 0, 1}, "A3 00 00 00 02 00 04 00", "03 03 00 00", "GET_PORT_STATUS = 0x0303, change 0x0000",
       {"  wPortChange: 0x0000", "    C_PORT_RESET: 0"}, {}},
      // The badge's serial port.
      {{2, 2, 1}, "21 20 00 00 00 00 07 00", "80 25 00 00 00 00 08", "SET_LINE_CODING(9600 baud, 8N1)",
       {"bRequest: 0x20 (SET_LINE_CODING)", "[Line coding (9600 baud, 8N1)]", "  dwDTERate: 9600 baud",
        "  bCharFormat: 0 (1 stop bits)", "  bParityType: 0 (None)", "  bDataBits: 8"},
       {{"m_Interface", 0}}},
      // The flash drive.
      {{8, 6, 0x50}, "A1 FE 00 00 00 00 01 00", "00", "GET_MAX_LUN = 0",
       {"bRequest: 0xFE (GET_MAX_LUN)", "[Maximum LUN 0]", "  bMaxLun: 0"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    Check(c);
  }
  EXPECT_TRUE(Observed().empty()) << Observed().front();
}

}  // namespace
