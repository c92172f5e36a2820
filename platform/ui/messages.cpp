/*
 * Two maps, handle to window and window to handle, change together under one lock, so a thread
 * that holds only a number can reach the window while it lives. A post looks up the handle and
 * queues an event; the UI loop later passes it to the handlers bound on the window, which pick out
 * their message id. Message ids come from a separate table with its own lock.
 */
#include "platform/ui/messages.h"

#include <wx/window.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace pelmor::ui {

wxDEFINE_EVENT(EVT_WINDOW_MESSAGE, WindowMessageEvent);

WindowMessageEvent::WindowMessageEvent(UINT message, WPARAM wParam, LPARAM lParam)
    : wxEvent(0, EVT_WINDOW_MESSAGE), message_(message), wParam_(wParam), lParam_(lParam) {}

namespace {
std::mutex g_messageLock;

std::string Folded(std::string_view name) {
  std::string s(name);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Window handles. The lock is held while an event is queued, and the destroy handler takes it
// before the window goes, so nothing is ever queued on a window being destroyed.
std::mutex g_windowLock;
std::unordered_map<HWND, wxWindow*> g_windows;
std::unordered_map<wxWindow*, HWND> g_handles;
HWND g_nextHandle = 1;
}  // namespace

UINT RegisterWindowMessage(std::string_view name) {
  static std::map<std::string, UINT> ids;
  static UINT next = 0xC000;
  if (name.empty()) return 0;
  std::lock_guard g(g_messageLock);
  const std::string key = Folded(name);
  if (auto it = ids.find(key); it != ids.end()) return it->second;
  // Ids are not reused: the 16384th new name gets 0xFFFF and later new names get 0, while known
  // names still find theirs above.
  if (next > 0xFFFF) return 0;
  ids.emplace(key, next);
  return next++;
}

HWND AttachWindowHandle(wxWindow* window) {
  if (!window) return kNoWindow;
  HWND handle;
  {
    std::lock_guard g(g_windowLock);
    // A window that has a handle returns here, so its destroy handler is bound only once.
    if (auto it = g_handles.find(window); it != g_handles.end()) return it->second;
    handle = g_nextHandle++;
    // 0 means no window, so the counter steps over it on wrapping.
    if (g_nextHandle == 0) g_nextHandle = 1;
    g_windows.emplace(handle, window);
    g_handles.emplace(window, handle);
  }
  window->Bind(wxEVT_DESTROY, [window](wxWindowDestroyEvent& e) {
    e.Skip();
    if (e.GetEventObject() != window) return;  // a child's destroy event passing up
    std::lock_guard g(g_windowLock);
    if (auto it = g_handles.find(window); it != g_handles.end()) {
      g_windows.erase(it->second);
      g_handles.erase(it);
    }
  });
  return handle;
}

HWND GetWindowHandle(wxWindow* window) {
  std::lock_guard g(g_windowLock);
  auto it = g_handles.find(window);
  return it == g_handles.end() ? kNoWindow : it->second;
}

wxWindow* FindWindowFromHandle(HWND handle) {
  std::lock_guard g(g_windowLock);
  auto it = g_windows.find(handle);
  return it == g_windows.end() ? nullptr : it->second;
}

bool PostMessage(HWND target, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard g(g_windowLock);
  auto it = g_windows.find(target);
  if (it == g_windows.end()) return false;
  wxQueueEvent(it->second, new WindowMessageEvent(message, wParam, lParam));
  return true;
}

bool PostMessage(wxWindow* target, UINT message, WPARAM wParam, LPARAM lParam) {
  // The lookup releases the lock before the post takes it again, since one thread must not lock a
  // std::mutex twice; a window destroyed in between gives false.
  return PostMessage(GetWindowHandle(target), message, wParam, lParam);
}

void BindMessage(wxWindow* window, UINT message, std::function<void(WPARAM, LPARAM)> handler) {
  AttachWindowHandle(window);
  window->Bind(EVT_WINDOW_MESSAGE, [message, handler = std::move(handler)](WindowMessageEvent& e) {
    // Handlers for other ids share this event type, so an event with another id is skipped on to
    // them.
    if (e.Message() == message)
      handler(e.WParam(), e.LParam());
    else
      e.Skip();
  });
}

}  // namespace pelmor::ui
