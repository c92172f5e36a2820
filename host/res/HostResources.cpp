// The host's resource module: the string table in English and Japanese, the menus, and the
// images, which lie as "<number>.png" in the "res" folder beside the host executable.
#include "host/res/HostModule.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct StringEntry {
  UINT id;
  const char* english;
  const char* japanese;
};

constexpr StringEntry kStrings[] = {
#include "host/res/Strings.inc"
#include "host/res/strings_plugins.inc"
#include "host/res/strings_mainwnd.inc"
#include "host/res/strings_settingsui.inc"
#include "host/res/strings_trigger.inc"
#include "host/res/strings_logview.inc"
#include "host/res/strings_export.inc"
#include "host/res/strings_display.inc"
#include "host/res/strings_search.inc"
#include "host/res/strings_vbusgraph.inc"
#include "host/res/strings_classsetup.inc"
};

// Each number names one text: a second entry under a number would never be shown.
constexpr bool StringIdsUnique() {
  for (std::size_t i = 0; i < std::size(kStrings); ++i)
    for (std::size_t j = i + 1; j < std::size(kStrings); ++j)
      if (kStrings[i].id == kStrings[j].id) return false;
  return true;
}
static_assert(StringIdsUnique(), "two entries of the string table share a number");

using K = MenuEntryKind;

constexpr MenuEntry kFileMenuCommon[] = {
    {K::Item, 57600, "&New\tCtrl+N", "新規作成(&N)\tCtrl+N"},
    {K::Item, 57601, "&Open...\tCtrl+O", "開く(&O)...\tCtrl+O"},
};

// Menu of the main frame while no document is open.
constexpr MenuEntry kMainMenu[] = {
    {K::Popup, 0, "&File", "ファイル(&F)"},
    kFileMenuCommon[0],
    kFileMenuCommon[1],
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 57606, "Print Set&up...", "プリンタの設定(&R)..."},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 57616, "Recent File", "最近使ったファイル"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 57665, "E&xit", "終了(&X)"},
    {K::EndPopup, 0, nullptr, nullptr},
    {K::Popup, 0, "&Capture", "キャプチャ(&C)"},
    {K::Item, 32772, "&Start\tF5", "開始(&S)\tF5"},
    {K::CheckItem, 32773, "S&top\tShift+F5", "停止(&T)\tShift+F5"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 32798, "Capture S&ettings...", "キャプチャの設定(&E)..."},
    {K::EndPopup, 0, nullptr, nullptr},
    {K::Popup, 0, "&View", "表示(&V)"},
    {K::CheckItem, 32854, "&Device Class List", "デバイス クラス一覧(&D)"},
    {K::CheckItem, 32869, "&VBUS Monitor", "VBUS モニタ(&V)"},
    {K::EndPopup, 0, nullptr, nullptr},
    {K::Popup, 0, "&Help", "ヘルプ(&H)"},
    {K::Item, 57670, "&Help Topics\tF1", "ヘルプ トピック(&H)\tF1"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 57664, "&About Pelmor...", "バージョン情報(&A)..."},
    {K::EndPopup, 0, nullptr, nullptr},
};

