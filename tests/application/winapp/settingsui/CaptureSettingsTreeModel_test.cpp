/*
 * Runs the settings tree model without any window, by loading filter and trigger sets, calling the
 * model as a user action would and comparing the order of names afterwards. The order of calls
 * matters: sets are added first, then EnsurePlaceholders adds the empty entries that turn into
 * real sets on their first change. Items keep their ids when they move, so a test looks an id up
 * once and uses it across several steps. Where the effect on the document matters, a recording
 * hook object lists the model's requests in order; elsewhere the model gets null and works without
 * one.
 */
#include "application/winapp/settingsui/CaptureSettingsTreeModel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Records what the model asked of the document.
struct RecordingHooks : CaptureSettingsTreeHooks {
  // Kept in call order, so a test can check the sequence as well as the presence of a request. It
  // also holds the calls made while the model is being set up, so a test that uses indexes must
  // clear it first.
  std::vector<std::string> calls;
  // Answers true, as the other hooks with a result do, so these tests follow the path where the
  // document accepts each request. The name is not recorded, just the id and the kind.
  bool MakePlaceholder(int id, bool filter, const std::string& name) override {
    calls.push_back("make " + std::to_string(id) + (filter ? " filter" : " trigger"));
    return true;
  }
  bool RenameSet(int id, const std::string& name) override {
    calls.push_back("rename " + std::to_string(id) + " " + name);
    return true;
  }
  bool CommitSet(int id) override {
    calls.push_back("commit " + std::to_string(id));
    return true;
  }
  bool RemoveSet(int id) override {
    calls.push_back("remove " + std::to_string(id));
    return true;
  }
  void DiscardPlaceholder(int id) override { calls.push_back("discard " + std::to_string(id)); }
  void WriteStartStop(int id, bool start, bool stop) override {
    // The two marks are written as digits without a gap, start first: "marks 3 10" means that set
    // 3 has Start and not Stop.
    calls.push_back("marks " + std::to_string(id) + " " + std::to_string(start) + std::to_string(stop));
  }
};

// "name" per item, placeholders as "+" and a checked filter as "name*".
std::vector<std::string> Names(const CaptureSettingsTreeModel& m, SetPlace place) {
  std::vector<std::string> out;
  // A placeholder shows as "+" whatever name it holds, so expected lists do not depend on that
  // name.
  for (const SetItem& i : m.Items(place)) out.push_back(i.placeholder ? "+" : i.name + (i.checked ? "*" : ""));
  return out;
}

std::vector<CaptureSettingsTreeModel::TriggerSetInit> Sets(int n, const char* prefix = "T") {
  std::vector<CaptureSettingsTreeModel::TriggerSetInit> sets;
  // Only the name is given, so the start and stop marks keep their defaults. Tests that need marks
  // set them on the returned list before adding it.
  for (int i = 1; i <= n; ++i) sets.push_back({prefix + std::to_string(i)});
  return sets;
}

