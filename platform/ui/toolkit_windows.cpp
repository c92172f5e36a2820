#include "platform/ui/toolkit_windows.h"

#include <dlfcn.h>
#include <wx/font.h>
#include <wx/fontutil.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <type_traits>
#include <utility>
#include <vector>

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
  // May be missing: only WatchToolbarContextPress needs them.
  unsigned long (*toolbarType)() = nullptr;
  void* (*childOf)(void*) = nullptr;
  // May be missing: only RaiseWithoutActivating needs them.
  void* (*windowOf)(void*) = nullptr;
  void (*raise)(void*) = nullptr;
  // May be missing: only NeverTakeFocus needs it.
  void (*setAcceptFocus)(void*, int) = nullptr;
  // May be missing: only MakeLabelSelectable needs them.
  unsigned long (*labelType)() = nullptr;
  void (*setSelectable)(void*, int) = nullptr;
  // May be missing: only WrapLabel and LabelHeightAtWidth need them.
  void (*setLineWrap)(void*, int) = nullptr;
  void (*setLineWrapMode)(void*, int) = nullptr;
  void (*heightForWidth)(void*, int, int*, int*) = nullptr;
  // May be missing: only MakeSpinStepOnly needs them.
  unsigned long (*spinType)() = nullptr;
  double (*spinValue)(void*) = nullptr;
  // May be missing: only SetTextTabStops needs them (the text layout library's besides the toolkit's).
  unsigned long (*textViewType)() = nullptr;
  void* (*layoutContextOf)(void*) = nullptr;
  void (*setTabs)(void*, void*) = nullptr;
  void* (*fontMetrics)(void*, const void*, void*) = nullptr;
  int (*averageCharWidth)(void*) = nullptr;
  void (*unrefMetrics)(void*) = nullptr;
  void* (*newTabArray)(int, int) = nullptr;
  void (*setTab)(void*, int, int, int) = nullptr;
  void (*freeTabArray)(void*) = nullptr;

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
        a.toolbarType = reinterpret_cast<decltype(a.toolbarType)>(::dlsym(gtk, "gtk_toolbar_get_type"));
        a.childOf = reinterpret_cast<decltype(a.childOf)>(::dlsym(gtk, "gtk_bin_get_child"));
        a.windowOf = reinterpret_cast<decltype(a.windowOf)>(::dlsym(gtk, "gtk_widget_get_window"));
        a.setAcceptFocus = reinterpret_cast<decltype(a.setAcceptFocus)>(::dlsym(gtk, "gtk_window_set_accept_focus"));
        a.labelType = reinterpret_cast<decltype(a.labelType)>(::dlsym(gtk, "gtk_label_get_type"));
        a.setSelectable = reinterpret_cast<decltype(a.setSelectable)>(::dlsym(gtk, "gtk_label_set_selectable"));
        a.setLineWrap = reinterpret_cast<decltype(a.setLineWrap)>(::dlsym(gtk, "gtk_label_set_line_wrap"));
        a.setLineWrapMode = reinterpret_cast<decltype(a.setLineWrapMode)>(::dlsym(gtk, "gtk_label_set_line_wrap_mode"));
        a.heightForWidth = reinterpret_cast<decltype(a.heightForWidth)>(
            ::dlsym(gtk, "gtk_widget_get_preferred_height_for_width"));
        a.spinType = reinterpret_cast<decltype(a.spinType)>(::dlsym(gtk, "gtk_spin_button_get_type"));
        a.spinValue = reinterpret_cast<decltype(a.spinValue)>(::dlsym(gtk, "gtk_spin_button_get_value"));
        if (void* gdk = ::dlopen("libgdk-3.so.0", RTLD_LAZY | RTLD_NOLOAD))
          a.raise = reinterpret_cast<decltype(a.raise)>(::dlsym(gdk, "gdk_window_raise"));
        a.textViewType = reinterpret_cast<decltype(a.textViewType)>(::dlsym(gtk, "gtk_text_view_get_type"));
        a.layoutContextOf =
            reinterpret_cast<decltype(a.layoutContextOf)>(::dlsym(gtk, "gtk_widget_get_pango_context"));
        a.setTabs = reinterpret_cast<decltype(a.setTabs)>(::dlsym(gtk, "gtk_text_view_set_tabs"));
        if (void* pango = ::dlopen("libpango-1.0.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
          a.fontMetrics = reinterpret_cast<decltype(a.fontMetrics)>(::dlsym(pango, "pango_context_get_metrics"));
          a.averageCharWidth = reinterpret_cast<decltype(a.averageCharWidth)>(
              ::dlsym(pango, "pango_font_metrics_get_approximate_char_width"));
          a.unrefMetrics = reinterpret_cast<decltype(a.unrefMetrics)>(::dlsym(pango, "pango_font_metrics_unref"));
          a.newTabArray = reinterpret_cast<decltype(a.newTabArray)>(::dlsym(pango, "pango_tab_array_new"));
          a.setTab = reinterpret_cast<decltype(a.setTab)>(::dlsym(pango, "pango_tab_array_set_tab"));
          a.freeTabArray = reinterpret_cast<decltype(a.freeTabArray)>(::dlsym(pango, "pango_tab_array_free"));
        }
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

// "popup-context-menu" of a toolbar: the secondary button pressed on the bar beside its tools.
int OnToolbarContextMenu(void*, int, int, int, void* data) {
  (*static_cast<std::function<void()>*>(data))();
  return 1;
}

void FreeToolbarWatch(void* data, void*) { delete static_cast<std::function<void()>*>(data); }

// "input" of a spin button: the value its text field stands for, asked whenever the button takes
// up the field (focus leaving it, Enter, before a step). The value it has, whatever was typed;
// the field then shows that value again.
int OnSpinInput(void* spin, double* value, void*) {
  *value = ToolkitWindowApi::Get()->spinValue(spin);
  return 1;
}

// The calls that find a notebook page's tab under a mouse press.
struct ToolkitTabApi {
  struct Rect {
    int x, y, width, height;
  };
  using Handler = int (*)(void* widget, void* event, void* data);
  void* (*parentOf)(void*) = nullptr;
  unsigned long (*notebookType)() = nullptr;
  int (*isA)(void*, unsigned long) = nullptr;
  unsigned long (*connectObject)(void*, const char*, Handler, void*, int) = nullptr;
  void (*setData)(void*, const char*, void*, void (*)(void*)) = nullptr;
  void* (*getData)(void*, const char*) = nullptr;
  int (*pageCount)(void*) = nullptr;
  void* (*nthPage)(void*, int) = nullptr;
  void* (*tabLabel)(void*, void*) = nullptr;
  int (*tabPosition)(void*) = nullptr;
  void (*allocation)(void*, Rect*) = nullptr;
  void* (*windowOf)(void*) = nullptr;
  int (*isMapped)(void*) = nullptr;
  int (*origin)(void*, int*, int*) = nullptr;
  void (*userData)(void*, void**) = nullptr;
  int (*eventType)(const void*) = nullptr;
  int (*eventButton)(const void*, unsigned*) = nullptr;
  int (*eventRoot)(const void*, double*, double*) = nullptr;
  void* (*eventWindow)(const void*) = nullptr;

  static const ToolkitTabApi* Get() {
    static const ToolkitTabApi api = [] {
      ToolkitTabApi a;
      void* gtk = ::dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD);
      void* gdk = ::dlopen("libgdk-3.so.0", RTLD_LAZY | RTLD_NOLOAD);
      void* gobject = ::dlopen("libgobject-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
      if (!gtk || !gdk || !gobject) return a;
      const auto find = [](void* library, const char* name, auto* slot) {
        *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(::dlsym(library, name));
        return *slot != nullptr;
      };
      const bool all =
          find(gtk, "gtk_widget_get_parent", &a.parentOf) && find(gtk, "gtk_notebook_get_type", &a.notebookType) &&
          find(gobject, "g_type_check_instance_is_a", &a.isA) &&
          find(gobject, "g_signal_connect_object", &a.connectObject) &&
          find(gobject, "g_object_set_data_full", &a.setData) && find(gobject, "g_object_get_data", &a.getData) &&
          find(gtk, "gtk_notebook_get_n_pages", &a.pageCount) && find(gtk, "gtk_notebook_get_nth_page", &a.nthPage) &&
          find(gtk, "gtk_notebook_get_tab_label", &a.tabLabel) &&
          find(gtk, "gtk_notebook_get_tab_pos", &a.tabPosition) &&
          find(gtk, "gtk_widget_get_allocation", &a.allocation) && find(gtk, "gtk_widget_get_window", &a.windowOf) &&
          find(gtk, "gtk_widget_get_mapped", &a.isMapped) && find(gdk, "gdk_window_get_origin", &a.origin) &&
          find(gdk, "gdk_window_get_user_data", &a.userData) &&
          find(gdk, "gdk_event_get_event_type", &a.eventType) && find(gdk, "gdk_event_get_button", &a.eventButton) &&
          find(gdk, "gdk_event_get_root_coords", &a.eventRoot) && find(gdk, "gdk_event_get_window", &a.eventWindow);
      if (!all) a.parentOf = nullptr;
      return a;
    }();
    return api.parentOf ? &api : nullptr;
  }

  // The widget's area on the screen, along the tab row (x and width, or y and height for tabs on
  // a side): its first and its last pixel + 1.
  std::pair<int, int> Span(void* widget, bool across) const {
    Rect r{};
    allocation(widget, &r);
    int x = 0, y = 0;
    if (void* window = windowOf(widget)) origin(window, &x, &y);
    return across ? std::pair{x + r.x, x + r.x + r.width} : std::pair{y + r.y, y + r.y + r.height};
  }
};

constexpr char kTabWatchKey[] = "pelmor-tab-press";
constexpr int kButtonPress = 4;     // GDK_BUTTON_PRESS
constexpr unsigned kSecondary = 3;  // the secondary (right) button
constexpr int kTabsOnTop = 2, kTabsAtBottom = 3;

void FreeTabWatch(void* data) { delete static_cast<std::function<void()>*>(data); }

// "button-press-event" of the notebook, for one page. A press on the row of tabs (the
// notebook's own input window; the pages have windows of their own) is on the page's tab when it
// lies between the middles of the gaps to its neighbours' labels: a tab is its label with the
// same room on both sides. The first tab reaches back to the notebook's edge, where the row
// begins; the last reaches as far past its label as the first label lies from that edge.
int OnNotebookPress(void* notebook, void* event, void* page) {
  const ToolkitTabApi* api = ToolkitTabApi::Get();
  unsigned button = 0;
  double x = 0, y = 0;
  void* data = nullptr;
  if (!api || api->eventType(event) != kButtonPress || !api->eventButton(event, &button) || button != kSecondary ||
      !api->eventRoot(event, &x, &y) || !api->eventWindow(event))
    return 0;
  api->userData(api->eventWindow(event), &data);
  if (data != notebook) return 0;
  const int position = api->tabPosition(notebook);
  const bool across = position == kTabsOnTop || position == kTabsAtBottom;
  const double at = across ? x : y;
  std::vector<std::pair<int, int>> tabs;
  int own = -1;
  for (int i = 0, n = api->pageCount(notebook); i < n; ++i) {
    void* child = api->nthPage(notebook, i);
    void* label = child ? api->tabLabel(notebook, child) : nullptr;
    if (!label || !api->isMapped(label)) continue;  // a tab scrolled out of the row
    if (child == page) own = static_cast<int>(tabs.size());
    tabs.push_back(api->Span(label, across));
  }
  if (own < 0) return 0;
  const int edge = api->Span(notebook, across).first;
  const int from = own == 0 ? edge : (tabs[own - 1].second + tabs[own].first) / 2;
  const int to = own + 1 < static_cast<int>(tabs.size()) ? (tabs[own].second + tabs[own + 1].first) / 2
                                                          : tabs[own].second + (tabs.front().first - edge);
  auto* clicked = static_cast<std::function<void()>*>(api->getData(page, kTabWatchKey));
  if (at < from || at >= to || !clicked) return 0;
  (*clicked)();
  return 1;
}

}  // namespace