// Menu while a log document is active.
constexpr MenuEntry kLogDocMenu[] = {
    {K::Popup, 0, "&File", "ファイル(&F)"},
    kFileMenuCommon[0],
    kFileMenuCommon[1],
    {K::Item, 57602, "&Close", "閉じる(&C)"},
    {K::Item, 57603, "&Save\tCtrl+S", "上書き保存(&S)\tCtrl+S"},
    {K::Item, 57604, "Save &As...", "名前を付けて保存(&A)..."},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 32847, "Export as &Text...", "テキストでエクスポート(&T)..."},
    {K::Item, 32848, "Export as CS&V...", "CSV でエクスポート(&V)..."},
    {K::Item, 32849, "Export Data as &Binary...", "データをバイナリでエクスポート(&B)..."},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 57607, "&Print...\tCtrl+P", "印刷(&P)...\tCtrl+P"},
    {K::Item, 57609, "Print Previe&w", "印刷プレビュー(&W)"},
    {K::Item, 57606, "Print Set&up...", "プリンタの設定(&R)..."},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 57616, "Recent File", "最近使ったファイル"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 57665, "E&xit", "終了(&X)"},
    {K::EndPopup, 0, nullptr, nullptr},
    {K::Popup, 0, "&Edit", "編集(&E)"},
    {K::Item, 57643, "&Undo\tCtrl+Z", "元に戻す(&U)\tCtrl+Z"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 57634, "&Copy\tCtrl+C", "コピー(&C)\tCtrl+C"},
    {K::Item, 57637, "&Paste\tCtrl+V", "貼り付け(&P)\tCtrl+V"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 32788, "Co&mment...", "コメント(&M)..."},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 223, "Select &All\tCtrl+A", "すべて選択(&A)\tCtrl+A"},
    {K::Item, 224, "&Invert Selection", "選択の反転(&I)"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 32777, "&Find...\tCtrl+F", "検索(&F)...\tCtrl+F"},
    {K::Item, 32778, "Find &Next\tCtrl+G", "次を検索(&N)\tCtrl+G"},
    {K::Item, 32779, "Find Pre&vious\tCtrl+Shift+G", "前を検索(&V)\tCtrl+Shift+G"},
    {K::EndPopup, 0, nullptr, nullptr},
    {K::Popup, 0, "&Capture", "キャプチャ(&C)"},
    {K::Item, 32772, "&Start\tF5", "開始(&S)\tF5"},
    {K::CheckItem, 32773, "S&top\tShift+F5", "停止(&T)\tShift+F5"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 32798, "Capture S&ettings...", "キャプチャの設定(&E)..."},
    {K::EndPopup, 0, nullptr, nullptr},
    {K::Popup, 0, "&Jump", "ジャンプ(&J)"},
    {K::Item, 32782, "Toggle &Mark\tCtrl+M", "マークの切り替え(&M)\tCtrl+M"},
    {K::Item, 32783, "Mark &Cursor Row...", "カーソル行のマーク(&C)..."},
    {K::Item, 32784, "Go to Mar&k", "マークへ移動(&K)"},
    {K::Item, 32785, "&Edit Marks...", "マークの編集(&E)..."},
    {K::Item, 32806, "&Next Mark\tF2", "次のマーク(&N)\tF2"},
    {K::Item, 32808, "&Select to Next Mark\tShift+F2", "次のマークまで選択(&S)\tShift+F2"},
    {K::Item, 32812, "&Add to Next Mark\tCtrl+F2", "次のマークまで選択に追加(&A)\tCtrl+F2"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 32837, "Next &Trigger\tF3", "次のトリガ(&T)\tF3"},
    {K::Item, 32876, "Next &VBUS Event\tF4", "次の VBUS イベント(&V)\tF4"},
    {K::Item, 32877, "&Previous VBUS Event\tShift+F4", "前の VBUS イベント(&P)\tShift+F4"},
    {K::EndPopup, 0, nullptr, nullptr},
    {K::Popup, 0, "&View", "表示(&V)"},
    {K::CheckItem, 32854, "&Device Class List", "デバイス クラス一覧(&D)"},
    {K::CheckItem, 32855, "C&lass Setting", "クラス設定(&L)"},
    {K::CheckItem, 32846, "Device &Summary", "デバイスの概要(&S)"},
    {K::CheckItem, 32869, "&VBUS Monitor", "VBUS モニタ(&V)"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 32776, "Displa&y Settings...", "表示設定(&Y)..."},
    {K::Item, 32815, "S&tatistics...", "統計(&T)..."},
    {K::CheckItem, 32864, "&Quick Filter", "クイック フィルタ(&Q)"},
    {K::EndPopup, 0, nullptr, nullptr},
    {K::Popup, 0, "&Help", "ヘルプ(&H)"},
    {K::Item, 57670, "&Help Topics\tF1", "ヘルプ トピック(&H)\tF1"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 57664, "&About Pelmor...", "バージョン情報(&A)..."},
    {K::EndPopup, 0, nullptr, nullptr},
};

// Menu while a VBUS document is active.
constexpr MenuEntry kVbusDocMenu[] = {
    {K::Popup, 0, "&File", "ファイル(&F)"},
    kFileMenuCommon[0],
    kFileMenuCommon[1],
    {K::Item, 57602, "&Close", "閉じる(&C)"},
    {K::Item, 57603, "&Save\tCtrl+S", "上書き保存(&S)\tCtrl+S"},
    {K::Item, 57604, "Save &As...", "名前を付けて保存(&A)..."},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 57616, "Recent File", "最近使ったファイル"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 57665, "E&xit", "終了(&X)"},
    {K::EndPopup, 0, nullptr, nullptr},
    {K::Popup, 0, "&Capture", "キャプチャ(&C)"},
    {K::Item, 32772, "&Start\tF5", "開始(&S)\tF5"},
    {K::CheckItem, 32773, "S&top\tShift+F5", "停止(&T)\tShift+F5"},
    {K::EndPopup, 0, nullptr, nullptr},
    {K::Popup, 0, "&Help", "ヘルプ(&H)"},
    {K::Item, 57670, "&Help Topics\tF1", "ヘルプ トピック(&H)\tF1"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 57664, "&About Pelmor...", "バージョン情報(&A)..."},
    {K::EndPopup, 0, nullptr, nullptr},
};

