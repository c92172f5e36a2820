#include "application/winapp/logview/LogViewJumps.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "host/res/HostModule.h"
#include "platform/com/comptr.h"
#include "platform/ui/resources.h"

namespace {

// Events with their codes; event i is item 2i + 1, the other items are transactions.
class Events : public EventSource {
 public:
  explicit Events(std::vector<std::uint16_t> codes) : codes_(std::move(codes)) {}
  std::uint32_t EventCount() override { return static_cast<std::uint32_t>(codes_.size()); }
  bool EventCode(std::uint32_t e, std::uint16_t* code) override {
    if (e >= codes_.size()) return false;
    *code = codes_[e];
    return true;
  }
  std::uint32_t ItemCount() override { return EventCount() * 2 + 1; }
  bool ItemEvent(std::uint32_t item, std::int64_t* event) override {
    if (item >= ItemCount()) return false;
    ++itemReads;
    *event = item % 2 ? std::int64_t{item / 2} : -1;
    return true;
  }
  int itemReads = 0;

 private:
  std::vector<std::uint16_t> codes_;
};

std::vector<std::uint16_t> CodesWith(std::size_t n, std::map<std::size_t, std::uint16_t> at) {
  std::vector<std::uint16_t> codes(n, 192);
  for (auto [i, c] : at) codes[i] = c;
  return codes;
}

TEST(EventJumps, TriggersInOrderThenWrap) {
  Events events(CodesWith(12, {{5, kEventCodeTrigger}, {9, kEventCodeExternalTrigger}}));
  EventItemCache cache(events);
  std::int64_t last = -1;
  const std::uint32_t expected[] = {10, 18, 10};  // the items before events 5 and 9
  for (std::uint32_t shown : expected) {
    TriggerJump jump;
    ASSERT_TRUE(FindNextTrigger(events, cache, last, &jump));
    EXPECT_EQ(jump.shownItem, shown);
    EXPECT_EQ(jump.item, shown + 1);
    last = jump.shownItem;
  }
  Events none(CodesWith(12, {}));
  EventItemCache noCache(none);
  TriggerJump jump;
  EXPECT_FALSE(FindNextTrigger(none, noCache, 10, &jump));
}

TEST(EventJumps, VbusAroundAnEventWraps) {
  Events events(CodesWith(10, {{0, kEventCodeVbus}, {4, kEventCodeVbus}, {7, kEventCodeVbus}}));
  struct Case {
    std::uint32_t from;
    bool next;
    std::int64_t found;
  };
  const Case cases[] = {{0, true, 4}, {4, true, 7}, {7, true, 0}, {0, false, 7}, {4, false, 0}, {5, false, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << (c.next ? " next" : " previous"));
    EXPECT_EQ(FindVbusEventAround(events, c.from, c.next), c.found);
  }
  Events none(CodesWith(5, {}));
  EXPECT_EQ(FindVbusEventAround(none, 2, true), -1);
  EXPECT_EQ(FindVbusEventAround(none, 2, false), -1);
}

TEST(EventJumps, VbusNearARowByBinarySearch) {
  Events events(CodesWith(10, {{2, kEventCodeVbus}, {6, kEventCodeVbus}}));
  struct Case {
    std::uint32_t item;
    bool next;
    std::int64_t found;
  };
  // Event e is item 2e + 1: item 8 lies between events 3 and 4.
  const Case cases[] = {{8, true, 6}, {8, false, 2}, {0, true, 2}, {0, false, 6}, {30, true, 2}, {30, false, 6},
                        {12, true, 6}, {14, false, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.item << (c.next ? " next" : " previous"));
    EventItemCache cache(events);
    EXPECT_EQ(FindVbusEventNearItem(events, cache, c.item, c.next), c.found);
  }
}

TEST(EventJumps, CacheLooksBetweenKnownNeighbours) {
  std::vector<std::uint16_t> codes(2000, 192);
  Events events(codes);
  EventItemCache cache(events);
  EXPECT_EQ(cache.ItemOf(1000), 2001);
  EXPECT_EQ(cache.ItemOf(1999), 3999);
  events.itemReads = 0;
  EXPECT_EQ(cache.ItemOf(1001), 2003);  // next to a known event: a few reads, not a scan
  EXPECT_LT(events.itemReads, 10);
  events.itemReads = 0;
  EXPECT_EQ(cache.ItemOf(1000), 2001);  // known: no reads at all
  EXPECT_EQ(events.itemReads, 0);
  EXPECT_EQ(cache.ItemOf(2500), -1);    // beyond the events
}

TEST(TriggerComment, PacketConditionAndFlags) {
  pelmor::ui::SetResourceModule(GetHostModule()->resources);
  TriggerSettingRecord record{};
  TriggerConditionSlot& s = record.slots[2];
  s.inUse = 1;
  s.UsePacketTrigger = 1;
  s.SpecifyAddr = 1;
  s.SpecificAddr = 3;
  s.SpecifyEndp = 1;
  s.SpecificEndp = 1;
  s.TokenType = 2;
  s.HsType = 2;
  const std::string packet = pelmor::ui::LoadResourceString(62868);
  ASSERT_FALSE(packet.empty());
  EXPECT_EQ(FormatTriggerComment(&record, 2), packet + "\n / ADDR = 3 / ENDP = 1 / IN / NAK");
  s.UseExternalTrigger = 1;
  EXPECT_EQ(FormatTriggerComment(&record, 2),
            packet + "\n / ADDR = 3 / ENDP = 1 / IN / NAK\n" + pelmor::ui::LoadResourceString(62873));
  EXPECT_EQ(FormatTriggerComment(&record, 16), "");
  EXPECT_EQ(FormatTriggerComment(&record, 3), "");  // not in use

  ComPtr<ITriggerSetting> setting;
  ASSERT_TRUE(CreateTriggerSettingContext(&record, &setting));
  ComPtr<IStringEx> text;
  ASSERT_TRUE(TriggerCommentFormatter::Create(setting.Get(), 2, &text));
  EXPECT_EQ(std::string(text->GetString()).substr(0, packet.size()), packet);
  ComPtr<IStringEx> empty;
  EXPECT_FALSE(TriggerCommentFormatter::Create(nullptr, 2, &empty));
  ASSERT_TRUE(empty);
  EXPECT_STREQ(empty->GetString(), "");
}

}  // namespace