// Both ends are included, so Range(1, 16) gives sixteen names. It builds them the same way as
// Sets, which lets one serve as the expected result for the other.
std::vector<std::string> Range(int first, int last, const char* prefix = "T") {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// Looks in one folder, so the caller also states where the set should be at that moment.
int IdOf(const CaptureSettingsTreeModel& m, SetPlace place, const std::string& name) {
  for (const SetItem& i : m.Items(place))
    if (i.name == name) return i.id;
  // A missing name marks the test as failed but lets it run on with id 0, which the model treats
  // as no set.
  ADD_FAILURE() << "no " << name;
  return 0;
}

// Returns 0 when the folder has no placeholder, which one test uses to show that a full active
// folder offers none.
int Placeholder(const CaptureSettingsTreeModel& m, SetPlace place) {
  for (const SetItem& i : m.Items(place))
    if (i.placeholder) return i.id;
  return 0;
}

TEST(CaptureSettingsTreeModel, BuildingPlacesActiveSetsInListOrder) {
  struct Case {
    const char* what;
    int sets;
    std::vector<std::string> activeNames;
    std::vector<std::string> active;
    std::vector<std::string> inactive;
  };
  // Active sets follow the order of the name list, not the order in which they were added: {"T3",
  // "gone", "T1"} gives T3, T1. The limit of sixteen does not cut a loaded list, so seventeen
  // names all stay active, but from sixteen on no placeholder is added.
  const Case cases[] = {
      {"missing name skipped", 3, {"T3", "gone", "T1"}, {"T3", "T1", "+"}, {"T2"}},
      {"nothing active", 2, {}, {"+"}, {"T1", "T2"}},
      {"name twice in the list shows once", 2, {"T2", "T2"}, {"T2", "+"}, {"T1"}},
      {"seventeen active, no placeholder", 17, Range(1, 17), Range(1, 17), {}},
      {"sixteen active, no placeholder", 16, Range(1, 16), Range(1, 16), {}},
  };
  for (const Case& c : cases) {
    // A new model for each case, because sets and ids would otherwise carry over.
    CaptureSettingsTreeModel m(nullptr);
    m.AddTriggerSets(Sets(c.sets), c.activeNames);
    m.EnsurePlaceholders();
    EXPECT_EQ(Names(m, SetPlace::Active), c.active) << c.what;
    EXPECT_EQ(Names(m, SetPlace::Inactive), c.inactive) << c.what;
    EXPECT_EQ(Names(m, SetPlace::Filter), std::vector<std::string>{"+"}) << c.what;
  }
}

TEST(CaptureSettingsTreeModel, OkListsHoldRealSetsOnlyAndDropMissingNames) {
  CaptureSettingsTreeModel m(nullptr);
  m.AddFilterSet("A", true);
  m.AddFilterSet("B", false);
  m.AddTriggerSets(Sets(2), {"gone", "T2"});
  m.EnsurePlaceholders();
  // The placeholders already exist here, so these lists also show that they are left out of what
  // gets saved.
  EXPECT_EQ(m.CheckedFilterNames(), std::vector<std::string>{"A"});
  EXPECT_EQ(m.ActiveTriggerNames(), std::vector<std::string>{"T2"});
  // Checking the filter placeholder by its box commits it under a generated name.
  m.ClickFilterBox(Placeholder(m, SetPlace::Filter));
  EXPECT_EQ(Names(m, SetPlace::Filter), (std::vector<std::string>{"A", "B", "Filter 1*", "+"}));
  // A was checked before the click and is not any more: checking one filter unchecks the other.
  EXPECT_EQ(m.CheckedFilterNames(), std::vector<std::string>{"Filter 1"});
}

TEST(CaptureSettingsTreeModel, PlaceholderCommittedOnFirstChange) {
  RecordingHooks hooks;
  CaptureSettingsTreeModel m(&hooks);
  m.AddFilterSet("Filter 1", false);
  m.AddFilterSet("Filter 3", false);
  m.EnsurePlaceholders();
  const int ph = Placeholder(m, SetPlace::Filter);
  // Drops the requests made while the placeholders were set up, so that index 0 below is the first
  // effect of the change.
  hooks.calls.clear();
  // Filter 1 and Filter 3 are taken, so the first free number is 2. The set is added at the end of
  // the list even though its number falls in between.
  m.OnFilterChanged(ph);
  // The first free generated name; checked because no filter was; a new placeholder follows.
  EXPECT_EQ(Names(m, SetPlace::Filter), (std::vector<std::string>{"Filter 1", "Filter 3", "Filter 2*", "+"}));
  ASSERT_GE(hooks.calls.size(), 3u);
  // The name must reach the document before the commit, so that the set is committed under its
  // final name.
  EXPECT_EQ(hooks.calls[0], "rename " + std::to_string(ph) + " Filter 2");
  EXPECT_EQ(hooks.calls[1], "commit " + std::to_string(ph));
  // Compares just the start of the text, since the id of the new placeholder is not known here.
  EXPECT_EQ(hooks.calls[2].rfind("make ", 0), 0u);

  // With a filter already checked a new committed set stays unchecked.
  m.OnFilterChanged(Placeholder(m, SetPlace::Filter));
  EXPECT_EQ(Names(m, SetPlace::Filter), (std::vector<std::string>{"Filter 1", "Filter 3", "Filter 2*", "Filter 4", "+"}));

  // A trigger placeholder likewise, never checked.
  const int tph = Placeholder(m, SetPlace::Active);
  // Even a change that sets neither mark commits the placeholder.
  m.OnTriggerChanged(tph, false, false);
  EXPECT_EQ(Names(m, SetPlace::Active), (std::vector<std::string>{"Trigger 1", "+"}));
}

TEST(CaptureSettingsTreeModel, DragIntoActiveFolderRespectsSixteenSlots) {
  struct Case {
    int active;
    bool allowed;
  };
  // The two cases stand on both sides of the limit: with 15 active sets X becomes the sixteenth,
  // with 16 there is no slot left.
  for (const Case c : {Case{15, true}, Case{16, false}}) {
    RecordingHooks hooks;
    CaptureSettingsTreeModel m(&hooks);
    auto sets = Sets(c.active);
    // X is not in the active name list passed below, so it starts in the inactive folder.
    sets.push_back({"X"});
    m.AddTriggerSets(sets, Range(1, c.active));
    m.EnsurePlaceholders();
    const int x = IdOf(m, SetPlace::Inactive, "X");
    // Taken before the drop because Drop works with the count from the start of the drag.
    const std::size_t real = m.RealActiveCount();
    // The target names either a folder or an item, never both. The last field tells whether the
    // pointer is in the upper half and has a meaning for items.
    CaptureSettingsTreeModel::DropTarget onFolder{SetPlace::Active, std::nullopt, false};
    EXPECT_EQ(m.Drop(x, false, real, onFolder), c.allowed) << c.active;
    if (c.allowed) {
      // Lands above the placeholder, which then goes: 16 real sets fill the folder.
      auto expected = Range(1, 15);
      expected.push_back("X");
      EXPECT_EQ(Names(m, SetPlace::Active), expected);
      // The request to discard must come last, after X has arrived, because it is the move that
      // fills the folder.
      EXPECT_EQ(hooks.calls.back().rfind("discard ", 0), 0u);
    } else {
      // A refused drop leaves the set where it was.
      EXPECT_EQ(Names(m, SetPlace::Inactive), std::vector<std::string>{"X"});
    }
  }
  // Reordering inside a full active folder is allowed, leaving to the inactive folder always.
  EXPECT_TRUE(CaptureSettingsTreeModel::DropAllowed(true, 16, SetPlace::Active));
  // A list loaded with seventeen active sets is over the limit, so even a move inside the active
  // folder is refused until one set leaves it.
  EXPECT_FALSE(CaptureSettingsTreeModel::DropAllowed(true, 17, SetPlace::Active));
  EXPECT_TRUE(CaptureSettingsTreeModel::DropAllowed(false, 16, SetPlace::Inactive));
  // The filter group refuses triggers whatever the count is, here even with 0.
  EXPECT_FALSE(CaptureSettingsTreeModel::DropAllowed(false, 0, SetPlace::Filter));
}

TEST(CaptureSettingsTreeModel, DropPositions) {
  CaptureSettingsTreeModel m(nullptr);
  m.AddTriggerSets(Sets(4), {"T1", "T2"});
  m.EnsurePlaceholders();
  // The ids are read once and stay valid through all the cases below, although the sets change
  // folders.
  const int t1 = IdOf(m, SetPlace::Active, "T1"), t2 = IdOf(m, SetPlace::Active, "T2");
  const int t3 = IdOf(m, SetPlace::Inactive, "T3"), t4 = IdOf(m, SetPlace::Inactive, "T4");
  const int ph = Placeholder(m, SetPlace::Active);
  struct Case {
    const char* what;
    int dragged;
    CaptureSettingsTreeModel::DropTarget target;
    std::vector<std::string> active;
    std::vector<std::string> inactive;
  };
  using T = CaptureSettingsTreeModel::DropTarget;
  // The cases run in order on one model, so each starts from the result before it. T3 joins first
  // and gives T1, T2, T3; T4 then goes before T1; T1 moves behind T2; and T2 leaves, which gives
  // T4, T1, T3. Adding or reordering a case changes the expected lists after it.
  const Case cases[] = {
      {"lower half of the placeholder goes above it", t3, T{std::nullopt, ph, false}, {"T1", "T2", "T3", "+"}, {"T4"}},
      {"upper half of a set goes before it", t4, T{std::nullopt, t1, true}, {"T4", "T1", "T2", "T3", "+"}, {}},
      {"lower half of a set goes after it", t1, T{std::nullopt, t2, false}, {"T4", "T2", "T1", "T3", "+"}, {}},
      {"folder item appends", t2, T{SetPlace::Inactive, std::nullopt, false}, {"T4", "T1", "T3", "+"}, {"T2"}},
  };
  for (const Case& c : cases) {
    // Counted again for each case, as a new drag would do, because the case before may have
    // changed the number of active sets.
    const std::size_t real = m.RealActiveCount();
    const bool fromActive = m.PlaceOf(c.dragged) == SetPlace::Active;
    EXPECT_TRUE(m.Drop(c.dragged, fromActive, real, c.target)) << c.what;
    EXPECT_EQ(Names(m, SetPlace::Active), c.active) << c.what;
    EXPECT_EQ(Names(m, SetPlace::Inactive), c.inactive) << c.what;
  }
  // The filter group and placeholders cannot take part.
  EXPECT_FALSE(m.Drop(Placeholder(m, SetPlace::Active), true, 4, T{SetPlace::Inactive, std::nullopt, false}));
  // The count of 4 is well below sixteen, so it is the target that causes the refusal and not the
  // limit.
  EXPECT_FALSE(m.Drop(t1, true, 4, T{SetPlace::Filter, std::nullopt, false}));
}

// What a drag shows over each kind of target and what the drop then does come from one answer:
// refused, or the folder, the set it goes before and the side of the target set the mark is on.
TEST(CaptureSettingsTreeModel, FindDropDecidesPermissionPlaceAndMark) {
  CaptureSettingsTreeModel m(nullptr);
  const int f1 = m.AddFilterSet("F1", false);
  m.AddTriggerSets(Sets(4), {"T1", "T2"});
  m.EnsurePlaceholders();
  const int t1 = IdOf(m, SetPlace::Active, "T1"), t2 = IdOf(m, SetPlace::Active, "T2");
  const int t3 = IdOf(m, SetPlace::Inactive, "T3"), t4 = IdOf(m, SetPlace::Inactive, "T4");
  const int ph = Placeholder(m, SetPlace::Active);
  using T = CaptureSettingsTreeModel::DropTarget;
  using P = CaptureSettingsTreeModel::DropPlace;
  // Builds a target on an item, with the half of it that the pointer is over.
  const auto onSet = [](int id, bool upper) { return T{std::nullopt, id, upper}; };
  const auto onFolder = [](SetPlace folder) { return T{folder, std::nullopt, false}; };
  struct Case {
    const char* what;
    bool fromActive;
    // Passed in rather than counted by FindDrop. The model here has two active sets, yet a case
    // can claim 15 or 16 to reach the limit.
    std::size_t realActive;  // counted when the drag started
    T target;
    std::optional<P> expected;
  };
  // A before value of 0 means the end of the folder. The lower half of T1 gives T2 as the set to
  // go before, with the mark still below T1. The placeholder is the exception: its lower half also
  // means before it, so that it stays last. The limit applies to sets entering the active folder,
  // so with 16 active an inactive set can still be moved within its own folder.
  const Case cases[] = {
      {"upper half of a set: before it, mark above", false, 2, onSet(t2, true), P{SetPlace::Active, t2, false}},
      {"lower half of a set: before the next, mark below", false, 2, onSet(t1, false), P{SetPlace::Active, t2, true}},
      {"lower half of the placeholder: before it, mark above", false, 2, onSet(ph, false),
       P{SetPlace::Active, ph, false}},
      {"lower half of the last inactive set: at the end", true, 2, onSet(t4, false), P{SetPlace::Inactive, 0, true}},
      {"upper half of an inactive set", true, 2, onSet(t3, true), P{SetPlace::Inactive, t3, false}},
      {"the active folder item: at its end", false, 2, onFolder(SetPlace::Active), P{SetPlace::Active, 0, false}},
      {"the inactive folder item: at its end", true, 16, onFolder(SetPlace::Inactive),
       P{SetPlace::Inactive, 0, false}},
      {"15 active, from the inactive folder", false, 15, onFolder(SetPlace::Active), P{SetPlace::Active, 0, false}},
      {"16 active, from the inactive folder onto the folder", false, 16, onFolder(SetPlace::Active), std::nullopt},
      {"16 active, from the inactive folder onto an active set", false, 16, onSet(t1, true), std::nullopt},
      {"16 active, reordered inside the active folder", true, 16, onSet(t1, true), P{SetPlace::Active, t1, false}},
      {"16 active, inactive sets reordered", false, 16, onSet(t3, false), P{SetPlace::Inactive, t4, true}},
      {"the filter group", true, 2, onFolder(SetPlace::Filter), std::nullopt},
      {"a filter set", true, 2, onSet(f1, true), std::nullopt},
      {"no item", true, 2, T{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = m.FindDrop(c.fromActive, c.realActive, c.target);
    // Must stop the test on a mismatch, since the code below reads both values and one of them
    // would be empty.
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.what;
    if (!found) continue;
    EXPECT_EQ(found->folder, c.expected->folder) << c.what;
    EXPECT_EQ(found->before, c.expected->before) << c.what;
    EXPECT_EQ(found->markAfter, c.expected->markAfter) << c.what;
  }
}

TEST(CaptureSettingsTreeModel, StartIsExclusiveAndStopOnlyOnLastRealActiveSet) {
  RecordingHooks hooks;
  CaptureSettingsTreeModel m(&hooks);
  auto sets = Sets(4);
  // Marks are set on the list before it is handed over, so the model starts with a Stop on T2
  // although T3 is the last active set. Loading alone does not have to clear it; the first change
  // below does.
  sets[0].start = true;  // T1 Start
  sets[1].stop = true;   // T2 Stop, not last
  m.AddTriggerSets(sets, {"T1", "T2", "T3"});
  m.EnsurePlaceholders();
  const int t1 = IdOf(m, SetPlace::Active, "T1"), t2 = IdOf(m, SetPlace::Active, "T2");
  const int t3 = IdOf(m, SetPlace::Active, "T3");
  // T3 counts as last although the placeholder stands behind it.
  EXPECT_TRUE(m.IsLastRealActive(t3));
  EXPECT_FALSE(m.IsLastRealActive(t2));
  // T3 takes Start: T1 loses it, and T2's Stop goes since T2 is not the last real active set.
  m.OnTriggerChanged(t3, true, false);
  EXPECT_FALSE(m.Find(t1)->start);
  EXPECT_FALSE(m.Find(t2)->stop);
  EXPECT_TRUE(m.Find(t3)->start);
  // The hook must hear about T1 as well, although the change was made on T3; otherwise the
  // document would keep a Start that the model has dropped. The position of the call is left open.
  EXPECT_NE(std::find(hooks.calls.begin(), hooks.calls.end(), "marks " + std::to_string(t1) + " 00"), hooks.calls.end());
  // T3 also takes Stop; a Stop set on another set takes it from T3, and T4 keeps it when it
  // moves in as the new last real active set.
  m.OnTriggerChanged(t3, true, true);
  EXPECT_TRUE(m.Find(t3)->stop);
  const int t4 = IdOf(m, SetPlace::Inactive, "T4");
  // T4 is still inactive here, yet its Stop takes the mark from the active T3, so the rule covers
  // both folders.
  m.OnTriggerChanged(t4, false, true);
  EXPECT_FALSE(m.Find(t3)->stop);
  // With no set given to go before, T4 goes to the end of the real active sets, which the check
  // below confirms.
  m.MoveTrigger(t4, true, std::nullopt);
  // The move does not touch Start on another set. T3 is no longer last, but that rule concerns
  // Stop.
  EXPECT_TRUE(m.Find(t3)->start);
  EXPECT_TRUE(m.Find(t4)->stop);
  EXPECT_TRUE(m.IsLastRealActive(t4));
  // Leaving the folder keeps the set's own marks.
  m.Toggle(t3);
  EXPECT_EQ(m.PlaceOf(t3), SetPlace::Inactive);
  EXPECT_TRUE(m.Find(t3)->start);
}

TEST(CaptureSettingsTreeModel, RenameRefusesDuplicatesAndCommitsPlaceholders) {
  RecordingHooks hooks;
  CaptureSettingsTreeModel m(&hooks);
  m.AddFilterSet("A", false);
  m.AddFilterSet("B", false);
  m.AddTriggerSets(Sets(2), {"T1"});
  m.EnsurePlaceholders();
  const int a = IdOf(m, SetPlace::Filter, "A");
  struct Case {
    int id;
    std::string name;
    RenameResult result;
  };
  // The ids are looked up while the array is built, before any rename runs. The third case gives
  // the filter A the name T1, which is allowed because filters and triggers are checked
  // separately. A refused rename changes nothing, so the final filter list shows just that one new
  // name.
  const Case cases[] = {
      {a, "B", RenameResult::Duplicate},
      {a, "", RenameResult::Empty},
      {a, "T1", RenameResult::Renamed},  // trigger names are another kind
      {IdOf(m, SetPlace::Active, "T1"), "T2", RenameResult::Duplicate},  // across both folders
      {IdOf(m, SetPlace::Inactive, "T2"), "T2", RenameResult::Renamed},  // its own name
      {0, "x", RenameResult::NotASet},
  };
  for (const Case& c : cases) EXPECT_EQ(m.Rename(c.id, c.name), c.result) << c.name;
  EXPECT_EQ(Names(m, SetPlace::Filter), (std::vector<std::string>{"T1", "B", "+"}));
  // A renamed placeholder becomes real and a new placeholder follows.
  const int ph = Placeholder(m, SetPlace::Active);
  // The new name is the first change to this placeholder, so it is also what commits it, under
  // "Mine" instead of a generated name.
  EXPECT_EQ(m.Rename(ph, "Mine"), RenameResult::Renamed);
  EXPECT_EQ(Names(m, SetPlace::Active), (std::vector<std::string>{"T1", "Mine", "+"}));
  EXPECT_NE(std::find(hooks.calls.begin(), hooks.calls.end(), "commit " + std::to_string(ph)), hooks.calls.end());
}

TEST(CaptureSettingsTreeModel, DeleteToggleAndMenuStates) {
  RecordingHooks hooks;
  CaptureSettingsTreeModel m(&hooks);
  const int a = m.AddFilterSet("A", true);
  m.AddTriggerSets(Sets(3), {"T1", "T2"});
  m.EnsurePlaceholders();
  const int t1 = IdOf(m, SetPlace::Active, "T1"), t2 = IdOf(m, SetPlace::Active, "T2");
  const int ph = Placeholder(m, SetPlace::Active);

  // T1 is the first of two active sets, so it can go down but not up.
  EXPECT_FALSE(m.MenuState(t1).up);
  EXPECT_TRUE(m.MenuState(t1).down);
  EXPECT_FALSE(m.MenuState(t2).down);  // the next sibling is the placeholder
  EXPECT_FALSE(m.MenuState(ph).remove);
  // The filter group has no second folder to move to, and its placeholder offers no toggle.
  EXPECT_FALSE(m.MenuState(Placeholder(m, SetPlace::Filter)).toggle);
  // A filter's toggle is its check box, so the menu shows the current state of A.
  EXPECT_TRUE(m.MenuState(a).toggleChecked);

  // Moving down and then up again must restore the order, with the placeholder last in both lists.
  EXPECT_TRUE(m.MoveDown(t1));
  EXPECT_EQ(Names(m, SetPlace::Active), (std::vector<std::string>{"T2", "T1", "+"}));
  EXPECT_TRUE(m.MoveUp(t1));
  EXPECT_EQ(Names(m, SetPlace::Active), (std::vector<std::string>{"T1", "T2", "+"}));

  // Deleting the checked filter leaves none checked; a placeholder is never deleted.
  EXPECT_TRUE(m.Delete(a));
  // No other filter takes over the check when the checked one goes, so having none checked is a
  // valid state.
  EXPECT_TRUE(m.CheckedFilterNames().empty());
  EXPECT_FALSE(m.Delete(Placeholder(m, SetPlace::Filter)));
  EXPECT_NE(std::find(hooks.calls.begin(), hooks.calls.end(), "remove " + std::to_string(a)), hooks.calls.end());

  // Toggling the active placeholder moves it (still a placeholder) and a new one appears.
  EXPECT_TRUE(m.Toggle(ph));
  EXPECT_EQ(Names(m, SetPlace::Inactive), (std::vector<std::string>{"T3", "+"}));
  EXPECT_EQ(Names(m, SetPlace::Active), (std::vector<std::string>{"T1", "T2", "+"}));
  EXPECT_NE(Placeholder(m, SetPlace::Active), ph);
  EXPECT_FALSE(m.MenuState(ph).toggle);
}

TEST(CaptureSettingsTreeModel, InactiveToggleRefusedAtSixteen) {
  CaptureSettingsTreeModel m(nullptr);
  // The first sixteen sets fill the active folder and T17 is left as the single inactive set.
  m.AddTriggerSets(Sets(17), Range(1, 16));
  m.EnsurePlaceholders();
  const int t17 = IdOf(m, SetPlace::Inactive, "T17");
  // The menu state and the action itself must agree, so both are checked at the limit.
  EXPECT_FALSE(m.MenuState(t17).toggle);
  EXPECT_FALSE(m.Toggle(t17));
  // Taking T16 out frees one slot, and that slot is what lets T17 in below.
  m.Toggle(IdOf(m, SetPlace::Active, "T16"));  // out: 15 real, a placeholder returns
  EXPECT_EQ(m.Items(SetPlace::Active).back().placeholder, true);
  EXPECT_TRUE(m.Toggle(t17));
  EXPECT_EQ(m.RealActiveCount(), 16u);
  // T17 is the sixteenth set again, so the placeholder that had come back is gone and the lookup
  // gives 0.
  EXPECT_EQ(Placeholder(m, SetPlace::Active), 0);
}

}  // namespace