// Context menu of the log view: popup 3 is the menu of a row, popup 6 is added on a time cell.
// Command 32864 stands for the quick-filter items of the row under the mouse.
constexpr MenuEntry kLogContextMenu[] = {
    {K::Popup, 0, "Log", "ログ"},
    {K::Item, 32788, "&Comment...", "コメント(&M)..."},
    {K::EndPopup, 0, nullptr, nullptr},
    // Popups 1 and 2 belong to the log view's own menus and are filled with them.
    {K::Popup, 0, "1", "1"},
    {K::EndPopup, 0, nullptr, nullptr},
    {K::Popup, 0, "2", "2"},
    {K::EndPopup, 0, nullptr, nullptr},
    // Popup 3: the menu of a row.
    {K::Popup, 0, "Row", "行"},
    {K::Item, 32864, "Quick Filter", "クイック フィルタ"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 32782, "Toggle &Mark\tCtrl+M", "マークの切り替え(&M)\tCtrl+M"},
    {K::Item, 32785, "&Edit Marks...", "マークの編集(&E)..."},
    {K::Item, 32806, "&Next Mark\tF2", "次のマーク(&N)\tF2"},
    {K::Item, 32808, "&Select to Next Mark\tShift+F2", "次のマークまで選択(&S)\tShift+F2"},
    {K::Item, 32812, "&Add to Next Mark\tCtrl+F2", "次のマークまで選択に追加(&A)\tCtrl+F2"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 32837, "Next &Trigger\tF3", "次のトリガ(&T)\tF3"},
    {K::Item, 32876, "Next &VBUS Event\tF4", "次の VBUS イベント(&V)\tF4"},
    {K::Item, 32877, "&Previous VBUS Event\tShift+F4", "前の VBUS イベント(&P)\tShift+F4"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 219, "E&xpand Selected Rows", "選択行を展開(&X)"},
    {K::Item, 220, "C&ollapse Selected Rows", "選択行を折りたたむ(&O)"},
    {K::Item, 217, "Expand All Rows", "すべて展開"},
    {K::Item, 218, "Collapse All Rows", "すべて折りたたむ"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 32865, "&Reset Display Filter", "表示フィルタを元に戻す(&R)"},
    {K::Item, 32776, "&Display Settings...", "表示設定(&D)..."},
    {K::Item, 32815, "Stat&istics...", "統計(&I)..."},
    {K::EndPopup, 0, nullptr, nullptr},
    // Popup 4: the capture menu of the toolbar's start/stop button.
    {K::Popup, 0, "Capture", "キャプチャ"},
    {K::Item, 32772, "&Start", "開始(&S)"},
    {K::CheckItem, 32773, "S&top", "停止(&T)"},
    {K::Separator, 0, nullptr, nullptr},
    {K::CheckItem, 32826, "Start &Normal Capture", "通常キャプチャを開始(&N)"},
    {K::CheckItem, 32827, "Start &Repeated Capture", "連続キャプチャを開始(&R)"},
    {K::CheckItem, 32873, "Start &VBUS Capture", "VBUS キャプチャを開始(&V)"},
    {K::EndPopup, 0, nullptr, nullptr},
    // Popup 5: the menu of an entry of the class-setting dialog's interface and endpoint lists.
    {K::Popup, 0, "List", "リスト"},
    {K::Item, 32856, "&Delete", "削除(&D)"},
    {K::EndPopup, 0, nullptr, nullptr},
    // Popup 6: added on a time cell.
    {K::Popup, 0, "Time", "時刻"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 32859, "Set Time Origin &Here", "ここを時刻の原点にする(&H)"},
    {K::Item, 32860, "C&lear Time Origin", "時刻の原点を解除(&L)"},
    {K::EndPopup, 0, nullptr, nullptr},
};

constexpr MenuResource kMenus[] = {
    {128, kMainMenu, std::size(kMainMenu)},
    {129, kLogDocMenu, std::size(kLogDocMenu)},
    {134, kVbusDocMenu, std::size(kVbusDocMenu)},
    {167, kLogContextMenu, std::size(kLogContextMenu)},
};

std::filesystem::path ImageFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path() / "res";
}

class HostResources final : public pelmor::ui::ResourceModule {
 public:
  std::optional<std::string> FindString(UINT id, pelmor::ui::UiLanguage language) const override {
    for (const StringEntry& e : kStrings) {
      if (e.id != id) continue;
      const char* text = language == pelmor::ui::UiLanguage::Japanese && e.japanese ? e.japanese : e.english;
      return std::string(text ? text : "");
    }
    return std::nullopt;
  }

  std::vector<std::uint8_t> FindImage(UINT id) const override {
    const std::filesystem::path folder = ImageFolder();
    if (folder.empty()) return {};
    std::ifstream in(folder / (std::to_string(id) + ".png"), std::ios::binary);
    if (!in) return {};
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

const MenuResource* FindMenu(UINT id) {
  for (const MenuResource& m : kMenus)
    if (m.id == id) return &m;
  return nullptr;
}

}  // namespace

const PelmorHostModule* GetHostModule() {
  static const HostResources resources;
  static const PelmorHostModule module{sizeof(PelmorHostModule), &resources, &FindMenu};
  return &module;
}
