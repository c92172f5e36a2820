#include "application/winapp/foundation/ui/FloatBars.h"

#include <wx/app.h>
#include <wx/dataview.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/settings.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "application/winapp/foundation/ui/FadeSliderCtrl.h"
#include "application/winapp/foundation/ui/FloatingPopup.h"
#include "application/winapp/foundation/ui/ResourceImage.h"
#include "platform/ui/resources.h"

namespace {

std::function<int()> g_screenHeight;
std::function<wxPoint()> g_cursor;
int g_layering = -1;

int ScreenHeight() {
  if (g_screenHeight) return g_screenHeight();
  wxDisplay display(0u);
  return display.GetGeometry().height;
}

wxPoint CursorPosition() { return g_cursor ? g_cursor() : wxGetMousePosition(); }

constexpr long kToolWindowStyle = wxFRAME_TOOL_WINDOW | wxFRAME_NO_TASKBAR | wxFRAME_FLOAT_ON_PARENT;

}  // namespace

wxRect WorkAreaOf(wxWindow* window) {
  int index = window ? wxDisplay::GetFromWindow(window) : wxNOT_FOUND;
  wxDisplay display(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index));
  return display.GetClientArea();
}

int FloatTrackBarHeight(int steps, int screenHeight) {
  for (int h : {20, 15, 12, 10, 8, 6, 5})
    if (2 * steps * h < screenHeight) return steps * h;
  return steps * 5;
}

void SetScreenHeightSource(std::function<int()> source) { g_screenHeight = std::move(source); }

SliderPlace PlaceSliderBeside(const wxRect& bar, const wxRect& work) {
  const int barRight = bar.GetRight() + 1;  // the first pixel right of the bar
  if (barRight + 30 >= work.GetRight() + 1) return SliderPlace{bar.GetLeft(), bar.GetTop(), kShowAtRightEdge};
  return SliderPlace{barRight, bar.GetTop(), 0};
}

// ---- the fade slider

bool FloatTrackBar::Setup(wxWindow* const& owner) {
  frame_ = new (std::nothrow) wxFrame(owner, wxID_ANY, wxString(), wxPoint(0, 0), wxSize(10, 10),
                                      kToolWindowStyle | wxBORDER_SIMPLE);
  if (!frame_) return false;
  slider_ = new FadeSliderCtrl(frame_, 1000);
  thumbWidth_ = slider_->ThumbWidth() + 10;  // the tick wedges beside the thumb
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(slider_, 1, wxEXPAND);
  frame_->SetSizer(sizer);
  auto scroll = [this](wxScrollEvent& e) { OnScroll(e.GetEventType()); };
  for (auto type : {wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN,
                    wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK, wxEVT_SCROLL_THUMBRELEASE,
                    wxEVT_SCROLL_CHANGED})
    slider_->Bind(type, scroll);
  InstallFloatingPopupFilters(frame_);
  // The window keeps the object while it exists.
  InternalAddRef();
  frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
    e.Skip();
    if (e.GetEventObject() != frame_) return;
    frame_ = nullptr;
    slider_ = nullptr;
    sink_.Reset();
    Release();
  });
  return true;
}

FloatTrackBar::~FloatTrackBar() = default;

bool FloatTrackBar::SetSink(IFloatTrackBarSink* sink) {
  sink_ = sink;
  return true;
}

int FloatTrackBar::ToPosition(int value) const { return inverted_ ? min_ + max_ - value : value; }

int FloatTrackBar::Value() const {
  const int p = slider_ ? slider_->GetValue() : min_;
  return inverted_ ? min_ + max_ - p : p;
}

bool FloatTrackBar::SetPos(int value) {
  if (slider_) slider_->SetValue(ToPosition(value));
  return true;
}

bool FloatTrackBar::ShowAt(wxWindow*, int x, int y, unsigned flags) {
  if (!frame_) return true;
  if (flags & kShowAtRightEdge) x -= frame_->GetSize().x;
  frame_->Move(x, y);
  if (!frame_->IsShown()) frame_->ShowWithoutActivating();
  frame_->Raise();
  return true;
}

bool FloatTrackBar::Hide() {
  if (frame_) frame_->Hide();
  return true;
}

bool FloatTrackBar::SetRange(int first, int second, int steps) {
  inverted_ = second < first;
  min_ = std::min(first, second);
  max_ = std::max(first, second);
  if (!slider_) return true;
  slider_->SetRange(min_, max_);
  const int n = steps > 1 ? steps : max_ - min_;
  frame_->SetClientSize(thumbWidth_ + 5, FloatTrackBarHeight(n, ScreenHeight()));
  return true;
}

