#include "platform/ui/toolkit_windows.h"

#include <dlfcn.h>
#include <wx/toplevel.h>

#include <utility>

namespace pelmor::ui {
namespace {

// The few toolkit calls needed, looked up in the toolkit the program already runs on.
struct ToolkitWindowApi {
  using Handler = int (*)(void* widget, void* event, void* data);
  using Notify = void (*)(void* data, void* closure);
  void (*realize)(void*) = nullptr;
  void (*checkResize)(void*) = nullptr;  // may be missing: only LayOutNow needs it
  unsigned long (*connect)(void*, const char*, Handler, void*, Notify, int) = nullptr;
  // May be missing: only SelectWholeFocusedText and CancelToolkitDialog need them.
  void* (*focusOf)(void*) = nullptr;
  int (*isActive)(void*) = nullptr;
  unsigned long (*editableType)() = nullptr;
  int (*isA)(void*, unsigned long) = nullptr;
  void (*selectRegion)(void*, int, int) = nullptr;
  char* (*getChars)(void*, int, int) = nullptr;
  void (*freeText)(void*) = nullptr;
  unsigned long (*dialogType)() = nullptr;
  void (*respond)(void*, int) = nullptr;
  void* (*listToplevels)() = nullptr;
  int (*isModal)(void*) = nullptr;
  int (*isVisible)(void*) = nullptr;
  void (*freeList)(void*) = nullptr;

  static const ToolkitWindowApi* Get() {
    static const ToolkitWindowApi api = [] {
      ToolkitWindowApi a;
      void* gtk = ::dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD);
      void* gobject = ::dlopen("libgobject-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
      void* glib = ::dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
      if (gtk && gobject) {
        a.realize = reinterpret_cast<decltype(a.realize)>(::dlsym(gtk, "gtk_widget_realize"));
        a.checkResize = reinterpret_cast<decltype(a.checkResize)>(::dlsym(gtk, "gtk_container_check_resize"));
        a.connect = reinterpret_cast<decltype(a.connect)>(::dlsym(gobject, "g_signal_connect_data"));
        a.focusOf = reinterpret_cast<decltype(a.focusOf)>(::dlsym(gtk, "gtk_window_get_focus"));
        a.isActive = reinterpret_cast<decltype(a.isActive)>(::dlsym(gtk, "gtk_window_is_active"));
        a.editableType = reinterpret_cast<decltype(a.editableType)>(::dlsym(gtk, "gtk_editable_get_type"));
        a.isA = reinterpret_cast<decltype(a.isA)>(::dlsym(gobject, "g_type_check_instance_is_a"));
        a.selectRegion = reinterpret_cast<decltype(a.selectRegion)>(::dlsym(gtk, "gtk_editable_select_region"));
        a.getChars = reinterpret_cast<decltype(a.getChars)>(::dlsym(gtk, "gtk_editable_get_chars"));
        a.freeText = reinterpret_cast<decltype(a.freeText)>(::dlsym(glib, "g_free"));
        a.dialogType = reinterpret_cast<decltype(a.dialogType)>(::dlsym(gtk, "gtk_dialog_get_type"));
        a.respond = reinterpret_cast<decltype(a.respond)>(::dlsym(gtk, "gtk_dialog_response"));
        a.listToplevels = reinterpret_cast<decltype(a.listToplevels)>(::dlsym(gtk, "gtk_window_list_toplevels"));
        a.isModal = reinterpret_cast<decltype(a.isModal)>(::dlsym(gtk, "gtk_window_get_modal"));
        a.isVisible = reinterpret_cast<decltype(a.isVisible)>(::dlsym(gtk, "gtk_widget_get_visible"));
        a.freeList = reinterpret_cast<decltype(a.freeList)>(::dlsym(glib, "g_list_free"));
      }
      return a;
    }();
    return api.realize && api.connect ? &api : nullptr;
  }
};

struct OutsideDestroyWatch {
  wxTopLevelWindow* window;
  std::function<void(wxTopLevelWindow*)> ended;
};

// "destroy-event": the server window is gone. TRUE keeps the toolkit from taking the widget
// down; the window object is ended from the main loop (a call queued on the window itself is
// dropped if the window goes first).
int OnOutsideDestroy(void*, void*, void* data) {
  auto* watch = static_cast<OutsideDestroyWatch*>(data);
  watch->window->CallAfter([window = watch->window, ended = watch->ended] { ended(window); });
  return 1;
}

void FreeWatch(void* data, void*) { delete static_cast<OutsideDestroyWatch*>(data); }

}  // namespace

bool RealizeBeforeShow(wxTopLevelWindow* window) {
  const ToolkitWindowApi* api = ToolkitWindowApi::Get();
  if (!api || !window || !window->GetHandle()) return false;
  // The children are placed for the window's size first: realising allocates them where they are.
  window->SendSizeEvent();
  api->realize(window->GetHandle());
  return true;
}

bool LayOutNow(wxTopLevelWindow* window) {
  const ToolkitWindowApi* api = ToolkitWindowApi::Get();
  if (!api || !api->checkResize || !window || !window->GetHandle() || !window->IsShown()) return false;
  api->checkResize(window->GetHandle());
  return true;
}

bool WatchOutsideDestroy(wxTopLevelWindow* window, std::function<void(wxTopLevelWindow*)> ended) {
  const ToolkitWindowApi* api = ToolkitWindowApi::Get();
  if (!api || !window || !window->GetHandle() || !ended) return false;
  auto* watch = new OutsideDestroyWatch{window, std::move(ended)};
  return api->connect(window->GetHandle(), "destroy-event", &OnOutsideDestroy, watch, &FreeWatch, 0) != 0;
}

bool SelectWholeFocusedText(wxTopLevelWindow* window, const std::string& proposed) {
  const ToolkitWindowApi* api = ToolkitWindowApi::Get();
  if (!api || !api->focusOf || !api->isActive || !api->editableType || !api->isA || !api->selectRegion ||
      !api->getChars || !api->freeText || !window || !window->GetHandle() || !api->isActive(window->GetHandle()))
    return false;
  void* focus = api->focusOf(window->GetHandle());
  if (!focus || !api->isA(focus, api->editableType())) return false;
  // What the user typed already is left as it stands.
  char* text = api->getChars(focus, 0, -1);
  const bool untouched = text && proposed == text;
  api->freeText(text);
  if (untouched) api->selectRegion(focus, 0, -1);
  return true;
}

bool CancelToolkitDialog(wxTopLevelWindow* dialog) {
  const ToolkitWindowApi* api = ToolkitWindowApi::Get();
  if (!api || !api->dialogType || !api->isA || !api->respond || !dialog) return false;
  const auto isDialog = [api](void* widget) { return widget && api->isA(widget, api->dialogType()); };
  void* widget = dialog->GetHandle();
  if (!isDialog(widget)) {
    // The print and page setup dialogs make their toolkit dialog themselves: it is the modal
    // dialog shown last.
    widget = nullptr;
    if (!api->listToplevels || !api->isModal || !api->isVisible || !api->freeList) return false;
    struct ListNode {
      void* data;
      ListNode* next;
      ListNode* prev;
    };
    auto* list = static_cast<ListNode*>(api->listToplevels());
    for (ListNode* node = list; node; node = node->next)
      if (isDialog(node->data) && api->isModal(node->data) && api->isVisible(node->data)) widget = node->data;
    api->freeList(list);
    if (!widget) return false;
  }
  constexpr int kResponseCancel = -6;  // GTK_RESPONSE_CANCEL
  api->respond(widget, kResponseCancel);
  return true;
}

}  // namespace pelmor::ui
