#include "application/winapp/foundation/SinkList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Listener {
  virtual ~Listener() = default;
  virtual void Heard(int event) = 0;
};

// Unhooks itself, another listener or every listener from inside its call.
struct Unhooking final : Listener {
  SinkList<Listener>* list = nullptr;
  Listener* target = nullptr;  // null: every listener
  std::vector<int> heard;
  void Heard(int event) override {
    heard.push_back(event);
    if (target) list->Remove(target);
    else list->Clear();
  }
};

struct Recording final : Listener {
  std::vector<int> heard;
  void Heard(int event) override { heard.push_back(event); }
};

// A sink that unhooks sinks from inside its own call returns at once (its own call is not waited
// for) and nothing unhooked hears the events that follow, nor the rest of the event under way.
TEST(SinkList, ASinkUnhookingFromInsideItsCallReturnsAndUnhookedSinksHearNoMore) {
  enum Target { kItself, kLater, kEvery };
  const struct {
    Target target;
    std::vector<int> first, later;  // what each heard of events 1 and 2
  } cases[] = {
      {kItself, {1}, {1, 2}},
      {kLater, {1, 2}, {}},
      {kEvery, {1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    SinkList<Listener> list;
    Unhooking first;
    Recording later;
    first.list = &list;
    first.target = c.target == kItself ? static_cast<Listener*>(&first) : c.target == kLater ? &later : nullptr;
    ASSERT_TRUE(list.Add(&first));
    ASSERT_TRUE(list.Add(&later));
    for (int event : {1, 2}) list.ForEach([&](Listener* l) { l->Heard(event); });
    EXPECT_EQ(first.heard, c.first);
    EXPECT_EQ(later.heard, c.later);
    EXPECT_EQ(list.Empty(), c.target == kEvery);
  }
}

}  // namespace