bool FloatTrackBar::SetEmphasis(bool on) {
  if (emphasis_ == on) return true;
  emphasis_ = on;
  if (frame_ && frame_->CanSetTransparent()) frame_->SetTransparent(on ? 192 : 255);
  if (frame_) frame_->Refresh();
  return true;
}

bool FloatTrackBar::HitTest(int x, int y) {
  if (dragging_) return true;
  return frame_ && frame_->IsShown() && frame_->GetScreenRect().Contains(x, y);
}

bool FloatTrackBar::FireValue() {
  if (!sink_) return false;
  return sink_->OnValue(Value());
}

void FloatTrackBar::OnScroll(int type) {
  if (type == wxEVT_SCROLL_THUMBTRACK) dragging_ = true;
  if (sink_) sink_->OnValue(Value());
  if (type == wxEVT_SCROLL_THUMBRELEASE || type == wxEVT_SCROLL_CHANGED) dragging_ = false;
}

bool CreateFloatTrackBar(wxWindow* owner, IFloatTrackBar** out) {
  return RCObject2<FloatTrackBar, wxWindow*>::Create(out, owner);
}

// ---- floating bars

bool FloatBarBase::IsLayeringAvailable() {
  if (g_layering >= 0) return g_layering == 1;
  wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  return top && top->CanSetTransparent();
}

void FloatBarBase::SetLayeringAvailable(int state) { g_layering = state; }
void FloatBarBase::SetCursorSource(std::function<wxPoint()> source) { g_cursor = std::move(source); }

FloatBarBase::FloatBarBase(wxWindow* owner, IFloatTrackBar* slider, const wxString& title, const wxPoint& pos,
                           const wxSize& size)
    : wxFrame(owner, wxID_ANY, title, pos, size, kToolWindowStyle | wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER),
      slider_(slider) {
  timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { CheckFade(); });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    if (slider_) slider_->Hide();
    e.Skip();
  });
}

FloatBarBase::~FloatBarBase() {
  timer_.Stop();
}

void FloatBarBase::ApplySliderLevel() {
  if (slider_) slider_->FireValue();
}

bool FloatBarBase::SetAlpha(int alpha) {
  if (!IsLayeringAvailable() || !CanSetTransparent()) return false;
  return SetTransparent(static_cast<wxByte>(std::clamp(alpha, 0, 255)));
}

void FloatBarBase::SetFaded(bool faded) {
  if (faded == faded_) return;
  if (faded) {
    if (slider_) slider_->FireValue();
  } else if (IsLayeringAvailable() && CanSetTransparent() && !SetTransparent(255)) {
    return;  // still faded: the next mouse move tries again
  }
  faded_ = faded;
}

void FloatBarBase::PlaceSlider() {
  if (!slider_) return;
  const SliderPlace p = PlaceSliderBeside(GetScreenRect(), WorkAreaOf(this));
  slider_->ShowAt(this, p.x, p.y, p.flags);
}

void FloatBarBase::OnRelayMouseMove() {
  if (!IsLayeringAvailable()) return;
  timer_.Start(kFadeCheckMs);
  SetFaded(false);
  PlaceSlider();
}

void FloatBarBase::CheckFade() {
  if (IsFadeLocked()) return;
  const wxPoint cursor = CursorPosition();
  const bool inside = GetScreenRect().Contains(cursor);
  SetFaded(!inside);
  if (inside) return;
  PlaceSlider();
  if (slider_ && slider_->HitTest(cursor.x, cursor.y)) return;
  if (slider_) slider_->Hide();
  timer_.Stop();
}

void FloatBarBase::RelayMouseMoves(wxWindow* window) {
  if (!window) return;
  window->Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
    e.Skip();
    OnRelayMouseMove();
  });
  for (wxWindow* child : window->GetChildren()) RelayMouseMoves(child);
}

wxColour InfoBackground() {
  // Themes with dark tooltips would show dark text on dark ground: the classic pale yellow then.
  const wxColour c = wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK);
  const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  if (c.IsOk() && std::abs(c.GetLuminance() - text.GetLuminance()) >= 0.5) return c;
  return wxColour(255, 255, 225);
}

// ---- sizes and places after the content

namespace {

// A row of the bars' lists: the text or the 16-pixel icon, with the cell padding of the theme.
int RowHeight(wxWindow* list) { return std::max(list->GetCharHeight(), 16) + 10; }

// The expander and indentation of one level of the tree.
constexpr int kLevelIndent = 28;
// The icon with its padding before a name, and the padding around a cell's text.
constexpr int kIconWidth = 28;
constexpr int kCellPadding = 20;

}  // namespace

