#include "application/winapp/mainwnd/StatusBar.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/toplevel.h>

#include <cstdarg>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/ui/BitmapEx.h"
#include "application/winapp/foundation/ui/NotifyEvent.h"
#include "application/winapp/foundation/ui/ResourceImage.h"
#include "application/winapp/mainwnd/LayoutMeter.h"
#include "application/winapp/mainwnd/MainWndResources.h"
#include "platform/ui/resources.h"
#include "platform/ui/toolkit_windows.h"

namespace {

constexpr UINT kMeterBitmap = 209;
constexpr UINT kStateFormat = 62874;
constexpr UINT kStateOn = 62875;
constexpr UINT kStateOff = 62876;
constexpr UINT kCountsFormat = 62439;
constexpr UINT kPaneIds[] = {kPaneMessage, kPaneState, kPaneTimeSpan, kPaneCounts};

// The meter picture, white turned into the button face; loaded once.
const wxBitmap& MeterPicture() {
  static wxBitmap picture = [] {
    const wxImage image = LoadResourcePng(kMeterBitmap);
    if (!image.IsOk()) return wxBitmap();
    wxImage copy = image;
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    copy.Replace(255, 255, 255, face.Red(), face.Green(), face.Blue());
    return wxBitmap(copy);
  }();
  return picture;
}

}  // namespace

// ---- TimeSpanMeter ----

bool TimeSpanMeter::Create(wxWindow* parent, wxWindowID id) {
  if (!wxWindow::Create(parent, id, wxDefaultPosition, wxSize(0, 0), wxFULL_REPAINT_ON_RESIZE)) return false;
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
  Bind(wxEVT_PAINT, &TimeSpanMeter::OnPaint, this);
  Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& e) {
    DoubleClickAt(e.GetX(), e.GetY());
    e.Skip();
  });
  return true;
}

bool TimeSpanMeter::SetValue(const TimeSpanValue& value) {
  if (value == value_) return false;
  value_ = value;
  Refresh(false);
  return true;
}

int TimeSpanMeter::PictureWidth() const {
  const wxBitmap& picture = MeterPicture();
  return picture.IsOk() ? picture.GetWidth() : 0;
}

int TimeSpanMeter::GetRequiredWidth() {
  if (!everMeasured_ || !(value_ == measured_)) {
    wxScreenDC dc;
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    const wxSize extent = dc.GetTextExtent(wxString::FromUTF8(Text()));
    width_ = PictureWidth() + extent.x + 8;
    measured_ = value_;
    everMeasured_ = true;
    ++measurements_;
  }
  return width_;
}

void TimeSpanMeter::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
  dc.SetBackground(wxBrush(face));
  dc.Clear();
  const wxBitmap& picture = MeterPicture();
  if (picture.IsOk()) dc.DrawBitmap(picture, 4, 0, true);
  dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  dc.SetTextBackground(face);
  dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
  const wxSize client = GetClientSize();
  const int left = PictureWidth() + 4;
  dc.DrawLabel(wxString::FromUTF8(Text()), wxRect(left, 0, std::max(0, client.x - left), client.y),
               wxALIGN_LEFT | wxALIGN_BOTTOM);
}

void TimeSpanMeter::DoubleClickAt(int x, int y) {
  const int picture = PictureWidth();
  if (x < 4 || x >= picture + 4) return;
  wxWindow* target = target_ ? target_ : GetParent();
  if (!target) return;
  NotifyEvent notify(this, GetId(), NM_DBLCLK);
  notify.itemSpec = 2;
  notify.lParam = x >= picture / 2 + 4 ? 1 : 0;
  notify.point = wxPoint(x, y);
  target->GetEventHandler()->ProcessEvent(notify);
}

// ---- CQrxStatusBar ----

bool CQrxStatusBar::Create(wxWindow* parent, wxWindowID id) {
  // No size grip: it would take room from the counts pane.
  if (!wxStatusBar::Create(parent, id, wxSTB_SHOW_TIPS | wxSTB_ELLIPSIZE_END | wxFULL_REPAINT_ON_RESIZE)) return false;
  widths_ = {-1, 100, 50, 100};
  SetFieldsCount(4, widths_.data());
  meter_ = new TimeSpanMeter();
  if (!meter_->Create(this)) return false;
  meter_->SetNotifyTarget(parent);
  Bind(wxEVT_SIZE, &CQrxStatusBar::OnSize, this);
  Bind(wxEVT_LEFT_DCLICK, &CQrxStatusBar::OnDoubleClick, this);
  LayoutMeter();
  return true;
}

