// The main frame's toolbar: 22 entries from a fixed table and the capture settings button after
// the start/stop button, 32 x 32 images from four strips (idle 248 / 246 disabled, capturing
// 249 / 247 disabled, magenta transparent), swapped with the capture state, and the capture
// drop-down on the start/stop button. Each button's tooltip is the tip part of its command's
// string ("prompt\ntip"). The prompt is not shown in the status bar: while the pointer rests on a
// button the status text would change under the paste button's clipboard check, which the
// toolkit then enters a second time.
#pragma once

#include <wx/bitmap.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/types.h"

struct ToolBarButton {
  UINT command;   // 0: separator
  bool dropDown;  // the button's arrow opens the capture menu
};

inline constexpr UINT kCommandToggleCapture = 32774;
inline constexpr UINT kCommandShowCaptureMenu = 32819;
inline constexpr UINT kImageIdleNormal = 248;
inline constexpr UINT kImageIdleDisabled = 246;
inline constexpr UINT kImageCapturingNormal = 249;
inline constexpr UINT kImageCapturingDisabled = 247;

extern const std::array<ToolBarButton, 22> kToolBarButtonTable;

// The capture settings button: placed right after the start/stop button, it shows the strips'
// last picture (the table's buttons take the pictures before it in order).
inline constexpr UINT kCommandPortSettings = 32798;
inline constexpr std::size_t kSettingsButtonImage = 16;

// The two parts of a command's string "prompt\ntip": the status-bar prompt and the tooltip (the
// prompt again when there is no tip).
struct CommandHelp {
  std::string prompt;
  std::string tip;
};
CommandHelp SplitCommandHelp(const std::string& text);

// The images of strip `id` cut into 32 x 32 pieces, magenta made transparent; empty when the
// picture is missing.
std::vector<wxBitmap> LoadToolBarStrip(UINT id);

class MainToolBar : public wxToolBar {
 public:
  // Supplies the capture menu (submenu 4 of menu 167) each time it opens; null: no menu.
  using CaptureMenuSource = std::function<std::unique_ptr<wxMenu>()>;

  MainToolBar() = default;
  bool Create(wxWindow* parent, wxWindowID id = wxID_ANY);

  void SetCaptureMenuSource(CaptureMenuSource source) { menuSource_ = std::move(source); }
  // Idle or capturing images; set again on every call.
  void SetCapturing(bool capturing);
  bool Capturing() const { return capturing_; }
  int ImageSwaps() const { return swaps_; }
  // The bitmap the tool of `command` shows now (normal or disabled).
  wxBitmap ToolImage(UINT command, bool disabled) const;

  // Opens the capture menu below the start/stop button (the keyboard path); the menu's
  // commands go to the frame. False when there is no menu to show.
  bool ShowCaptureMenu();

 private:
  void OnDropDown(wxCommandEvent& e);

  std::vector<wxBitmap> idle_, idleDisabled_, capturingNormal_, capturingDisabled_;
  CaptureMenuSource menuSource_;
  bool capturing_ = false;
  bool imagesSet_ = false;  // the pictures of capturing_ are on the buttons
  int swaps_ = 0;
};