ListFit FitTreeListColumns(wxTreeListCtrl* list, int nameCap, int valueCap) {
  // At least as wide as the column titles.
  auto title = [list](unsigned column) {
    const wxDataViewColumn* c = list->GetDataView() ? list->GetDataView()->GetColumn(column) : nullptr;
    return c ? list->GetTextExtent(c->GetTitle()).x + kCellPadding : 0;
  };
  int name = title(0), value = title(1), rows = 0;
  const wxTreeListItem root = list->GetRootItem();
  for (wxTreeListItem i = list->GetFirstItem(); i.IsOk(); i = list->GetNextItem(i)) {
    int depth = 0;
    bool shown = true;
    for (wxTreeListItem p = list->GetItemParent(i); p.IsOk() && p != root; p = list->GetItemParent(p)) {
      ++depth;
      shown = shown && list->IsExpanded(p);
    }
    rows += shown ? 1 : 0;
    name = std::max(name, list->GetTextExtent(list->GetItemText(i, 0)).x + kLevelIndent * (depth + 1) + kIconWidth +
                              kCellPadding);
    value = std::max(value, list->GetTextExtent(list->GetItemText(i, 1)).x + kCellPadding);
  }
  const ListFit fit{name > 0 ? std::min(name, nameCap) : list->GetColumnWidth(0),
                    value > 0 ? std::min(value, valueCap) : list->GetColumnWidth(1), rows};
  list->SetColumnWidth(0, fit.name);
  list->SetColumnWidth(1, fit.value);
  return fit;
}

wxSize BarSizeForList(wxWindow* bar, wxTreeListCtrl* list, const ListFit& fit, const wxSize& atLeast,
                      const wxRect& workArea) {
  const int row = RowHeight(list);
  const int scrollBar = std::max(wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list), 12);
  // The toolkit's list asks for its frame, scroll bar and cell spacing besides the columns; a
  // bar narrower than that is widened by the toolkit itself, past the place it was kept at.
  wxSize listSize(fit.name + fit.value + scrollBar + 48,
                  std::min((fit.shownRows + 1) * row + 8, workArea.height * 2 / 3));
  // What the bar holds besides the list (a toolbar), and its frame.
  bar->Layout();
  const wxSize besides = bar->GetClientSize() - list->GetSize();
  const wxSize frame = bar->GetSize() - bar->GetClientSize();
  wxSize size = listSize + wxSize(std::max(0, besides.x), std::max(0, besides.y)) + frame;
  size.IncTo(atLeast);
  size.DecTo(workArea.GetSize());
  return size;
}

wxRect KeepInside(const wxRect& rect, const wxRect& work) {
  wxRect r(rect.GetPosition(), wxSize(std::min(rect.width, work.width), std::min(rect.height, work.height)));
  if (r.GetRight() > work.GetRight()) r.x = work.GetRight() + 1 - r.width;
  if (r.GetBottom() > work.GetBottom()) r.y = work.GetBottom() + 1 - r.height;
  r.x = std::max(r.x, work.x);
  r.y = std::max(r.y, work.y);
  return r;
}

wxPoint PlaceBarBeside(const wxRect& view, const wxSize& bar, const wxRect& work) {
  return KeepInside(wxRect(wxPoint(view.GetRight() + 1, view.GetTop()), bar), work).GetPosition();
}

// ---- fade levels

int ClampFadeLevel(long stored) { return stored < 5 || stored > 255 ? 255 : static_cast<int>(stored); }

int& FadeLevelForRequestWindows() {
  static int level = 255;
  return level;
}

int& FadeLevelForInfoWindows() {
  static int level = 255;
  return level;
}



wxVector<wxBitmapBundle> RowIconBundles() {
  wxVector<wxBitmapBundle> icons;
  wxImage strip = LoadResourcePng(kRowIconsBitmap);
  if (strip.IsOk() && !strip.HasMask() && !strip.HasAlpha()) strip.SetMaskColour(255, 0, 255);
  for (const wxImage& cell : SplitImageStrip(strip, 16)) icons.push_back(wxBitmapBundle(wxBitmap(cell)));
  return icons;
}

// ---- device bars