int CQrxStatusBar::PaneIndex(UINT paneId) {
  for (int i = 0; i < static_cast<int>(std::size(kPaneIds)); ++i)
    if (kPaneIds[i] == paneId) return i;
  return -1;
}

int CQrxStatusBar::TextWidth(const std::string& text) const {
  wxClientDC dc(const_cast<CQrxStatusBar*>(this));
  dc.SetFont(GetFont());
  return dc.GetTextExtent(wxString::FromUTF8(text)).x + 16;  // the text's margins
}

void CQrxStatusBar::SetTimeSpan(const TimeSpanValue& value) {
  if (!meter_ || !meter_->SetValue(value)) return;
  LayoutMeter();
}

void CQrxStatusBar::LayoutMeter() {
  if (!meter_ || GetFieldsCount() < 2) return;
  ++layouts_;
  const int n = GetFieldsCount();
  std::vector<int> edges;
  for (int i = 0; i < n; ++i) {
    wxRect r;
    GetFieldRect(i, r);
    edges.push_back(r.GetRight() + 1);
  }
  const std::vector<int> laid = LayoutMeterEdges(edges, meter_->GetRequiredWidth());
  // The message pane stays variable: it takes what the fixed panes leave.
  if (static_cast<int>(widths_.size()) == n && n > 2) {
    for (int i = 1; i < n; ++i) widths_[i] = laid[i] - laid[i - 1];
    const int wanted = meter_->GetRequiredWidth() + 2;
    widths_[n - 2] = wanted;
    SetStatusWidths(n, widths_.data());
    // The pane's rectangle lies inside its borders: widen the pane by what they take.
    wxRect inner;
    if (GetFieldRect(n - 2, inner) && inner.width != wanted) {
      widths_[n - 2] += wanted - inner.width;
      SetStatusWidths(n, widths_.data());
    }
  }
  wxRect r;
  GetFieldRect(n - 2, r);
  r.Deflate(1);
  meter_->SetSize(r);
  meter_->Refresh();
}

void CQrxStatusBar::SetPaneText(UINT paneId, const std::string& text) {
  const int index = PaneIndex(paneId);
  if (index < 0 || index >= GetFieldsCount()) return;
  if (index > 0 && index < static_cast<int>(widths_.size())) {
    const int wanted = TextWidth(text);
    widths_[index] = wanted;
    SetStatusWidths(GetFieldsCount(), widths_.data());
    // The text goes inside the pane's borders: widen the pane by what they take.
    wxRect inner;
    if (GetFieldRect(index, inner) && inner.width < wanted) {
      widths_[index] += wanted - inner.width;
      SetStatusWidths(GetFieldsCount(), widths_.data());
    }
  }
  LayoutMeter();
  SetStatusText(wxString::FromUTF8(text), index);
}

void CQrxStatusBar::DoUpdateStatusText(int number) {
  // A new text is drawn at once, and with it the whole frame: a document page that came into
  // the frame since the main loop last laid it out (a log handed over, a fourth tab, the log of a
  // capture just started) gets its size first, or the toolkit complains on stderr of drawing it
  // with negative sizes. The frame's help texts come this way too (the pointer over a toolbar
  // button when the frame is enabled again after a capture's start).
  pelmor::ui::LayOutNow(dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(this)));
  wxStatusBar::DoUpdateStatusText(number);
}

void CQrxStatusBar::SetModeText(bool realTimeFilterActive, bool triggerActive) {
  const std::string on = pelmor::ui::LoadResourceString(kStateOn);
  const std::string off = pelmor::ui::LoadResourceString(kStateOff);
  const std::string format = pelmor::ui::LoadResourceString(kStateFormat);
  SetPaneText(kPaneState, pelmor::ui::FormatText(format.c_str(), (realTimeFilterActive ? on : off).c_str(),
                                                 (triggerActive ? on : off).c_str()));
}

