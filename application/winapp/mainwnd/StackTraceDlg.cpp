#include "application/winapp/mainwnd/StackTraceDlg.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/eventfilter.h>
#include <wx/listbox.h>
#include <wx/modalhook.h>
#include <wx/thread.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "application/winapp/descparse/Expression.h"
#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/ui/PaintScope.h"
#include "platform/ui/resources.h"

namespace {

constexpr UINT kIdsStackTraceTitle = 64352;

std::optional<wxPoint> g_corner;  // where the last dialog stood (a dialog may stand at 0, 0)
bool g_lastOpen = false;  // whether the last dialog was left open
std::function<wxRect()> g_workArea;
std::function<void(StackTraceDlg*)> g_loopHook;
std::function<bool()> g_controlKey;
std::vector<wxWeakRef<StackTraceDlg>> g_open;

// Dumps handed over to be shown later (UI thread only), and whether they are being shown.
std::deque<std::pair<std::string, std::vector<std::string>>> g_handedOver;
bool g_showingHandedOver = false;
// While the program's exit is up, dumps are dropped.
int g_exitScopes = 0;

// A question or any other modal dialog that is not a dump is up: a dump shown now would stand
// over it and take its loop, so that it could not be answered.
bool QuestionUp() {
  for (wxWindow* w : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<wxDialog*>(w);
    if (dialog && dialog->IsModal() && !dynamic_cast<StackTraceDlg*>(dialog)) return true;
  }
  return false;
}

// Shows the dumps handed over, one after another: a dump handed over while one of them shows
// waits for it, and all of them wait while a question is up. While each shows, this thread
// starts no table run, as with a dump shown at once.
void ShowHandedOverDumps() {
  if (g_exitScopes > 0) g_handedOver.clear();
  if (g_showingHandedOver) return;
  g_showingHandedOver = true;
  while (!g_handedOver.empty() && !QuestionUp()) {
    auto [title, lines] = std::move(g_handedOver.front());
    g_handedOver.pop_front();
    DescParse::ScopedStackDumpShowing showing;
    StackTraceDlg::ShowDump(wxTheApp->GetTopWindow(), title, std::move(lines));
  }
  g_showingHandedOver = false;
}

// The dumps waiting for a question come up once it has been answered.
class QuestionWatch final : public wxModalDialogHook {
 protected:
  int Enter(wxDialog*) override { return wxID_NONE; }
  void Exit(wxDialog* dialog) override {
    if (dynamic_cast<StackTraceDlg*>(dialog) || g_handedOver.empty() || !wxTheApp) return;
    wxTheApp->CallAfter(&ShowHandedOverDumps);
  }
};

void WatchQuestions() {
  static QuestionWatch watch;
  static bool registered = false;
  if (registered) return;
  watch.Register();
  registered = true;
}

// Any thread: the dump comes up on the UI thread once it has finished what it is doing and no
// question is up. Beyond what stays open at most, waiting dumps are dropped.
void HandOver(std::string title, std::vector<std::string> lines) {
  if (!wxTheApp) return;
  wxTheApp->CallAfter([title = std::move(title), lines = std::move(lines)]() mutable {
    if (g_exitScopes > 0 || g_handedOver.size() >= static_cast<size_t>(StackTraceDlg::kMaxOpen)) return;
    WatchQuestions();
    g_handedOver.emplace_back(std::move(title), std::move(lines));
    ShowHandedOverDumps();
  });
}

// Calls `gone` when the window is about to be destroyed. It watches the events on their way
// to every window rather than binding a handler on the window: the window may be inside one of
// its own handlers (the question of the exit over the main window), and a handler bound and
// unbound there meanwhile upsets the toolkit's walk over that window's handlers.
class DestroyWatch final : public wxEventFilter {
 public:
  DestroyWatch(wxWindow* window, std::function<void()> gone) : window_(window), gone_(std::move(gone)) {
    wxEvtHandler::AddFilter(this);
  }
  ~DestroyWatch() override { wxEvtHandler::RemoveFilter(this); }
  DestroyWatch(const DestroyWatch&) = delete;
  DestroyWatch& operator=(const DestroyWatch&) = delete;

  int FilterEvent(wxEvent& e) override {
    if (e.GetEventType() == wxEVT_DESTROY && e.GetEventObject() == window_) gone_();
    return Event_Skip;
  }

