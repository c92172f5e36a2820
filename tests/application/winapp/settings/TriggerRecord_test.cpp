// The trigger setting record built from the trigger sets, its holder, and the line controls.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "application/winapp/settings/CaptureSettings.h"
#include "application/winapp/settings/SettingsFile.h"
#include "application/winapp/settings/TriggerSetting.h"
#include "application/winapp/settings/TriggerType.h"
#include "tests/application/winapp/settings/SettingsTestSupport.h"

using namespace settings_test;
using TriggerSet = TotalSetting::Trigger::Setting;
using CommonSetting = TotalSetting::Trigger::CommonSetting;

namespace {

// Copies the record with an explicit length, so zero bytes inside it do not end the string and
// reserved bytes are compared as well. The holder must not be null.
std::string RecordBytes(ITriggerSetting* t) {
  return std::string(reinterpret_cast<const char*>(t->GetRecord()), sizeof(TriggerSettingRecord));
}

// Offset of the first differing byte, or -1.
long FirstDifference(const std::string& a, const std::string& b) {
  // The scan covers the length both strings share, so neither is read past its end.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  // When one string is a prefix of the other, the answer is the shorter length: "ab" against "abc"
  // gives 2. That is why -1 can stand for equality of both content and size.
  return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

TEST(TriggerRecord, GoldenRecordFromThreeActiveNamesWithTheMiddleOneMissing) {
  LoadedCaptureSettings s = LoadCaptureSettingsFile(FixturePath("trigger-sets.qrx"));
  ASSERT_EQ(s.state, SettingsFileState::Loaded) << s.error;
  ASSERT_TRUE(s.tree);
  const std::string golden = ReadFileBytes(FixturePath("trigger-record.bin"));
  // The size is checked before the bytes, so a fixture of the wrong length is reported as that and
  // not as a difference at some offset. 6888 is the full record size, which the zero-filled record
  // further down confirms.
  ASSERT_EQ(golden.size(), 6888u);

  ComPtr<ITriggerSetting> t;
  ASSERT_TRUE(BuildTriggerSetting(*s.tree->GetTrigger(), {"A", "B", "C"}, &t));
  const std::string got = RecordBytes(t.Get());
  EXPECT_EQ(FirstDifference(got, golden), -1);
  EXPECT_TRUE(HasTriggerCondition(t->GetRecord()));
  EXPECT_TRUE(HasStartTriggerCondition(t->GetRecord()));

  // The same settings always give the same bytes, also through the apply step.
  CurrentCaptureSettings current;
  // The apply step gets the same tree and the same names as the direct build above. Comparing its
  // result with the same golden bytes shows that neither path adds anything of its own to the
  // record.
  ASSERT_TRUE(ApplyCaptureSettings(*s.tree, ActiveSettingNames{"", {"A", "B", "C"}}, &current));
  ASSERT_TRUE(current.trigger);
  EXPECT_EQ(FirstDifference(RecordBytes(current.trigger.Get()), golden), -1);
}

// The sets that the settings program run makes in the dialog (elements it saves as zero left
// out), added to the fixture it starts from: the record that the unit gets after that OK.
TEST(TriggerRecord, GoldenRecordOfTheSetsMadeInTheSettingsDialog) {
  std::string xml = ReadFileBytes(FixturePath("trigger-pages.qrx"));
  // The new sets go in right before this element, which makes them its siblings. The position must
  // be checked first, because insert throws when given npos.
  const std::size_t common = xml.find("<CommonSetting>");
  ASSERT_NE(common, std::string::npos);
  // Each pattern is 4 digits plus 124 zeros, which makes 128 digits or 64 pairs. A change to the
  // leading digits must keep that total.
  xml.insert(common,
             std::string("<Setting name=\"Trigger 1\"><UsePacketTrigger>1</UsePacketTrigger><SpecifyAddr>1</SpecifyAddr>"
             "<SpecificAddr>5</SpecificAddr><TokenType>2</TokenType><HsType>1</HsType><UseDataTrigger>1</UseDataTrigger>"
             "<DataTriggerLength>2</DataTriggerLength><DataPattern>0100") + std::string(124, '0') +
             "</DataPattern><MaskPattern>FFF0" + std::string(124, '0') + "</MaskPattern>"
             "<StartOnTrigger>1</StartOnTrigger></Setting>"
             "<Setting name=\"Trigger 2\"><UseVBusTrigger>1</UseVBusTrigger><UseVoltageRangeMin>1</UseVoltageRangeMin>"
             "<VoltageRangeMin>4.497000</VoltageRangeMin><UseVoltageRangeMax>1</UseVoltageRangeMax>"
             "<VoltageRangeMax>5.247000</VoltageRangeMax></Setting>");
  Bound b = BindText(xml);
  ASSERT_TRUE(b.tree);
  const std::string golden = ReadFileBytes(FixturePath("trigger-pages-record.bin"));
  ASSERT_EQ(golden.size(), 6888u);
  ComPtr<ITriggerSetting> t;
  ASSERT_TRUE(BuildTriggerSetting(*b.tree->GetTrigger(), {"Trigger 1", "Trigger 2"}, &t));
  EXPECT_EQ(FirstDifference(RecordBytes(t.Get()), golden), -1);
}

// Each set carries its own address, 100 for S0 up to 116 for S16. A slot's address therefore tells
// which set filled it, and the loop below proves that slots follow the order of the name list.
TEST(TriggerRecord, SeventeenActiveNamesUseSixteenSlots) {
  std::string xml = "<USB-Fluxmire><Trigger>";
  std::vector<std::string> names;
  for (int i = 0; i < 17; ++i) {
    names.push_back("S" + std::to_string(i));
    xml += "<Setting name=\"S" + std::to_string(i) + "\"><SpecificAddr>" + std::to_string(100 + i) +
           "</SpecificAddr></Setting>";
  }
  xml += "</Trigger></USB-Fluxmire>";
  Bound b = BindText(xml);
  ComPtr<ITriggerSetting> t;
  ASSERT_TRUE(BuildTriggerSetting(*b.tree->GetTrigger(), names, &t));
  const TriggerSettingRecord* r = t->GetRecord();
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(r->slots[i].inUse, 1) << i;
    EXPECT_EQ(r->slots[i].SpecificAddr, 100 + i) << i;
  }
  // Nothing of the seventeenth set appears anywhere.
  const std::string bytes = RecordBytes(t.Get());
  // 116 is 100 + 16, the address given to the seventeenth set. The two-byte type matters because
  // the value is compared as raw memory.
  const std::uint16_t marker = 116;
  for (std::size_t off = 0; off < 16 * sizeof(TriggerConditionSlot); off += sizeof(TriggerConditionSlot))
    EXPECT_NE(std::memcmp(bytes.data() + off + 44, &marker, 2), 0);
  // Sixteen slots are in use, but none of the sets has StartOnTrigger, so there is no start
  // condition.
  EXPECT_FALSE(HasStartTriggerCondition(r));
}

// An empty text still binds to a tree whose values are the defaults, so the common block is filled
// even though no slot is.
TEST(TriggerRecord, NoActiveNameGivesNoConditionButTheCommonBlock) {
  Bound b = BindText("");
  ComPtr<ITriggerSetting> t;
  ASSERT_TRUE(BuildTriggerSetting(*b.tree->GetTrigger(), {}, &t));
  const TriggerSettingRecord* r = t->GetRecord();
  EXPECT_FALSE(HasTriggerCondition(r));
  EXPECT_EQ(r->common.PretriggerSize, 2);
  EXPECT_EQ(r->common.TriggerOutInitLow[7], 1);
  const std::string bytes = RecordBytes(t.Get());
  // The first byte that is not zero sits at 6784, which is 16 times 424. Everything before it, the
  // whole slot area, must therefore have stayed zero.
  EXPECT_EQ(bytes.find_first_not_of('\0'), 6784u);
}

TEST(TriggerRecord, ConditionTestsReadOnlyTheInUseByteAndStartFlag) {
  ComPtr<ITriggerSetting> t;
  // Without a source record the holder starts with all bytes zero, which the comparison below
  // checks over the full size.
  ASSERT_TRUE(CreateTriggerSettingContext(nullptr, &t));
  TriggerSettingRecord* r = t->GetRecord();
  EXPECT_EQ(RecordBytes(t.Get()), std::string(6888, '\0'));
  // The start flag alone does not count while its slot is not in use.
  r->slots[5].StartOnTrigger = 1;
  EXPECT_FALSE(HasTriggerCondition(r));
  EXPECT_FALSE(HasStartTriggerCondition(r));
  // Slot 9 is now in use but has no start flag, and slot 5 has the flag but is not in use. The two
  // must meet in one slot for a start condition, which happens once slot 5 is marked in use as
  // well.
  r->slots[9].inUse = 1;
  EXPECT_TRUE(HasTriggerCondition(r));
  EXPECT_FALSE(HasStartTriggerCondition(r));
  r->slots[5].inUse = 1;
  EXPECT_TRUE(HasStartTriggerCondition(r));

  // A copy takes every byte, reserved ones included; Init clears only what it names.
  std::memset(r, 0xAB, sizeof *r);
  ComPtr<ITriggerSetting> copy;
  ASSERT_TRUE(CreateTriggerSettingContext(r, &copy));
  EXPECT_EQ(RecordBytes(copy.Get()), std::string(6888, '\xAB'));
  // The fill value shows which bytes Init leaves alone. From 6784 on, 2 bytes are cleared, 2 kept,
  // 96 cleared and 4 kept, which adds up to 6888.
  InitTriggerSettingRecord(copy->GetRecord());
  const std::string cleared = RecordBytes(copy.Get());
  EXPECT_EQ(cleared[0], '\0');
  EXPECT_EQ(cleared[1], '\xAB');
  EXPECT_EQ(cleared[424], '\0');
  EXPECT_EQ(cleared.substr(6784, 2), std::string(2, '\0'));
  EXPECT_EQ(cleared.substr(6786, 2), "\xAB\xAB");
  EXPECT_EQ(cleared.substr(6788, 96), std::string(96, '\0'));
  EXPECT_EQ(cleared.substr(6884, 4), "\xAB\xAB\xAB\xAB");
}

TEST(TriggerRecord, HolderCountIsSafeAcrossThreads) {
  // A raw pointer is used so that the test itself controls each reference. Creation leaves the
  // count at 1.
  ITriggerSetting* t = nullptr;
  ASSERT_TRUE(CreateTriggerSettingContext(nullptr, &t));
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([t] {
      // Each thread makes balanced pairs, so the count must come back to 1 after the join. A lost
      // update in 800000 pairs would leave it wrong or end the object early.
      for (int i = 0; i < 200000; ++i) {
        t->AddRef();
        t->Release();
      }
    });
  for (auto& th : threads) th.join();
  // AddRef raises the count to 2, so the two calls below must return 1 and then 0. After the 0 the
  // pointer must not be used again.
  t->AddRef();
  EXPECT_EQ(t->Release(), 1u);
  EXPECT_EQ(t->Release(), 0u);
}

TEST(TriggerLineControls, WriteThroughAndSharedCache) {
  Bound b = BindText("<USB-Fluxmire><Trigger><CommonSetting><TriggerInEdge4>2</TriggerInEdge4>"
                     "<TriggerOutPulse1>0</TriggerOutPulse1></CommonSetting></Trigger></USB-Fluxmire>");
  CommonSetting* common = b.tree->GetTrigger()->GetCommonSetting();
  ComPtr<ITriggerType> in, out;
  ASSERT_TRUE(CreateTriggerInTypeCtrl(&in, common));
  ASSERT_TRUE(CreateTriggerOutTypeCtrl(&out, common));
  EXPECT_TRUE(in->Get(3));  // a stored 2 counts as set
  EXPECT_TRUE(in->Get(0));  // default 1
  EXPECT_FALSE(out->Get(0));

  ASSERT_TRUE(in->Set(2, false));
  EXPECT_FALSE(in->Get(2));
  // Adding the line number to the first member works because the eight members follow each other
  // in the enum. Inserting one between them would break this arithmetic.
  EXPECT_EQ(common->GetInt(CommonSetting::TriggerInEdge1 + 2), 0);
  ASSERT_TRUE(in->Set(2, true));
  EXPECT_EQ(common->GetInt(CommonSetting::TriggerInEdge1 + 2), 1);
  ASSERT_TRUE(out->Set(7, false));
  EXPECT_EQ(common->GetInt(CommonSetting::TriggerOutPulse1 + 7), 0);
  // Input and output lines are separate settings.
  EXPECT_EQ(common->GetInt(CommonSetting::TriggerInEdge1 + 7), 1);
  EXPECT_EQ(common->GetInt(CommonSetting::TriggerOutInitLow1 + 7), 1);

  // Pages share one control: a change is seen at once; the node is not read again.
  ITriggerType* pageA = in.Get();
  ITriggerType* pageB = in.Get();
  pageA->Set(5, false);
  EXPECT_FALSE(pageB->Get(5));
  common->SetInt(CommonSetting::TriggerInEdge1 + 6, 0);
  EXPECT_TRUE(pageB->Get(6));
}

}  // namespace