std::string ToolkitDisplayName() {
  void* gdk = ::dlopen("libgdk-3.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (!gdk) return {};
  const auto defaultDisplay = reinterpret_cast<void* (*)()>(::dlsym(gdk, "gdk_display_get_default"));
  const auto nameOf = reinterpret_cast<const char* (*)(void*)>(::dlsym(gdk, "gdk_display_get_name"));
  void* display = defaultDisplay && nameOf ? defaultDisplay() : nullptr;
  const char* name = display ? nameOf(display) : nullptr;
  return name ? name : std::string();
}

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

bool RaiseWithoutActivating(wxTopLevelWindow* window) {
  const ToolkitWindowApi* api = ToolkitWindowApi::Get();
  void* widget = window ? window->GetHandle() : nullptr;
  if (!api || !api->windowOf || !api->raise || !widget) return false;
  void* server = api->windowOf(widget);
  if (!server) return false;
  api->raise(server);
  return true;
}

bool NeverTakeFocus(wxTopLevelWindow* window) {
  const ToolkitWindowApi* api = ToolkitWindowApi::Get();
  void* widget = window ? window->GetHandle() : nullptr;
  if (!api || !api->setAcceptFocus || !widget) return false;
  api->setAcceptFocus(widget, 0);
  return true;
}

bool MakeLabelSelectable(wxWindow* label) {
  const ToolkitWindowApi* api = ToolkitWindowApi::Get();
  void* widget = label ? label->GetHandle() : nullptr;
  if (!api || !api->labelType || !api->setSelectable || !api->isA || !widget || !api->isA(widget, api->labelType()))
    return false;
  api->setSelectable(widget, 1);
  return true;
}

bool WrapLabel(wxWindow* label) {
  const ToolkitWindowApi* api = ToolkitWindowApi::Get();
  void* widget = label ? label->GetHandle() : nullptr;
  if (!api || !api->labelType || !api->setLineWrap || !api->setLineWrapMode || !api->isA || !widget ||
      !api->isA(widget, api->labelType()))
    return false;
  constexpr int kWrapAtWordsThenCharacters = 2;  // the text layout library's "word, else character"
  api->setLineWrapMode(widget, kWrapAtWordsThenCharacters);
  api->setLineWrap(widget, 1);
  return true;
}

int LabelHeightAtWidth(const wxWindow* label, int width) {
  const ToolkitWindowApi* api = ToolkitWindowApi::Get();
  void* widget = label ? label->GetHandle() : nullptr;
  if (!api || !api->labelType || !api->heightForWidth || !api->isA || !widget || width <= 0 ||
      !api->isA(widget, api->labelType()))
    return 0;
  int least = 0;
  int natural = 0;
  api->heightForWidth(widget, width, &least, &natural);
  return natural;
}

bool MakeSpinStepOnly(wxWindow* spin) {
  const ToolkitWindowApi* api = ToolkitWindowApi::Get();
  void* widget = spin ? spin->GetHandle() : nullptr;
  if (!api || !api->spinType || !api->spinValue || !api->isA || !widget || !api->isA(widget, api->spinType()))
    return false;
  // The field cannot be made read-only: the toolkit then refuses the steps too.
  using Handler = int (*)(void*, double*, void*);
  const Handler handler = &OnSpinInput;
  using AnyHandler = void (*)();  // the toolkit's generic callback type, as its own connect macros cast
  return api->connect(widget, "input",
                      reinterpret_cast<ToolkitWindowApi::Handler>(reinterpret_cast<AnyHandler>(handler)), nullptr,
                      nullptr, 0) != 0;
}

bool SetTextTabStops(wxWindow* edit, int characters) {
  const ToolkitWindowApi* api = ToolkitWindowApi::Get();
  if (!api || !api->textViewType || !api->layoutContextOf || !api->setTabs || !api->fontMetrics ||
      !api->averageCharWidth || !api->unrefMetrics || !api->newTabArray || !api->setTab || !api->freeTabArray ||
      !api->isA || !edit || characters <= 0)
    return false;
  // A multi-line text field is a text view inside a scrolled window; the view takes the keys.
  void* view = edit->GetConnectWidget();
  const wxNativeFontInfo* font = edit->GetFont().GetNativeFontInfo();
  if (!view || !api->isA(view, api->textViewType()) || !font) return false;
  void* metrics = api->fontMetrics(api->layoutContextOf(view), font->description, nullptr);
  if (!metrics) return false;
  const int width = characters * api->averageCharWidth(metrics);
  api->unrefMetrics(metrics);
  constexpr int kTabLeft = 0;  // PANGO_TAB_LEFT
  void* tabs = api->newTabArray(1, 0);  // positions in the text's own units, not in pixels
  api->setTab(tabs, 0, kTabLeft, width);
  api->setTabs(view, tabs);
  api->freeTabArray(tabs);
  return true;
}

bool WatchToolbarContextPress(wxWindow* toolbar, std::function<void()> pressed) {
  const ToolkitWindowApi* api = ToolkitWindowApi::Get();
  void* widget = toolbar ? toolbar->GetHandle() : nullptr;
  if (!api || !api->toolbarType || !api->childOf || !api->isA || !widget || !pressed) return false;
  // The toolkit's toolbar may sit in a box of its own.
  if (!api->isA(widget, api->toolbarType())) widget = api->childOf(widget);
  if (!widget || !api->isA(widget, api->toolbarType())) return false;
  // The signal's handler takes the press's place and button besides the toolbar and the data.
  using Handler = int (*)(void*, int, int, int, void*);
  const Handler handler = &OnToolbarContextMenu;
  using AnyHandler = void (*)();  // the toolkit's generic callback type, as its own connect macros cast
  return api->connect(widget, "popup-context-menu",
                      reinterpret_cast<ToolkitWindowApi::Handler>(reinterpret_cast<AnyHandler>(handler)),
                      new std::function<void()>(std::move(pressed)), &FreeToolbarWatch, 0) != 0;
}

bool WatchTabSecondaryPress(wxWindow* page, std::function<void()> clicked) {
  const ToolkitTabApi* api = ToolkitTabApi::Get();
  void* widget = page ? page->GetHandle() : nullptr;
  if (!api || !widget || !clicked) return false;
  void* notebook = api->parentOf(widget);
  if (!notebook || !api->isA(notebook, api->notebookType())) return false;
  // The function lives with the page's widget, and the handler is disconnected as it goes.
  api->setData(widget, kTabWatchKey, new std::function<void()>(std::move(clicked)), &FreeTabWatch);
  return api->connectObject(notebook, "button-press-event", &OnNotebookPress, widget, 0) != 0;
}

}  // namespace pelmor::ui