 private:
  wxWindow* window_;
  std::function<void()> gone_;
};

void PruneOpen() {
  g_open.erase(std::remove_if(g_open.begin(), g_open.end(), [](const auto& w) { return !w; }), g_open.end());
}

class StackTraceDumpCtrl : public RCObjectRootEx<RCObjectMultiThreadModel>, public ::IDumpStackTrace {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<StackTraceDumpCtrl, ::IDumpStackTrace, IUnknown>::Find(this, iid);
  }
  uint32_t GetDumpMode() override {
    // The keyboard is asked on the UI thread only; elsewhere the dump goes ahead.
    if (!wxIsMainThread()) return 1;
    const bool held = g_controlKey ? g_controlKey() : wxGetKeyState(WXK_CONTROL);
    return held ? 0x8000 : 1;
  }
  void Clear() override {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.erase(std::this_thread::get_id());
  }
  void AddLine(const char* text) override {
    std::lock_guard<std::mutex> hold(lock_);
    lines_[std::this_thread::get_id()].emplace_back(text ? text : "");
  }
  void Show(const char* title) override {
    std::vector<std::string> copy;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto& lines = lines_[std::this_thread::get_id()];
      lines.emplace_back(kBottomOfStackLine);
      copy = lines;
    }
    std::string label = title ? title : "";
    if (wxIsMainThread() && g_exitScopes > 0) return;
    if (wxIsMainThread() && !IsPainting() && !QuestionUp()) {
      StackTraceDlg::ShowDump(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, label, std::move(copy));
      return;
    }
    // A worker hands the lines over and goes on, and so does a drawing (a row decoded while it
    // is painted): no dialog loop runs inside a paint. A dump made while a question is up waits
    // for the answer.
    HandOver(std::move(label), std::move(copy));
  }

 protected:
  ~StackTraceDumpCtrl() = default;

 private:
  std::mutex lock_;
  std::map<std::thread::id, std::vector<std::string>> lines_;
};

}  // namespace

bool GetStackTraceDumpCtrl(::IDumpStackTrace** out) {
  static ComPtr<::IDumpStackTrace> sink;
  if (!sink) {
    ::IDumpStackTrace* made = nullptr;
    if (!RCObject2<StackTraceDumpCtrl>::Create(&made)) return false;
    sink = ComPtr<::IDumpStackTrace>::Attach(made);
  }
  *out = ComPtr<::IDumpStackTrace>(sink).Detach();
  return true;
}

void SetStackDumpControlKeySource(std::function<bool()> source) { g_controlKey = std::move(source); }

StackDumpsDropped::StackDumpsDropped() {
  ++g_exitScopes;
  g_handedOver.clear();
}
StackDumpsDropped::~StackDumpsDropped() { --g_exitScopes; }

StackTraceDlg::StackTraceDlg(wxWindow* parent, const std::string& title, std::vector<std::string> lines)
    : wxDialog(parent, kTemplateId,
               wxString::FromUTF8(pelmor::ui::LoadResourceString(kIdsStackTraceTitle) + " : " + title),
               wxPoint(20, 20), wxDefaultSize, wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER) {
  list_ = new wxListBox(this, kListId, wxPoint(8, 8), wxSize(344, 244), 0, nullptr, wxLB_HSCROLL);
  // OK is the default button: Enter in the list, with a line selected, goes to it.
  wxButton* const ok = CreateButtonAtLeast(this, wxID_OK, wxEmptyString, wxPoint(8, 262), wxSize(80, 28));
  ok->SetDefault();
  wxButton* const cancel = CreateButtonAtLeast(this, wxID_CANCEL, wxEmptyString, wxPoint(272, 262), wxSize(80, 28));
  // A label wider than the English one widens its button; OK stays at the left edge, Cancel at
  // the right one, and the dialog grows when the two would meet.
  const int width = std::max(360, 8 + ok->GetSize().x + 8 + cancel->GetSize().x + 8);
  SetClientSize(width, 300);
  list_->SetSize(width - 16, 244);
  cancel->Move(width - 8 - cancel->GetSize().x, 262);
  layout_.Attach(this, AnchorFixed);
  layout_.SetAnchor(list_, AnchorStretchXY);
  layout_.SetAnchor(FindWindow(wxID_OK), AnchorMoveY);
  layout_.SetAnchor(FindWindow(wxID_CANCEL), AnchorMoveXY);
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    layout_.Resize();
    e.Skip();
  });
  wxArrayString items;
  for (const auto& l : lines) items.Add(wxString::FromUTF8(l));
  list_->Set(items);
  // Left open after OK, the buttons close it.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
    if (IsModal()) e.Skip();
    else Destroy();
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    if (IsModal()) e.Skip();
    else Destroy();
  });
  // With no line selected the list would keep Enter for itself.
  BindEnterAsOk(this, [this] { EmulateButtonClickIfPresent(wxID_OK); });
  Place();
}