bool CQrxStatusBar::SetCounts(std::uint32_t packets, std::uint32_t transactions) {
  const std::pair<std::int64_t, std::int64_t> pair{packets, transactions};
  if (pair == lastCounts_) return false;
  const std::string format = pelmor::ui::LoadResourceString(kCountsFormat);
  SetPaneText(kPaneCounts, pelmor::ui::FormatText(format.c_str(), packets, transactions));
  lastCounts_ = pair;
  return true;
}

void CQrxStatusBar::ClearCounts() {
  if (lastCounts_ == std::pair<std::int64_t, std::int64_t>{-1, -1}) return;
  // The pane keeps its width: the next log's counts take it again.
  SetStatusText(wxString(), PaneIndex(kPaneCounts));
  lastCounts_ = {-1, -1};
}

std::vector<UINT> CQrxStatusBar::DoubleClickAt(const wxPoint& p) {
  std::vector<UINT> commands;
  wxRect r;
  if (GetFieldRect(PaneIndex(kPaneCounts), r) && r.Contains(p)) commands.push_back(kCommandStatistics);
  if (GetFieldRect(PaneIndex(kPaneState), r) && r.Contains(p)) commands.push_back(kCommandCaptureSettings);
  return commands;
}

void CQrxStatusBar::OnSize(wxSizeEvent& e) {
  e.Skip();
  CallAfter([this] { LayoutMeter(); });
}

void CQrxStatusBar::OnDoubleClick(wxMouseEvent& e) {
  wxWindow* frame = GetParent();
  for (UINT command : DoubleClickAt(e.GetPosition())) {
    if (!frame) break;
    wxCommandEvent cmd(wxEVT_MENU, MapCommandId(command));
    cmd.SetEventObject(this);
    cmd.SetInt(1);
    frame->GetEventHandler()->ProcessEvent(cmd);
  }
  e.Skip();
}

// ---- IStatusBar ----

namespace {

class StatusBarCtrl : public RCObjectRootEx<RCObjectMultiThreadModel>, public IStatusBar {
 public:
  void SetText(const char* format, ...) override {
    wxWindow* main = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    auto* frame = dynamic_cast<wxFrame*>(main);
    if (!frame) return;
    std::string pattern;
    if (reinterpret_cast<std::uintptr_t>(format) <= 0xFFFF)
      pattern = pelmor::ui::LoadResourceString(static_cast<UINT>(reinterpret_cast<std::uintptr_t>(format)));
    else
      pattern = format;
    va_list args;
    va_start(args, format);
    const std::string text = pelmor::ui::FormatTextV(pattern.c_str(), args);
    va_end(args);
    if (frame->GetStatusBar()) frame->SetStatusText(wxString::FromUTF8(text), 0);
  }
};

}  // namespace

bool GetStatusBarCtrl(IStatusBar** out) {
  if (!out) return false;
  static RCObject2WithoutDeleting<StatusBarCtrl> instance;
  instance.AddRef();
  *out = &instance;
  return true;
}

// ---- CToolTipCtrlEx ----

int CToolTipCtrlEx::AddTools(wxWindow* dialog, const Tool* tools, int count) {
  for (int i = 0; i < count; ++i) {
    map_[static_cast<std::uint32_t>(tools[i].controlId)] = tools[i].stringId;
    wxWindow* child = dialog ? dialog->FindWindow(tools[i].controlId) : nullptr;
    std::string text;
    if (child && OnNeedText(tools[i].controlId, &text)) child->SetToolTip(wxString::FromUTF8(text));
  }
  return static_cast<int>(map_.size());
}

int CToolTipCtrlEx::AddTool(wxWindow* dialog, int controlId, UINT stringId) {
  const Tool tool{controlId, stringId};
  return AddTools(dialog, &tool, 1);
}

bool CToolTipCtrlEx::OnNeedText(int controlId, std::string* text) const {
  const auto it = map_.find(static_cast<std::uint32_t>(controlId));
  if (it == map_.end() || it->second == 0) return false;
  std::string s = pelmor::ui::LoadResourceString(it->second);
  if (s.empty()) return false;
  if (text) *text = std::move(s);
  return true;
}
