#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "host/res/HostModule.h"

namespace {

constexpr UINT kMenus[] = {128, 129, 134, 167};
constexpr UINT kMainLogMenu = 129, kContextMenu = 167;
constexpr std::size_t kRowPopup = 3, kTimePopup = 6;  // the time popup is added to the row menu

struct Entry {
  UINT id = 0;
  std::string label;  // without the shortcut
  std::string shortcut;
};
// One level of a menu: the entries that stand in one list (items and submenus).
using Level = std::vector<Entry>;

// Every level of a menu resource in one language, the menu bar first, then each popup in the
// order it closes.
std::vector<Level> Levels(UINT id, bool japanese) {
  const MenuResource* menu = GetHostModule()->findMenu(id);
  std::vector<Level> levels, open(1);
  std::vector<Entry> popups;
  for (std::size_t i = 0; menu && i < menu->count; ++i) {
    const MenuEntry& e = menu->entries[i];
    const char* text = japanese && e.japanese ? e.japanese : e.english;
    Entry entry{e.id, text ? text : "", ""};
    if (const std::size_t tab = entry.label.find('\t'); tab != std::string::npos) {
      entry.shortcut = entry.label.substr(tab + 1);
      entry.label.resize(tab);
    }
    switch (e.kind) {
      case MenuEntryKind::Popup:
        open.back().push_back(entry);
        open.emplace_back();
        break;
      case MenuEntryKind::EndPopup:
        levels.push_back(open.back());
        open.pop_back();
        break;
      case MenuEntryKind::Item:
      case MenuEntryKind::CheckItem:
        open.back().push_back(entry);
        break;
      case MenuEntryKind::Separator:
        break;
    }
  }
  EXPECT_EQ(open.size(), 1u) << "menu " << id << " leaves a popup open";
  levels.insert(levels.begin(), open.front());
  return levels;
}

// The mnemonic of a label: the character after a single '&' (lower case); 0 for none.
char Mnemonic(const std::string& label) {
  for (std::size_t i = 0; i + 1 < label.size(); ++i) {
    if (label[i] != '&') continue;
    if (label[i + 1] == '&') {
      ++i;
      continue;
    }
    return static_cast<char>(std::tolower(static_cast<unsigned char>(label[i + 1])));
  }
  return 0;
}

void ExpectUniqueMnemonics(const Level& level, const std::string& where) {
  std::map<char, std::string> seen;
  for (const Entry& e : level) {
    const char m = Mnemonic(e.label);
    if (!m) continue;
    const auto [at, added] = seen.emplace(m, e.label);
    EXPECT_TRUE(added) << where << ": \"" << e.label << "\" and \"" << at->second << "\" share '" << m << "'";
  }
}

// In every menu, English and Japanese, no two entries of one list share their mnemonic: Alt and
// the letter reach exactly one command. The row menu counts with the time popup added to it.
TEST(HostMenus, EveryListHasUniqueMnemonics) {
  for (bool japanese : {false, true}) {
    for (UINT id : kMenus) {
      const std::vector<Level> levels = Levels(id, japanese);
      ASSERT_FALSE(levels.empty());
      for (std::size_t i = 0; i < levels.size(); ++i)
        ExpectUniqueMnemonics(levels[i], "menu " + std::to_string(id) + (japanese ? " (Japanese)" : "") +
                                             " list " + std::to_string(i));
    }
    // Levels: the bar first, then the popups in order (none of them has a submenu).
    const std::vector<Level> context = Levels(kContextMenu, japanese);
    ASSERT_GT(context.size(), kTimePopup + 1);
    Level rowWithTime = context[1 + kRowPopup];
    rowWithTime.insert(rowWithTime.end(), context[1 + kTimePopup].begin(), context[1 + kTimePopup].end());
    ExpectUniqueMnemonics(rowWithTime, std::string("row menu on a time cell") + (japanese ? " (Japanese)" : ""));
  }
}

// A command of the row menu that the main menu also offers shows the same shortcut there.
TEST(HostMenus, RowMenuShowsTheShortcutsOfTheMainMenu) {
  for (bool japanese : {false, true}) {
    std::map<UINT, std::string> main;
    for (const Level& level : Levels(kMainLogMenu, japanese))
      for (const Entry& e : level)
        if (e.id) main[e.id] = e.shortcut;
    const std::vector<Level> context = Levels(kContextMenu, japanese);
    ASSERT_GT(context.size(), kRowPopup + 1);
    int shared = 0;
    for (const Entry& e : context[1 + kRowPopup]) {
      const auto it = main.find(e.id);
      if (it == main.end()) continue;
      ++shared;
      EXPECT_EQ(e.shortcut, it->second) << "\"" << e.label << "\"" << (japanese ? " (Japanese)" : "");
    }
    EXPECT_GE(shared, 8);
  }
}

}  // namespace