namespace {

wxTreeListCtrl* MakeDeviceList(wxWindow* parent) {
  auto* list = new wxTreeListCtrl(parent, 1001, wxDefaultPosition, wxDefaultSize, wxTL_SINGLE);
  // The first tool window of a run is shown for a moment with almost no client area, while the
  // toolkit learns the size of the window manager's frame around it: a list laid out that small
  // has scroll bars of negative height, which the toolkit reports on stderr.
  // The first tool window of a run is laid out for a moment with a client area of one or two
  // pixels, while the toolkit learns the size of the window manager's frame around it; a user may
  // make a bar that small too. A list laid out that small has scroll bars of negative height,
  // which the toolkit reports on stderr: below its smallest size the list keeps that size and is
  // cut off by the bar.
  const wxSize smallest = list->FromDIP(wxSize(160, 160));
  parent->Bind(wxEVT_SIZE, [parent, list, smallest](wxSizeEvent& e) {
    const wxSize client = parent->GetClientSize();
    if (client.x >= smallest.x && client.y >= smallest.y) {
      e.Skip();  // the sizer lays the list out
      return;
    }
    list->SetSize(wxRect(wxPoint(0, 0), wxSize(std::max(client.x, smallest.x), std::max(client.y, smallest.y))));
  });
  list->SetBackgroundColour(InfoBackground());
  list->GetView()->SetBackgroundColour(InfoBackground());
  const wxVector<wxBitmapBundle> icons = RowIconBundles();
  if (!icons.empty()) list->SetImages(icons);
  int average = 8;
  {
    int w = 0, h = 0;
    list->GetTextExtent("WWWWW", &w, &h);
    if (w > 0) average = w / 5;
  }
  list->AppendColumn(wxString::FromUTF8(pelmor::ui::LoadResourceString(kIdsDetailName)), 15 * average);
  list->AppendColumn(wxString::FromUTF8(pelmor::ui::LoadResourceString(kIdsDetailValue)), 10 * average);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(list, 1, wxEXPAND);
  parent->SetSizer(sizer);
  return list;
}

wxWeakRef<DeviceSummaryBar> g_summaryBar;
ComPtr<IFloatTrackBar> g_summarySlider;

class InfoFadeSink final : public IFloatTrackBarSink {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IFloatTrackBarSink::iid || iid == IUnknown::iid) {
      *out = static_cast<IFloatTrackBarSink*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  bool OnValue(int value) override {
    FadeLevelForInfoWindows() = value;
    if (!g_summaryBar) return false;
    return g_summaryBar->SetAlpha(value);
  }
};

}  // namespace

DeviceSummaryBar::DeviceSummaryBar(wxWindow* frame, IFloatTrackBar* slider)
    : FloatBarBase(frame, slider, wxString::FromUTF8(pelmor::ui::LoadResourceString(kIdsDeviceSummaryTitle)),
                   frame->GetScreenPosition() + wxPoint(20, 20), wxSize(250, 180)) {
  list_ = MakeDeviceList(this);
  RelayMouseMoves(list_);
  InstallFloatingPopupFilters(this);
  SetSize(std::max(250, list_->GetColumnWidth(0) + list_->GetColumnWidth(1) + 16), 25 * std::max(12, GetCharHeight()));
  // The close box hides the bar; it is made once.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    if (e.CanVeto()) {
      e.Veto();
      Hide();
      return;
    }
    e.Skip();
  });
  ApplySliderLevel();
}

DeviceClassListBar::DeviceClassListBar(wxWindow* frame)
    : wxFrame(frame, wxID_ANY, wxString(), frame->GetScreenPosition() + wxPoint(20, 20), wxSize(250, 180),
              kToolWindowStyle | wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER) {
  list_ = MakeDeviceList(this);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    if (e.CanVeto()) {
      e.Veto();
      Hide();
      return;
    }
    e.Skip();
  });
}

IFloatTrackBarSink* FadeControlForInfoWnd() {
  static InfoFadeSink sink;
  return &sink;
}

bool CreateDeviceSummaryBar(wxWindow* frame) {
  if (g_summaryBar) return true;
  if (!frame) return false;
  ComPtr<IFloatTrackBar> slider;
  if (!CreateFloatTrackBar(frame, &slider)) return false;
  slider->SetRange(255, 5, 10);
  slider->SetEmphasis(true);
  slider->SetPos(FadeLevelForInfoWindows());
  slider->SetSink(FadeControlForInfoWnd());
  auto* bar = new (std::nothrow) DeviceSummaryBar(frame, slider.Get());
  if (!bar) return false;
  g_summarySlider = slider;
  bar->Hide();
  g_summaryBar = bar;
  return true;
}

void DestroyDeviceSummaryBar() {
  if (g_summaryBar) g_summaryBar->Destroy();
  g_summaryBar = nullptr;
  if (g_summarySlider) {
    g_summarySlider->SetSink(nullptr);
    if (auto* impl = dynamic_cast<FloatTrackBar*>(g_summarySlider.Get()); impl && impl->Window())
      impl->Window()->Destroy();
  }
  g_summarySlider.Reset();
}