std::vector<std::string> StackTraceDlg::Lines() const {
  std::vector<std::string> out;
  for (unsigned i = 0; i < list_->GetCount(); ++i) out.push_back(list_->GetString(i).utf8_string());
  return out;
}

void StackTraceDlg::Place() {
  if (!g_corner) return;
  const wxSize size = GetSize();
  wxPoint wanted = *g_corner;
  if (g_lastOpen) wanted.x += size.x;
  wxRect area;
  if (g_workArea) {
    area = g_workArea();
  } else {
    const int display = wxDisplay::GetFromWindow(this);
    area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
  }
  if (!area.IsEmpty() && wanted.x + size.x > area.GetRight() + 1) {
    // One row lower at the dialog's own left; not moved at all when that leaves the area too.
    wanted = wxPoint(GetPosition().x, g_corner->y + size.y);
    if (wanted.y + size.y > area.GetBottom() + 1) return;
  }
  Move(wanted);
}

void StackTraceDlg::OnParentGone() {
  if (!IsModal()) return;
  Reparent(nullptr);
  EndModal(wxID_CANCEL);
}

int StackTraceDlg::Run() {
  if (g_loopHook) CallAfter([this] { g_loopHook(this); });
  // A parent deleted while the loop runs (the main window closed just as the dump came up goes
  // on an idle round of this loop) would delete the dialog under its loop: the dialog leaves it
  // and ends as Cancel would.
  std::optional<DestroyWatch> parentGoing;
  if (wxWindow* const parent = GetParent()) parentGoing.emplace(parent, [this] { OnParentGone(); });
  const int code = ShowModal();
  parentGoing.reset();
  g_corner = GetPosition();
  if (code == wxID_OK) {
    g_lastOpen = true;
    ShowWithoutActivating();
  } else {
    g_lastOpen = false;
    Destroy();
  }
  return code;
}

int StackTraceDlg::ShowDump(wxWindow* parent, const std::string& title, std::vector<std::string> lines) {
  PruneOpen();
  // At most kMaxOpen dialogs stay open: the oldest ones close first.
  while (g_open.size() >= static_cast<size_t>(kMaxOpen)) {
    if (StackTraceDlg* oldest = g_open.front().get()) oldest->Destroy();
    g_open.erase(g_open.begin());
  }
  // A dump dialog never owns another: closing one must not take later dumps with it.
  if (dynamic_cast<StackTraceDlg*>(parent)) parent = nullptr;
  auto* dialog = new StackTraceDlg(parent, title, std::move(lines));
  wxWeakRef<StackTraceDlg> self(dialog);
  const int code = dialog->Run();
  if (code == wxID_OK && self) g_open.emplace_back(self);
  return code;
}

void StackTraceDlg::SetWorkAreaSource(std::function<wxRect()> source) { g_workArea = std::move(source); }
void StackTraceDlg::ResetPlacement() {
  g_corner.reset();
  g_lastOpen = false;
}
std::vector<StackTraceDlg*> StackTraceDlg::OpenDialogs() {
  PruneOpen();
  std::vector<StackTraceDlg*> out;
  for (const auto& w : g_open) out.push_back(w.get());
  return out;
}
void StackTraceDlg::SetLoopHook(std::function<void(StackTraceDlg*)> hook) { g_loopHook = std::move(hook); }

// ---------------------------------------------------------------------------------------------

void* LoadSkinLibrary() { return nullptr; }
void ApplySkinTexture(wxWindow*) {}
void* QuerySkinScrollBarDrawer(wxWindow*) { return nullptr; }

bool SetLayeredAttributes(wxWindow* window, unsigned long, unsigned char alpha, unsigned flags) {
  if (!window) return false;
  if (flags & kLayeredColorKey) return false;
  const bool translucent = (flags & kLayeredAlpha) && alpha != 255;
  auto* top = dynamic_cast<wxTopLevelWindow*>(window);
  if (!top || !top->CanSetTransparent()) return !translucent;
  return top->SetTransparent(translucent ? alpha : 255);
}

bool IsLayeringAvailable() {
  wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  auto* frame = dynamic_cast<wxTopLevelWindow*>(top);
  return frame && frame->CanSetTransparent();
}
