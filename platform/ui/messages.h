// Registered window messages posted with wParam/lParam to a window from any thread and
// delivered on the UI thread.
//
// A window gets a handle with AttachWindowHandle; other threads post to that handle. The
// handle dies with the window: posting to it afterwards answers false and delivers nothing.
#pragma once

#include <wx/event.h>
#include <wx/window.h>

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/com/types.h"

namespace pelmor::ui {

using HWND = std::uint32_t;  // 0 is no window
inline constexpr HWND kNoWindow = 0;

// One id per name, process-wide, in the range 0xC000..0xFFFF; 0 when the range is used up.
// Names compare case-insensitively, as their Windows counterparts do.
UINT RegisterWindowMessage(std::string_view name);

// The message event: its id, wParam and lParam.
class WindowMessageEvent : public wxEvent {
 public:
  WindowMessageEvent(UINT message = 0, WPARAM wParam = 0, LPARAM lParam = 0);
  wxEvent* Clone() const override { return new WindowMessageEvent(*this); }
  UINT Message() const { return message_; }
  WPARAM WParam() const { return wParam_; }
  LPARAM LParam() const { return lParam_; }

 private:
  UINT message_;
  WPARAM wParam_;
  LPARAM lParam_;
};

wxDECLARE_EVENT(EVT_WINDOW_MESSAGE, WindowMessageEvent);

// Gives the window a handle (the same one on later calls). UI thread only.
HWND AttachWindowHandle(wxWindow* window);
// The handle of a window, kNoWindow when it has none.
HWND GetWindowHandle(wxWindow* window);
// The window of a handle; UI thread only. Null when the window is gone.
wxWindow* FindWindowFromHandle(HWND handle);

// Command ids of menus, toolbars and accelerators. wx takes ids below 32767 while the system's
// command ids reach 0xEFFF, so ids from 0x8000 up are folded down into 0x1000..0x7FFF.
constexpr int WxCommandId(UINT id) { return id >= 0x8000 ? static_cast<int>(id - 0x7000) : static_cast<int>(id); }

// Queues the message for the window; callable from any thread. False when the window is gone.
bool PostMessage(HWND target, UINT message, WPARAM wParam, LPARAM lParam);
bool PostMessage(wxWindow* target, UINT message, WPARAM wParam, LPARAM lParam);

// Calls `handler` on the UI thread for every message `message` posted to the window.
void BindMessage(wxWindow* window, UINT message, std::function<void(WPARAM, LPARAM)> handler);

}  // namespace pelmor::ui
