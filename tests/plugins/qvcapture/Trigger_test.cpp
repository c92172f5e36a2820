/*
 * Checks how a trigger record becomes device writes. One group of tests fills a single slot, calls
 * TriggerSlotWords and compares bit fields of the eight 32-bit words it returns. The other passes
 * a whole record, or a clear, through RecordingSink, which logs register writes and commands in
 * one list, so that order, numbers and payloads can be compared together. Expected values are
 * literals worked out apart from the code under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "plugins/qvcapture/TriggerProgram.h"

namespace pelmor::qvcapture {
namespace {

// The command flag keeps a command and a register with the same number from comparing equal. The
// payload is copied because a span does not own its bytes.
struct Write {
  bool command;
  std::uint16_t number;
  std::vector<std::uint8_t> bytes;
  bool operator==(const Write&) const = default;
};

class RecordingSink : public RegisterSink {
 public:
  bool WriteRegister(std::uint16_t reg, std::span<const std::uint8_t> bytes) override {
    return Take({false, reg, {bytes.begin(), bytes.end()}});
  }
  bool Command(std::uint16_t command, std::span<const std::uint8_t> bytes) override {
    return Take({true, command, {bytes.begin(), bytes.end()}});
  }
  std::vector<Write> writes;
  int failAt = -1;  // index of the write that fails

 private:
  // Compares the index before appending, so a failing write is recorded too. With failAt at -1 no
  // index matches and every write succeeds.
  bool Take(Write w) {
    const bool ok = static_cast<int>(writes.size()) != failAt;
    writes.push_back(std::move(w));
    return ok;
  }
};

// Low byte first: 0x93F029C2 becomes C2 29 F0 93, the order in which slot words are expected on
// the sink.
std::vector<std::uint8_t> Le32(std::uint32_t w) {
  return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w >> 16),
          static_cast<std::uint8_t>(w >> 24)};
}

sdk::TriggerConditionSlot PacketSlot() {
  sdk::TriggerConditionSlot s{};
  s.inUse = 1;
  s.UsePacketTrigger = 1;
  return s;
}

TEST(TriggerWords, SetupTokenWithNakHandshake) {
  auto s = PacketSlot();
  s.TokenType = 1;
  s.HsType = 2;
  const auto w = TriggerSlotWords(s, false);
  // The byte holds two USB PID nibbles: SETUP (0xD) low and NAK (0xA) high. Bits 6 and 7 of the
  // word are both set when token and handshake are both given.
  EXPECT_EQ((w[0] >> 8) & 0xFF, 0xADu);
  EXPECT_EQ(w[0] & 0xC0, 0xC0u);
}

TEST(TriggerWords, AnyTokenOfUnknownTypeLeavesTokenBitClear) {
  auto s = PacketSlot();
  s.TokenType = 7;
  const auto w = TriggerSlotWords(s, false);
  EXPECT_EQ(w[0] & 0xFF, 0u);
  EXPECT_EQ((w[0] >> 8) & 0xFF, 0u);
}

TEST(TriggerWords, DataPatternPairsAndLengthBit) {
  auto s = PacketSlot();
  s.UseDataTrigger = 1;
  s.DataTriggerLength = 3;
  const std::uint8_t pattern[] = {0x12, 0x34, 0x56, 0x99};
  const std::uint8_t mask[] = {0xFF, 0xFF, 0x0F, 0x77};
  std::memcpy(s.DataPattern, pattern, sizeof pattern);
  std::memcpy(s.MaskPattern, mask, sizeof mask);
  const auto w = TriggerSlotWords(s, false);
  std::uint8_t bytes[16];
  for (int j = 0; j < 4; ++j) std::memcpy(bytes + 4 * j, &w[1 + j], 4);
  // Each pattern byte is followed by its mask byte. The fourth pair, 0x99 and 0x77, lies beyond
  // the length of 3 and must stay zero.
  const std::uint8_t want[16] = {0x12, 0xFF, 0x34, 0xFF, 0x56, 0x0F};
  EXPECT_EQ(0, std::memcmp(bytes, want, 16));
  // The length is one-hot, bit (length - 1): 3 gives 1 << 2 = 0x04.
  EXPECT_EQ(w[5] & 0xFF, 0x04u);
}

TEST(TriggerWords, DataPatternWithoutPacketTriggerIsIgnoredAndLengthIsCapped) {
  auto s = PacketSlot();
  s.UseDataTrigger = 1;
  s.DataTriggerLength = 40;  // more than the unit compares
  std::memset(s.DataPattern, 0xAB, sizeof s.DataPattern);
  auto w = TriggerSlotWords(s, false);
  EXPECT_EQ(w[5] & 0xFF, 0x80u);  // eight bytes
  // Words 1 to 4 hold eight pairs, so word 4 carries bytes 6 and 7, each 0xAB with a zero mask.
  EXPECT_EQ(w[4], 0x00AB00ABu);
  // UseDataTrigger stays set here; clearing the packet flag alone must drop the pattern and the
  // length bit.
  s.UsePacketTrigger = 0;
  w = TriggerSlotWords(s, false);
  EXPECT_EQ(w[1] | w[2] | w[3] | w[4] | (w[5] & 0xFF), 0u);
}

TEST(TriggerWords, AddressAndEndpointAreMasked) {
  auto s = PacketSlot();
  s.SpecifyAddr = 1;
  // Both values are too wide on purpose. Unmasked, 0x1FF would spill into the endpoint byte above
  // the address.
  s.SpecificAddr = 0x1FF;
  s.SpecifyEndp = 1;
  s.SpecificEndp = 0x23;
  const auto w = TriggerSlotWords(s, false);
  EXPECT_EQ((w[0] >> 16) & 0xFF, 0xFFu);  // 0x7F | 0x80
  EXPECT_EQ(w[0] >> 24, 0x13u);           // 3 | 0x10
}

TEST(TriggerWords, VbusLevels) {
  // Levels run from 0 to 1023 and are cut, not rounded: 4.5 of 8 gives 575.4, so 575. Current
  // starts at -990, so -100 is 890 of 1980, or 459.8, giving 459.
  EXPECT_EQ(VoltageLevel(4.5), 575u);
  EXPECT_EQ(CurrentLevel(-100), 459u);
  EXPECT_EQ(VoltageLevel(0), 0u);
  EXPECT_EQ(VoltageLevel(8), 1023u);
  EXPECT_EQ(VoltageLevel(-3), 0u);     // below the scale
  EXPECT_EQ(VoltageLevel(100), 1023u);  // above it: never into the neighbouring field
  EXPECT_EQ(CurrentLevel(-990), 0u);
  EXPECT_EQ(CurrentLevel(990), 1023u);
  EXPECT_EQ(CurrentLevel(5000), 1023u);

  sdk::TriggerConditionSlot s{};
  s.inUse = 1;
  s.UseVBusTrigger = 1;
  s.UseVoltageRangeMin = 1;
  s.VoltageRangeMin = 4.5;
  s.VoltageRangeMax = 6.0;  // its use flag is clear
  const auto w = TriggerSlotWords(s, false);
  // The two words are joined because the maximum's ten bits start at bit 26 and cross from word 6
  // into word 7.
  const std::uint64_t levels = w[6] | (static_cast<std::uint64_t>(w[7]) << 32);
  EXPECT_EQ((levels >> 16) & 0x3FF, 575u);
  EXPECT_EQ((levels >> 26) & 0x3FF, 0u);
  EXPECT_EQ((w[5] >> 16) & 0xFF, 0x10u);  // min used, no range bit
  EXPECT_EQ((w[5] >> 8) & 0xFF, 0x02u);
}

TEST(TriggerProgram, LastOfRunBit) {
  struct Case {
    std::vector<int> used;
    std::vector<int> last;
  };
  // A slot ends a run when the next one is unused or when it is slot 15. With 0, 2 and 3 in use,
  // the gap at 1 makes 0 a last slot, and 3 is the other.
  const Case cases[] = {{{0, 1}, {1}}, {{15}, {15}}, {{0, 2, 3}, {0, 3}}};
  for (const auto& c : cases) {
    sdk::TriggerSettingRecord rec{};
    for (int i : c.used) rec.slots[i].inUse = 1;
    RecordingSink sink;
    ASSERT_TRUE(ProgramTriggers(rec, sink));
    std::vector<int> last;
    // Slots are 32 registers apart from 768, so offset 20 is word 5, and 0x20 in its second byte
    // is bit 13 of that word.
    for (const auto& w : sink.writes)
      if (!w.command && w.number >= 768 && (w.number - 768) % 32 == 20 && (w.bytes[1] & 0x20)) last.push_back((w.number - 768) / 32);
    EXPECT_EQ(last, c.last);
  }
}

TEST(TriggerProgram, EmptyRecordWritesLinesCommandAndPostTrigger) {
  sdk::TriggerSettingRecord rec{};
  rec.common.PretriggerSize = 32;
  rec.common.PosttriggerSize = 9;
  RecordingSink sink;
  ASSERT_TRUE(ProgramTriggers(rec, sink));
  // Unused slots produce no writes at all. The pretrigger size travels in command 4 and the
  // posttrigger size in register 762, in that order.
  const std::vector<Write> want = {{false, 13, {0, 0, 0xFF}}, {true, 4, {32}}, {false, 762, {9}}};
  EXPECT_EQ(sink.writes, want);
}

// The settings fixture's record (three sets, the second name unknown) against words worked out
// by hand from the record layout.
TEST(TriggerProgram, SettingsFixtureRecord) {
  std::ifstream in(PELMOR_SOURCE_DIR "/tests/fixtures/settings/trigger-record.bin", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  // The size must match exactly before the raw copy, or memcpy could read past the buffer.
  ASSERT_EQ(bytes.size(), sizeof(sdk::TriggerSettingRecord));
  sdk::TriggerSettingRecord rec;
  std::memcpy(&rec, bytes.data(), sizeof rec);
  RecordingSink sink;
  ASSERT_TRUE(ProgramTriggers(rec, sink));
  std::vector<Write> want = {{false, 13, {0xFD, 0xEF, 0x80}}};
  const std::uint32_t slot0[8] = {0x93F029C2, 0xF002FF01, 0, 0, 0, 0x00046102, 0x00008000, 0};
  // Slot 1 is unused, so both slot 0 and slot 2 end a run and carry bit 13 in word 5 (0x6102 and
  // 0xA200).
  const std::uint32_t slot2[8] = {0x00000038, 0, 0, 0, 0, 0x7070A200, 0x7E3F0000, 0x00FFDCBA};
  for (int j = 0; j < 8; ++j) want.push_back({false, static_cast<std::uint16_t>(768 + 4 * j), Le32(slot0[j])});
  for (int j = 0; j < 8; ++j) want.push_back({false, static_cast<std::uint16_t>(768 + 64 + 4 * j), Le32(slot2[j])});
  want.push_back({true, 4, {0xAC}});
  want.push_back({false, 762, {16}});
  EXPECT_EQ(sink.writes, want);
}

TEST(TriggerProgram, FirstFailureStops) {
  sdk::TriggerSettingRecord rec{};
  rec.slots[0].inUse = 1;
  RecordingSink sink;
  // Index 0 is the register 13 write, so index 3 is the slot's third word. The failed write is
  // logged, giving four entries and nothing after.
  sink.failAt = 3;
  EXPECT_FALSE(ProgramTriggers(rec, sink));
  EXPECT_EQ(sink.writes.size(), 4u);
}

TEST(TriggerProgram, ClearAttemptsEveryWrite) {
  RecordingSink sink;
  // Unlike programming, clearing goes on after a failed write and still reports false at the end.
  sink.failAt = 0;
  EXPECT_FALSE(ClearTriggers(sink));
  // 16 slots of 8 words make 128 zero writes, followed by command 4 and register 762.
  ASSERT_EQ(sink.writes.size(), 130u);
  for (int k = 0; k < 128; ++k) {
    EXPECT_EQ(sink.writes[k].number, 768 + 4 * k);
    EXPECT_EQ(sink.writes[k].bytes, std::vector<std::uint8_t>(4, 0));
  }
  EXPECT_EQ(sink.writes[128], (Write{true, 4, {0}}));
  EXPECT_EQ(sink.writes[129], (Write{false, 762, {0}}));
  RecordingSink good;
  EXPECT_TRUE(ClearTriggers(good));
}

}  // namespace
}  // namespace pelmor::qvcapture