DeviceSummaryBar* GetDeviceSummaryBar() { return g_summaryBar.get(); }

bool IsDeviceSummaryBarVisible() { return g_summaryBar && g_summaryBar->IsShown(); }

void ShowDeviceSummaryBar(bool show) {
  if (!g_summaryBar) return;
  if (show)
    g_summaryBar->ShowWithoutActivating();
  else
    g_summaryBar->Hide();
}

void ClearDeviceSummary() {
  if (g_summaryBar) g_summaryBar->List()->DeleteAllItems();
}

bool AddDeviceSummaryItem(int level, const char* name, const char* value) {
  if (!g_summaryBar) return false;
  wxTreeListCtrl* list = g_summaryBar->List();
  // The parent is the last row one level up.
  wxTreeListItem parent = list->GetRootItem();
  for (int depth = 0; depth < level; ++depth) {
    wxTreeListItem last;
    for (wxTreeListItem child = list->GetFirstChild(parent); child.IsOk(); child = list->GetNextSibling(child))
      last = child;
    if (!last.IsOk()) break;
    parent = last;
  }
  const int icon = list->GetImageCount() >= 3 ? 2 : -1;
  const wxTreeListItem item = list->AppendItem(parent, wxString::FromUTF8(name ? name : ""), icon, icon);
  if (!item.IsOk()) return false;
  list->SetItemText(item, 1, wxString::FromUTF8(value ? value : ""));
  return true;
}

void PlaceDeviceSummaryBar(const wxRect& view) {
  if (!g_summaryBar || g_summaryBar->Placed()) return;
  g_summaryBar->PlaceAt(PlaceBarBeside(view, g_summaryBar->GetSize(), WorkAreaOf(g_summaryBar)));
}

void FloatBarBase::PlaceAt(const wxPoint& at) {
  placed_ = true;
  placement_.PlaceAt(at);
}

HeldPlacement::HeldPlacement(wxTopLevelWindow* bar) : bar_(bar) {
  timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTick(); });
}

HeldPlacement::~HeldPlacement() { timer_.Stop(); }

void HeldPlacement::PlaceAt(const wxPoint& at) {
  at_ = at;
  ticks_ = 0;
  held_ = 0;
  bar_->Move(KeepInside(wxRect(at, bar_->GetSize()), WorkAreaOf(bar_)).GetPosition());
  timer_.Start(100);
}

void HeldPlacement::OnTick() {
  constexpr int kMostTicks = 20, kHeldTicks = 3;
  const wxPoint inside = KeepInside(wxRect(at_, bar_->GetSize()), WorkAreaOf(bar_)).GetPosition();
  if (!bar_->IsShown() || bar_->GetScreenPosition() != inside) {
    // The window manager's placement holds no button: the user is dragging the bar.
    if (bar_->IsShown() && wxGetMouseState().ButtonIsDown(wxMOUSE_BTN_ANY)) {
      timer_.Stop();
      return;
    }
    held_ = 0;
    // Forced: the toolkit may believe the bar is there already.
    if (bar_->IsShown()) bar_->SetSize(inside.x, inside.y, -1, -1, wxSIZE_USE_EXISTING | wxSIZE_FORCE);
  } else {
    ++held_;
  }
  if (++ticks_ >= kMostTicks || held_ >= kHeldTicks) timer_.Stop();
}

void ExpandDeviceSummary() {
  if (!g_summaryBar) return;
  wxTreeListCtrl* list = g_summaryBar->List();
  for (wxTreeListItem item = list->GetFirstItem(); item.IsOk(); item = list->GetNextItem(item)) list->Expand(item);
  const wxRect work = WorkAreaOf(g_summaryBar);
  const ListFit fit = FitTreeListColumns(list, work.width / 3, work.width / 2);
  const wxRect now = g_summaryBar->GetRect();
  wxRect fitted(now.GetPosition(), BarSizeForList(g_summaryBar, list, fit, now.GetSize(), work));
  const wxRect inside = KeepInside(fitted, work);
  if (now.x >= work.x && now.GetRight() <= work.GetRight()) fitted.x = inside.x;
  if (now.y >= work.y && now.GetBottom() <= work.GetBottom()) fitted.y = inside.y;
  if (fitted != now) g_summaryBar->SetSize(fitted);
}

DeviceClassListBar* CreateDeviceClassListBar(wxWindow* frame) {
  if (!frame) return nullptr;
  auto* bar = new (std::nothrow) DeviceClassListBar(frame);
  if (!bar) return nullptr;
  bar->PlaceAt(wxPoint(25, 15));
  return bar;
}
