// The rules of the trigger pages without windows: tabs and use flags, Start/Stop, the packet
// fields and pattern peers, the VBUS bounds, the pre-trigger sizes and what each device shows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "application/winapp/settingsui/PropertyPages.h"
#include "application/winapp/settingsui/trigger/TriggerPageModels.h"
#include "platform/xml/dom.h"

using namespace trigger_ui;

namespace {

// A settings tree with one trigger set (all values at their defaults).
class TriggerSetFixture : public ::testing::Test {
 protected:
  // The ASSERT macros make a parse failure fatal here, and gtest then skips the test body, so no
  // test works on a missing tree.
  void SetUp() override {
    pelmor::xml::ParseResult r;
    doc_ = pelmor::xml::Document::FromString(
        "<USB-Fluxmire><Trigger><Setting name=\"a\"/></Trigger></USB-Fluxmire>", &r);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(CreateTotalSetting(&tree_, doc_));
    ASSERT_EQ(tree_->GetTrigger()->Settings().size(), 1u);
  }
  // Relies on SetUp having checked that exactly one set exists; index 0 is not checked again here.
  TriggerSet& Set() { return *tree_->GetTrigger()->Settings()[0].Get(); }

  // Declared before the tree so that it is destroyed after it: members go in reverse order, and
  // the tree is built over this document.
  pelmor::xml::Document doc_;
  ComPtr<TotalSetting> tree_;
};

// Fills the device entry partly through raw byte offsets: the line count goes in as 16 bits at
// offset 12 of the caps and the feature bits as 32 bits at offset 16. A change to the layout of
// the caps must be followed here, because the compiler cannot notice it.
PortDeviceEntry Device(int lines, std::uint32_t features, bool triggers = true) {
  PortDeviceEntry e;
  e.kind = kPortDeviceKindPlugin;
  e.deviceTypeName = "QV";
  e.caps.triggers = triggers ? 1 : 0;
  auto* raw = reinterpret_cast<BYTE*>(&e.caps);
  const auto n = static_cast<std::uint16_t>(lines);
  // memcpy avoids an unaligned or wrongly typed write through the byte pointer.
  std::memcpy(raw + 12, &n, 2);
  std::memcpy(raw + 16, &features, 4);
  return e;
}

// ---- tabs and use flags ----

using TabsModel = TriggerSetFixture;

TEST_F(TabsModel, NewSetOpensWithPacketPressedAndSavesIt) {
  ConditionTabModel tabs(true);
  // The set has no use flag written yet, so this exercises the fallback to the packet tab. The
  // save then has to turn that fallback into a stored flag.
  LoadTabs(tabs, Set());
  EXPECT_EQ(tabs.SelectedKind(), kPacket);
  EXPECT_TRUE(tabs.Pressed(kPacket));
  ASSERT_TRUE(SaveTabs(tabs, Set()));
  EXPECT_EQ(Set().GetInt(TriggerSet::UsePacketTrigger), 1);
  EXPECT_EQ(Set().GetInt(TriggerSet::UseVBusTrigger), 0);
}

// Two flags are set so that the order of the tabs decides: bus state comes before VBUS and is
// selected. Click returns whether the selection changed, not whether a flag did, which is why the
// Ctrl click returns false although it presses packet.
TEST_F(TabsModel, FirstUsedKindIsSelectedAndCtrlClickTogglesWithoutSelecting) {
  Set().SetInt(TriggerSet::UseBusStateTrigger, 1);
  Set().SetInt(TriggerSet::UseVBusTrigger, 1);
  ConditionTabModel tabs(true);
  LoadTabs(tabs, Set());
  EXPECT_EQ(tabs.SelectedKind(), kBusState);
  EXPECT_FALSE(tabs.Pressed(kPacket));
  EXPECT_FALSE(tabs.Click(0, true));  // press packet
  EXPECT_TRUE(tabs.Pressed(kPacket));
  EXPECT_EQ(tabs.SelectedKind(), kBusState);
  EXPECT_TRUE(tabs.Click(4, false));
  EXPECT_EQ(tabs.SelectedKind(), kVbus);
  EXPECT_FALSE(tabs.Click(4, false));  // already selected
}

TEST_F(TabsModel, ReleasingTheLastKindFailsTheSaveAndWritesNothing) {
  ConditionTabModel tabs(true);
  LoadTabs(tabs, Set());
  tabs.Click(0, true);  // release packet
  // Written behind the model's back, after the load. The model now has nothing pressed, so a save
  // that wrote before checking would turn this 1 into 0 and be noticed.
  Set().SetInt(TriggerSet::UsePacketTrigger, 1);
  EXPECT_FALSE(SaveTabs(tabs, Set()));
  EXPECT_EQ(Set().GetInt(TriggerSet::UsePacketTrigger), 1);
}

// Hiding the external tab moves VBUS from position 4 to position 3, so positions and kinds must
// not be mixed up. The stored external flag has no tab to stand for it: it is passed over when the
// selection is chosen and cleared by the save.
TEST_F(TabsModel, WithoutTheExternalTabVbusKeepsItsKindAndFlag) {
  Set().SetInt(TriggerSet::UseExternalTrigger, 1);
  Set().SetInt(TriggerSet::UseVBusTrigger, 1);
  ConditionTabModel tabs(false);
  ASSERT_EQ(tabs.Count(), 4);
  EXPECT_EQ(tabs.KindAt(3), kVbus);
  EXPECT_EQ(tabs.PositionOf(kExternal), -1);
  LoadTabs(tabs, Set());
  EXPECT_EQ(tabs.SelectedKind(), kVbus);
  ASSERT_TRUE(SaveTabs(tabs, Set()));
  EXPECT_EQ(Set().GetInt(TriggerSet::UseVBusTrigger), 1);
  EXPECT_EQ(Set().GetInt(TriggerSet::UseExternalTrigger), 0);
  tabs.Click(3, true);  // release VBUS at position 3
  // Between these two clicks no kind is pressed. That is allowed while editing; the rule that one
  // kind must remain is applied by SaveTabs.
  tabs.Click(0, true);  // press packet
  ASSERT_TRUE(SaveTabs(tabs, Set()));
  EXPECT_EQ(Set().GetInt(TriggerSet::UseVBusTrigger), 0);
  EXPECT_EQ(Set().GetInt(TriggerSet::UsePacketTrigger), 1);
}

TEST(StartStop, TheBoxJustCheckedWins) {
  // startClicked matters when both boxes are checked: {true, true} becomes start alone or stop
  // alone depending on it. With one box checked the pair comes back unchanged.
  struct Row {
    bool start, stop, startClicked, wantStart, wantStop;
  } rows[] = {{true, true, true, true, false}, {true, true, false, false, true}, {true, false, true, true, false},
              {false, true, true, false, true}};
  for (const Row& r : rows) {
    bool start = r.start, stop = r.stop;
    ResolveStartStop(&start, &stop, r.startClicked);
    EXPECT_EQ(start, r.wantStart);
    EXPECT_EQ(stop, r.wantStop);
  }
}

// ---- packet fields and pattern ----

TEST(PacketFields, TrimmedUnsignedWithinTheRange) {
  // max is inclusive: 15 passes with a limit of 15 and 16 does not. A number too long for 32 bits
  // must still report OutOfRange instead of wrapping, and a minus sign makes the text no number at
  // all.
  struct Row {
    const char* text;
    unsigned max;
    FieldResult result;
    unsigned value;
  } rows[] = {
      {" 5 ", 15, FieldResult::Value, 5}, {"15", 15, FieldResult::Value, 15}, {"16", 15, FieldResult::OutOfRange, 0},
      {"128", 127, FieldResult::OutOfRange, 0}, {"127", 127, FieldResult::Value, 127}, {"  ", 127, FieldResult::Empty, 0},
      {"-1", 127, FieldResult::NotNumber, 0}, {"5x", 15, FieldResult::NotNumber, 0},
      {"99999999999", 127, FieldResult::OutOfRange, 0},
  };
  for (const Row& r : rows) {
    unsigned v = 0;
    EXPECT_EQ(ParseNumberField(r.text, r.max, &v), r.result) << r.text;
    // The output is compared for accepted text alone; the value column of the other rows is just a
    // filler.
    if (r.result == FieldResult::Value) {
      EXPECT_EQ(v, r.value) << r.text;
    }
  }
}

// Keeps the arguments of each call as a row of ints, so that a whole history can be compared with
// one literal. The source argument is ignored because the pattern, not the peer, has to leave the
// source out.
struct RecordingPeer : search::ui::IDataMaskChangeNotify {
  bool OnByteChanged(int position, BYTE value, BYTE mask, IDataMaskChangeNotify*) override {
    changes.push_back({position, value, mask});
    return true;
  }
  bool OnBytesRemoved(int start, int count, IDataMaskChangeNotify*) override {
    removals.push_back({start, count});
    return true;
  }
  std::vector<std::vector<int>> changes, removals;
};

TEST(TriggerPatternPeers, LengthGrowsShrinksAndChangesSkipTheirSource) {
  TriggerPattern p;
  RecordingPeer a, b;
  p.AddPeer(&a);
  p.AddPeer(&b);
  p.record.length = 3;
  // Lies beyond the current length of 3 on purpose: growing the pattern must uncover this byte,
  // not clear it.
  p.record.values[5] = 0x55;
  // Writing position 9 stretches the length to 9 + 1 = 10. Peer a is passed as the source, so b
  // alone hears of the change.
  EXPECT_TRUE(p.OnByteChanged(9, 0xAB, 0xF0, &a));
  EXPECT_EQ(p.record.length, 10u);
  EXPECT_EQ(p.record.values[5], 0x55);  // bytes between are kept
  EXPECT_TRUE(a.changes.empty());
  EXPECT_EQ(b.changes, (std::vector<std::vector<int>>{{9, 0xAB, 0xF0}}));

  // The removed range ends at 2 + 3 = 5, short of the length 10, so the length stays and the later
  // bytes are not moved down.
  EXPECT_TRUE(p.OnBytesRemoved(2, 3, &b));  // not the tail: zeroes 2 to 4
  EXPECT_EQ(p.record.length, 10u);
  EXPECT_EQ(p.record.values[5], 0x55);
  EXPECT_EQ(a.removals, (std::vector<std::vector<int>>{{2, 3}}));
  EXPECT_TRUE(b.removals.empty());
  // Here 2 + 8 = 10 reaches the end, so the length drops to the start of the range, and the bytes
  // cut off are zeroed as well.
  EXPECT_TRUE(p.OnBytesRemoved(2, 8, nullptr));  // the tail
  EXPECT_EQ(p.record.length, 2u);
  EXPECT_EQ(p.record.values[5], 0);
  EXPECT_EQ(p.record.values[9], 0);
}

TEST(TriggerPatternPeers, OutOfBufferIndexesAreRefusedOrClamped) {
  TriggerPattern p;
  // 64 is the first index past the buffer. A refused change must also leave the length alone,
  // which is checked below.
  EXPECT_FALSE(p.OnByteChanged(64, 1, 1, nullptr));
  EXPECT_FALSE(p.OnByteChanged(-1, 1, 1, nullptr));
  EXPECT_EQ(p.record.length, 0u);
  p.record.length = 64;
  std::memset(p.record.values, 0x11, 64);
  // The count runs far past the buffer. It is cut to the four bytes 60 to 63, which makes this a
  // removal of the tail and gives length 60.
  EXPECT_TRUE(p.OnBytesRemoved(60, 1000, nullptr));
  EXPECT_EQ(p.record.length, 60u);
  EXPECT_EQ(p.record.values[59], 0x11);
  EXPECT_EQ(p.record.values[63], 0);
}

TEST_F(TriggerSetFixture, PatternLoadClampsTheLengthAndKeepsEveryByte) {
  BYTE bytes[64];
  // Starts at 1 so that no byte is zero: a byte lost on the way shows up as 0 instead of passing
  // for a stored value.
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<BYTE>(i + 1);
  Set().SetBinary(TriggerSet::DataPattern, bytes, 64);
  Set().SetUInt(TriggerSet::DataTriggerLength, 500);
  TriggerPattern p;
  p.Load(Set());
  EXPECT_EQ(p.record.length, 64u);
  EXPECT_EQ(p.record.values[40], 41);  // beyond the editor's eight bytes
  // The length shrinks but the bytes are untouched, so the save has to write the full 64 bytes and
  // not just the first two.
  p.record.length = 2;
  p.Save(Set());
  BYTE back[64] = {};
  Set().GetBinary(TriggerSet::DataPattern, back, 64);
  EXPECT_EQ(back[40], 41);
  EXPECT_EQ(Set().GetUInt(TriggerSet::DataTriggerLength), 2u);
}

// ---- VBUS typing ----

TEST(VbusTyping, CharactersAreCheckedAgainstFormAndRange) {
  // text and the selection describe the edit before the key, and result is the whole text after
  // it. An equal selStart and selEnd is a plain caret; otherwise the key replaces the range, so
  // '7' over all of "12" gives "7".
  struct Row {
    const ValueMapping* m;
    const char* text;
    int selStart, selEnd;
    char c;
    const char* result;  // nullptr: refused
  } rows[] = {
      {&kVoltageMapping, "8.000", 5, 5, '1', nullptr},   // a fourth decimal
      {&kVoltageMapping, "8.", 2, 2, '5', nullptr},      // 8.5 is out of range
      {&kVoltageMapping, "", 0, 0, '-', nullptr},        // no sign for volts
      {&kVoltageMapping, "1.23", 4, 4, '4', "1.234"},
      {&kVoltageMapping, "12", 0, 2, '7', "7"},          // replaces the selection
      {&kVoltageMapping, "4.5", 3, 3, '\b', "4."},
      {&kVoltageMapping, "4.5", 0, 0, '\b', "4.5"},      // nothing before the caret
      {&kVoltageMapping, "4.5", 1, 3, '\b', "4"},        // removes only the selection
      {&kVoltageMapping, "4", 1, 1, 'x', nullptr},
      {&kCurrentMapping, "", 0, 0, '-', "-"},
      {&kCurrentMapping, "-", 1, 1, '9', "-9"},
      {&kCurrentMapping, "-99", 3, 3, '1', nullptr},     // -991 mA
      {&kCurrentMapping, "12", 2, 2, '.', nullptr},      // no decimals for mA
      {&kCurrentMapping, "-1", 1, 1, '+', nullptr},      // two signs
  };
  for (const Row& r : rows) {
    // An empty optional means the key is refused. The fallback text below lets a wrong refusal
    // print as a readable mismatch instead of reading an empty optional.
    const auto got = CheckBoundChar(*r.m, r.text, r.selStart, r.selEnd, r.c);
    if (r.result)
      EXPECT_EQ(got.value_or("<refused>"), r.result) << r.text << " + " << r.c;
    else
      EXPECT_FALSE(got.has_value()) << r.text << " + " << r.c;
  }
}

TEST(VbusTyping, FocusLossShowsTheValueThePositionHolds) {
  // The text snaps to the slider's grid. With 8 V spread over positions 0 to 1023, 1.234 V is
  // 157.8 steps; position 158 stands for 1.2356 V, shown as 1.236.
  EXPECT_EQ(NormaliseBoundText(kVoltageMapping, "1.234"), "1.236");
  EXPECT_EQ(NormaliseBoundText(kVoltageMapping, " 8 "), "8.000");
  // Blank means that the bound is off, so it has to stay blank and not turn into zero.
  EXPECT_EQ(NormaliseBoundText(kVoltageMapping, "  "), "");
  EXPECT_EQ(NormaliseBoundText(kCurrentMapping, "13"), "+13");
  // 0 mA lies between positions 511 and 512; the nearer grid value is +0.97 mA.
  EXPECT_EQ(NormaliseBoundText(kCurrentMapping, "-"), "+1");
}

// ---- VBUS bounds ----

class VbusBounds : public TriggerSetFixture {
 protected:
  // The base goes first because the tests load the model from the set it creates. The callbacks
  // capture this, which is sound as the model is a member of the same fixture and lives no longer
  // than the counters.
  void SetUp() override {
    TriggerSetFixture::SetUp();
    model.permission = [this] {
      ++checks;
      return allow;
    };
    model.notify = [this] { ++notices; };
  }
  VbusBoundsModel model;
  bool allow = true;
  int checks = 0, notices = 0;
};

TEST_F(VbusBounds, OneDragMakesOneCheckAndOneNotice) {
  model.Load(Set());
  const int g = 0;
  // The first number is the stage of the drag: 1 begins it, 2 moves, 3 ends it. The third is the
  // position of the lower thumb.
  model.SliderNotify(g, {1, 1, 0, 0, 1023});
  // Sends the positions 10, 110 and so on up to 510; the separate call after the loop brings the
  // thumb to 512. Position 512 is 512 * 8 / 1023 = 4.0039 V, hence the text 4.004.
  for (int pos = 10; pos <= 512; pos += 100) model.SliderNotify(g, {2, 1, pos, 0, 1023});
  model.SliderNotify(g, {2, 1, 512, 0, 1023});
  EXPECT_EQ(model.Text(VbusBoundsModel::kVoltLow), "4.004");  // the edit follows the drag
  // Permission is asked at the end of the drag, not on each move; otherwise one drag could ask the
  // user many times.
  EXPECT_EQ(checks, 0);
  model.SliderNotify(g, {3, 1, 512, 0, 1023});
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(model.Pending(), 0u);
  EXPECT_EQ(model.Slider(0).Lower().pos, 512);
  EXPECT_TRUE(model.Slider(0).Lower().enabled);
  EXPECT_FALSE(model.Dragging(0));
  model.Save(Set());
  EXPECT_EQ(Set().GetInt(TriggerSet::UseVoltageRangeMin), 1);
  // The tight tolerance shows that the three-decimal value from the edit is stored, not the
  // unrounded 4.0039 of the position.
  EXPECT_NEAR(Set().GetDouble(TriggerSet::VoltageRangeMin), 4.004, 1e-9);
  EXPECT_EQ(Set().GetInt(TriggerSet::UseVoltageRangeMax), 0);
}

// A refused change (no capture of VBUS with the traffic) turns every VBUS bound off, whichever
// way it was made: typed, stepped by a spin or dragged.
TEST_F(VbusBounds, RefusalTurnsEveryBoundOff) {
  struct Case {
    const char* what;
    // Takes the model as an argument so that the table's lambdas need no capture of the fixture.
    std::function<void(VbusBoundsModel&)> change;
  };
  const Case cases[] = {
      {"typed", [](VbusBoundsModel& m) {
         // Typing alone asks nothing; Commit raises the question and returns false when the answer
         // is no.
         m.EditChanged(VbusBoundsModel::kCurLow, "1");
         EXPECT_FALSE(m.Commit());
       }},
      {"spin", [](VbusBoundsModel& m) {
         m.SpinTo(VbusBoundsModel::kVoltHigh, 700);
       }},
      {"drag", [](VbusBoundsModel& m) {
         // Runs a complete drag, since the question comes with code 3.
         for (int code : {1, 2, 3}) m.SliderNotify(0, {code, 1, 700, 1, 1023});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written again for each case because the save at the end of the previous case has cleared all
    // four use flags.
    Set().SetInt(TriggerSet::UseVoltageRangeMin, 1);
    Set().SetDouble(TriggerSet::VoltageRangeMin, 8.0);
    Set().SetInt(TriggerSet::UseVoltageRangeMax, 1);
    Set().SetDouble(TriggerSet::VoltageRangeMax, 1.251);
    Set().SetInt(TriggerSet::UseCurrentRangeMax, 1);
    Set().SetDouble(TriggerSet::CurrentRangeMax, 500);
    model.Load(Set());
    // Proves that the bounds were really loaded. Without it the checks for empty texts further
    // down could pass on a model that was empty from the start.
    ASSERT_EQ(model.Text(VbusBoundsModel::kVoltLow), "8.000");
    allow = false;
    checks = notices = 0;
    c.change(model);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(notices, 0);
    // Covers the current bounds too, although two of the three cases change a voltage: one refusal
    // switches off both groups.
    for (int b = 0; b < VbusBoundsModel::kBoundCount; ++b) EXPECT_EQ(model.Text(b), "") << b;
    for (int g = 0; g < 2; ++g) {
      EXPECT_FALSE(model.Slider(g).Lower().enabled) << g;
      EXPECT_FALSE(model.Slider(g).Upper().enabled) << g;
    }
    EXPECT_EQ(model.Pending(), 0u);
    EXPECT_FALSE(model.HasTyped());
    model.Save(Set());
    for (std::size_t use : {TriggerSet::UseVoltageRangeMin, TriggerSet::UseVoltageRangeMax,
                            TriggerSet::UseCurrentRangeMin, TriggerSet::UseCurrentRangeMax})
      EXPECT_EQ(Set().GetInt(use), 0) << use;
    // Lets the next case load its bounds with permission granted; the refusal is switched on again
    // after that load.
    allow = true;
  }
}

TEST_F(VbusBounds, TypedValueIsAskedForOnceWhenCompleteAndKeepsEveryKey) {
  model.Load(Set());
  // Feeds the text as it stands after each key. The half-typed "5." has to survive as it is,
  // because normalising it at this point would disturb the user's typing.
  for (const char* text : {"5", "5.", "5.5"}) {
    model.EditChanged(VbusBoundsModel::kVoltHigh, text);
    EXPECT_EQ(checks, 0) << text;
    EXPECT_EQ(notices, 0) << text;
    EXPECT_EQ(model.Text(VbusBoundsModel::kVoltHigh), text);
  }
  EXPECT_TRUE(model.HasTyped());
  EXPECT_EQ(model.Slider(0).Upper().pos, kVoltageMapping.Position(5.5));  // the thumb follows at once
  EXPECT_TRUE(model.Commit());
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(notices, 1);
  EXPECT_FALSE(model.HasTyped());
  EXPECT_TRUE(model.Commit());  // nothing typed since: nothing asked
  EXPECT_EQ(checks, 1);
  model.Save(Set());
  EXPECT_EQ(Set().GetInt(TriggerSet::UseVoltageRangeMax), 1);
  // The typed value is stored exactly. The nearest position, 703, stands for about 5.498 V, so
  // reading the value back from the thumb would change what the user entered.
  EXPECT_DOUBLE_EQ(Set().GetDouble(TriggerSet::VoltageRangeMax), 5.5);
}

TEST_F(VbusBounds, SpinAndEditKeepTheThumbAndLabelInStep) {
  model.Load(Set());
  // SpinTo takes a slider position, not a value in mA. It counts as a finished change, so its
  // notice comes at once and no Commit is needed.
  model.SpinTo(VbusBoundsModel::kCurLow, 518);
  EXPECT_EQ(model.Text(VbusBoundsModel::kCurLow), "+13");
  EXPECT_EQ(model.Slider(1).Lower().pos, 518);
  EXPECT_EQ(notices, 1);
  model.EditChanged(VbusBoundsModel::kVoltLow, "6");
  model.EditChanged(VbusBoundsModel::kVoltHigh, "2");
  EXPECT_TRUE(model.Inverted(0));  // upper thumb below the lower one
  EXPECT_FALSE(model.Inverted(1));
  // Clearing the text turns the upper bound off, and a pair with one bound off cannot be inverted.
  model.EditChanged(VbusBoundsModel::kVoltHigh, "");
  EXPECT_FALSE(model.Slider(0).Upper().enabled);
  EXPECT_FALSE(model.Inverted(0));
}

// Both ends are covered: 12 V lies above the voltage range and lands on the last position, 1023,
// while -5000 mA lies below the current range and lands on 0.
TEST_F(VbusBounds, StoredBoundsOutsideTheMappingLoadClamped) {
  Set().SetInt(TriggerSet::UseVoltageRangeMax, 1);
  Set().SetDouble(TriggerSet::VoltageRangeMax, 12.0);
  Set().SetInt(TriggerSet::UseCurrentRangeMin, 1);
  Set().SetDouble(TriggerSet::CurrentRangeMin, -5000.0);
  model.Load(Set());
  EXPECT_EQ(model.Slider(0).Upper().pos, 1023);
  EXPECT_EQ(model.SpinPos(VbusBoundsModel::kCurLow), 0);
  EXPECT_EQ(model.Slider(1).Lower().pos, 0);
}

// ---- pre-trigger ----

TEST(Pretrigger, StoredSizesAndOfferedEntries) {
  EXPECT_EQ(PretriggerPosition(2), 6);
  EXPECT_EQ(PretriggerPosition(127), 0);
  EXPECT_EQ(PretriggerPosition(3), 6);      // not in the table
  // 0x140 has the low byte 0x40, which is 64, and that is entry 1 of the table.
  EXPECT_EQ(PretriggerPosition(0x140), 1);  // the low byte counts
  EXPECT_EQ(PosttriggerPosition(0), 0);
  EXPECT_EQ(PosttriggerPosition(128), 7);
  // An unknown size falls back to entry 0 here, whereas the pre-trigger lookup above falls back to
  // its last entry, 6.
  EXPECT_EQ(PosttriggerPosition(5), 0);
  EXPECT_EQ(OfferedPretriggerIndexes(0xFE000000u), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  // The mask is read from the top bit down: 0xA0000000 has bits 31 and 29 set, which are entries 0
  // and 2.
  EXPECT_EQ(OfferedPretriggerIndexes(0xA0000000u), (std::vector<int>{0, 2}));
  EXPECT_TRUE(OfferedPretriggerIndexes(0).empty());
}

// ---- what each device shows ----

TEST(ControlStates, PerCapabilityTable) {
  PortDeviceEntry fullSpeed = Device(0, 0, false);
  PortDeviceEntry fourLines = Device(4, 0x7);
  fourLines.caps.optionBits = 0x04;
  // The same mask as in the pre-trigger test, where it offers all seven entries. It is copied to
  // offset 20 of the caps, right behind the feature bits.
  std::uint32_t mask = 0xFE000000u;
  std::memcpy(reinterpret_cast<BYTE*>(&fourLines.caps) + 20, &mask, 4);
  PortDeviceEntry vbus = Device(4, 0x3);
  vbus.caps.vbusCapture = 1;
  reinterpret_cast<BYTE*>(&vbus.caps)[10] = 1;
  // Copied after vbus is complete, so that the two entries differ in mixedVbus alone.
  PortDeviceEntry vbusMixed = vbus;
  vbusMixed.caps.mixedVbus = 1;
  // More lines than the page can show: the table expects both line counts to be cut from 12 to 8.
  PortDeviceEntry manyLines = Device(12, 0);

  struct Row {
    const char* name;
    const PortDeviceEntry* entry;
    int edition;
    // Decides the VBUS page for a device without mixedVbus: the page is enabled when the question
    // may be asked and disabled when it may not.
    bool askMixed;
    // page, external tab, outputs shown, outputs enabled, start, hs tokens, bit stuffing,
    // external lines, vbus, sizes, post, output lines, 286
    TriggerControlStates want;
  } rows[] = {
      {"no port", nullptr, 0, true, {false, true, true, false, false, false, false, 0, false, false, false, 0, false}},
      {"full speed, no triggers", &fullSpeed, 0, true,
       {false, false, false, false, false, false, false, 0, false, false, false, 0, false}},
      {"four lines", &fourLines, 0, true, {true, true, true, true, true, true, true, 4, false, true, true, 4, true}},
      {"four lines, edition 2", &fourLines, 2, true,
       {true, false, false, true, true, true, true, 4, false, true, true, 0, false}},
      {"vbus, no mixed", &vbus, 0, true, {true, true, true, true, true, false, true, 4, true, false, false, 4, true}},
      {"vbus, no mixed, no question", &vbus, 0, false,
       {true, true, true, true, true, false, true, 4, false, false, false, 4, true}},
      {"vbus with mixed", &vbusMixed, 0, true, {true, true, true, true, true, false, true, 4, true, false, false, 4, true}},
      {"twelve lines", &manyLines, 0, true, {true, true, true, true, false, false, false, 8, false, false, false, 8, true}},
  };
  for (const Row& r : rows) {
    // A null entry is a valid input meaning no port: the page is disabled, yet the external tab
    // and the outputs are still shown. The members are compared one at a time so that a failure
    // names both the control and the row.
    const TriggerControlStates s = ControlStatesFor(r.edition, ReadTriggerPortCaps(r.entry), r.askMixed, false);
    const TriggerControlStates& w = r.want;
    EXPECT_EQ(s.pageEnabled, w.pageEnabled) << r.name;
    EXPECT_EQ(s.externalTab, w.externalTab) << r.name;
    EXPECT_EQ(s.outputsShown, w.outputsShown) << r.name;
    EXPECT_EQ(s.outputsEnabled, w.outputsEnabled) << r.name;
    EXPECT_EQ(s.startEnabled, w.startEnabled) << r.name;
    EXPECT_EQ(s.highSpeedTokens, w.highSpeedTokens) << r.name;
    EXPECT_EQ(s.bitStuffing, w.bitStuffing) << r.name;
    EXPECT_EQ(s.externalLines, w.externalLines) << r.name;
    EXPECT_EQ(s.vbusEnabled, w.vbusEnabled) << r.name;
    EXPECT_EQ(s.pretriggerSizes, w.pretriggerSizes) << r.name;
    EXPECT_EQ(s.posttrigger, w.posttrigger) << r.name;
    EXPECT_EQ(s.outputLines, w.outputLines) << r.name;
    EXPECT_EQ(s.initLevelsButton, w.initLevelsButton) << r.name;
  }
}

}  // namespace
