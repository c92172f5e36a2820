// The main frame's toolbar: 22 entries from a fixed table and the capture settings button after
// the start/stop button, and the capture drop-down on the start/stop button. Each button shows
// the desktop icon theme's picture of its freedesktop icon name in the theme's toolbar size; the
// few commands the theme has no name for show pictures of our own (numbered images of the
// resource module). The start/stop button shows "record" while idle and "stop" while capturing. Each button's tooltip is the tip part of its command's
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

extern const std::array<ToolBarButton, 22> kToolBarButtonTable;

// The capture settings button: placed right after the start/stop button.
inline constexpr UINT kCommandPortSettings = 32798;

// The picture of a command: a freedesktop icon name, or (name null) a numbered image of our own.
struct ToolPicture {
  UINT command;
  const char* iconName;
  UINT ownImage;
};
// Every button's picture; the start/stop button's entry is its idle picture.
extern const std::array<ToolPicture, 17> kToolPictures;
inline constexpr const char* kCapturingIconName = "media-playback-stop";

// The picture `picture` names at `size`: the icon theme's or our own image scaled to it; an
// invalid bitmap when neither is there.
wxBitmap LoadToolPicture(const ToolPicture& picture, const wxSize& size);

// The two parts of a command's string "prompt\ntip": the status-bar prompt and the tooltip (the
// prompt again when there is no tip).
struct CommandHelp {
  std::string prompt;
  std::string tip;
};
CommandHelp SplitCommandHelp(const std::string& text);

class MainToolBar : public wxToolBar {
 public:
  // Supplies the capture menu (submenu 4 of menu 167) each time it opens; null: no menu.
  using CaptureMenuSource = std::function<std::unique_ptr<wxMenu>()>;

  MainToolBar() = default;
  bool Create(wxWindow* parent, wxWindowID id = wxID_ANY);

  void SetCaptureMenuSource(CaptureMenuSource source) { menuSource_ = std::move(source); }
  // The start/stop button's idle or capturing picture; set again on every call.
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
  void OnTool(wxCommandEvent& e);
  // The keyboard goes back to the active log from the start button's arrow.
  void ReturnFocus();

  wxBitmap idleCapture_, capturingCapture_;
  CaptureMenuSource menuSource_;
  bool capturing_ = false;
  bool imagesSet_ = false;  // the pictures of capturing_ are on the buttons
  int swaps_ = 0;
  bool commandRunning_ = false;  // a button's command runs from OnTool
  bool focusDue_ = false;        // the arrow's menu has closed: the log is to get the focus
};
