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
#if __has_include("host/res/strings_plugins.inc")
#include "host/res/strings_plugins.inc"
#endif
#include "host/res/strings_mainwnd.inc"
#include "host/res/strings_display.inc"
};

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
    {K::Item, 57665, "E&xit", "終了(&X)"},
    {K::EndPopup, 0, nullptr, nullptr},
    {K::Popup, 0, "&Capture", "キャプチャ(&C)"},
    {K::Item, 32772, "&Start\tF5", "開始(&S)\tF5"},
    {K::Item, 32773, "S&top\tShift+F5", "停止(&T)\tShift+F5"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 32798, "Capture &Settings...", "キャプチャの設定(&E)..."},
    {K::EndPopup, 0, nullptr, nullptr},
    {K::Popup, 0, "&View", "表示(&V)"},
    {K::Item, 32854, "&Device Class List", "デバイス クラス一覧(&D)"},
    {K::Item, 32869, "&VBUS Monitor", "VBUS モニタ(&V)"},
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
    {K::Item, 57606, "Print Set&up...", "プリンタの設定(&R)..."},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 57665, "E&xit", "終了(&X)"},
    {K::EndPopup, 0, nullptr, nullptr},
    {K::Popup, 0, "&Edit", "編集(&E)"},
    {K::Item, 57643, "&Undo\tCtrl+Z", "元に戻す(&U)\tCtrl+Z"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 32788, "&Comment...", "コメント(&M)..."},
    {K::EndPopup, 0, nullptr, nullptr},
    {K::Popup, 0, "&Capture", "キャプチャ(&C)"},
    {K::Item, 32772, "&Start\tF5", "開始(&S)\tF5"},
    {K::Item, 32773, "S&top\tShift+F5", "停止(&T)\tShift+F5"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 32798, "Capture &Settings...", "キャプチャの設定(&E)..."},
    {K::EndPopup, 0, nullptr, nullptr},
    {K::Popup, 0, "&View", "表示(&V)"},
    {K::Item, 32854, "&Device Class List", "デバイス クラス一覧(&D)"},
    {K::Item, 32869, "&VBUS Monitor", "VBUS モニタ(&V)"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 32776, "Display &Settings...", "表示設定(&S)..."},
    {K::Item, 32815, "S&tatistics...", "統計(&T)..."},
    {K::Item, 32864, "&Quick Filter", "クイック フィルタ(&Q)"},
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
    {K::Item, 57665, "E&xit", "終了(&X)"},
    {K::EndPopup, 0, nullptr, nullptr},
    {K::Popup, 0, "&Capture", "キャプチャ(&C)"},
    {K::Item, 32772, "&Start\tF5", "開始(&S)\tF5"},
    {K::Item, 32773, "S&top\tShift+F5", "停止(&T)\tShift+F5"},
    {K::EndPopup, 0, nullptr, nullptr},
    {K::Popup, 0, "&Help", "ヘルプ(&H)"},
    {K::Item, 57670, "&Help Topics\tF1", "ヘルプ トピック(&H)\tF1"},
    {K::Separator, 0, nullptr, nullptr},
    {K::Item, 57664, "&About Pelmor...", "バージョン情報(&A)..."},
    {K::EndPopup, 0, nullptr, nullptr},
};

// Context menu of the log view: its popups are filled by the view's own commands.
constexpr MenuEntry kLogContextMenu[] = {
    {K::Popup, 0, "Log", "ログ"},
    {K::Item, 32788, "&Comment...", "コメント(&M)..."},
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
