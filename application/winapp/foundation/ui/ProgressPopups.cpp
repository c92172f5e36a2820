#include "application/winapp/foundation/ui/ProgressPopups.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/evtloop.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>

#include "platform/ui/resources.h"

namespace {
// String ids of the dialogs' titles (their templates' captions).
constexpr UINT kSavingTitle = 166;
constexpr UINT kClipboardTitle = 187;
}  // namespace

CProgressCtrl2::CProgressCtrl2(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxControl(parent, id, pos, size, wxBORDER_SUNKEN) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxPaintDC dc(this);
    Draw(dc, wxRect(GetClientSize()));
  });
}

wxSize CProgressCtrl2::DoGetBestSize() const { return wxSize(200, GetCharHeight() + 6); }

void CProgressCtrl2::SetRange32(std::uint32_t lower, std::uint32_t upper) {
  lower_ = lower;
  upper_ = upper;
}

void CProgressCtrl2::SetPos(std::uint32_t pos) {
  pos_ = pos;
  const unsigned percent = Percent();
  if (!firstPaint_ && percent == shown_) return;
  firstPaint_ = false;
  shown_ = percent;
  ++invalidations_;
  Refresh();
  Update();
}

unsigned CProgressCtrl2::Percent() const {
  if (upper_ <= lower_) return 0;
  // A position outside the bounds reads as the nearer bound.
  const std::uint32_t d = std::clamp(pos_, lower_, upper_) - lower_;
  const std::uint32_t r = upper_ - lower_;
  // d * 100 stays within 32 bits below 42,949,672.
  if (d < 42949672u) return d * 100u / r;
  return r / 100u ? d / (r / 100u) : 0;
}

int CProgressCtrl2::FilledWidth(int width) const {
  if (upper_ <= lower_) return 0;
  const double f = double(pos_ - lower_) / double(upper_ - lower_);
  return static_cast<int>(width * std::clamp(f, 0.0, 1.0));
}

void CProgressCtrl2::Draw(wxDC& dc, const wxRect& client) const {
  wxRect filled = client;
  filled.width = FilledWidth(client.width);
  wxRect rest = client;
  rest.x = filled.GetRight() + 1;
  rest.width = client.GetRight() - rest.x + 1;
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)));
  if (filled.width > 0) dc.DrawRectangle(filled);
  dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
  if (rest.width > 0) dc.DrawRectangle(rest);
  dc.SetFont(GetFont());
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  const wxString text = wxString::Format("%u%%", Percent());
  const struct {
    const wxRect& part;
    wxSystemColour colour;
  } parts[] = {{filled, wxSYS_COLOUR_HIGHLIGHTTEXT}, {rest, wxSYS_COLOUR_BTNTEXT}};
  for (const auto& p : parts) {
    if (p.part.width <= 0) continue;
    wxDCClipper clip(dc, p.part);
    dc.SetTextForeground(wxSystemSettings::GetColour(p.colour));
    dc.DrawLabel(text, client, wxALIGN_CENTER);
  }
}

void PumpPendingEvents() {
  if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
}

DisabledOwner::DisabledOwner(wxWindow* owner, wxWindow* popup) : owner_(owner) {
  if (!owner_) return;
  focus_ = wxWindow::FindFocus();
  for (wxWindow* w : wxTopLevelWindows) {
    if (w == popup || w->GetParent() != owner_ || !w->IsShown() || !w->IsThisEnabled()) continue;
    owned_.emplace_back(w);
    w->Disable();
  }
  owner_->Disable();
}

void DisabledOwner::Enable() {
  for (const wxWeakRef<wxWindow>& w : owned_)
    if (w) w->Enable();
  owned_.clear();
  if (!owner_ || owner_->IsEnabled()) return;
  owner_->Enable();
  // Drawn again as a whole: a window the toolkit draws while the owner's children are still
  // being enabled (a help text shown as the pointer comes back on a button) keeps the children
  // whose text did not change in their disabled colours.
  owner_->Refresh();
  if (focus_) focus_->SetFocus();
}

CProgressPopup::CProgressPopup(wxWindow* owner, UINT titleId)
    : wxDialog(owner, wxID_ANY, wxString::FromUTF8(pelmor::ui::LoadResourceString(titleId)), wxDefaultPosition,
               wxDefaultSize, wxCAPTION),
      owner_(owner, this) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  message_ = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(320, -1));
  progress_ = new CProgressCtrl2(this, wxID_ANY, wxDefaultPosition, wxSize(320, 18));
  auto* cancel = new wxButton(this, wxID_CANCEL);
  sizer->Add(message_, 0, wxALL | wxEXPAND, 10);
  sizer->Add(progress_, 0, wxLEFT | wxRIGHT | wxEXPAND, 10);
  sizer->Add(cancel, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
  SetSizerAndFit(sizer);
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CancelByUser(); });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { CancelByUser(); });
  SetEscapeId(wxID_CANCEL);
}

CProgressPopup::~CProgressPopup() = default;

void CProgressPopup::SetMessage(UINT id) { SetMessageText(pelmor::ui::LoadResourceString(id)); }

void CProgressPopup::SetMessageText(const std::string& text) { message_->SetLabel(wxString::FromUTF8(text)); }

namespace {
// Reads whether an event loop runs and was asked to end (protected members of the loop class).
struct LoopExitState : wxEventLoopBase {
  static bool ExitRequested(const wxEventLoopBase* loop) {
    return (loop->*(&LoopExitState::IsInsideRun))() && loop->*(&LoopExitState::m_shouldExit);
  }
};
}  // namespace

bool QuitRequestedWhilePumping() {
  const wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  return loop && LoopExitState::ExitRequested(loop);
}

bool CProgressPopup::PumpMessages() {
  if (cancelled_) return true;
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  // Once the program was asked to quit nothing more is pumped: the operation finishes and the
  // request ends the loop afterwards.
  if (!loop || QuitRequestedWhilePumping()) return cancelled_;
  PumpPendingEvents();
  // A quit request met while pumping stays for the main loop, which then ends with exit code 1.
  if (QuitRequestedWhilePumping() && wxEventLoopBase::GetActive() == loop) loop->ScheduleExit(1);
  return cancelled_;
}

void CProgressPopup::CancelByUser() {
  owner_.Enable();
  cancelled_ = true;
  Hide();
}

CDlgSavingProgress::CDlgSavingProgress(wxWindow* owner) : CProgressPopup(owner, kSavingTitle) {
  CentreOnParent();
  Show();
  Update();
}

CDlgInfoWriteClipbd::CDlgInfoWriteClipbd(wxWindow* owner) : CProgressPopup(owner, kClipboardTitle) { CentreOnParent(); }

CDlgInformation::CDlgInformation(wxWindow* owner)
    : wxDialog(owner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
      owner_(owner, this) {
  Bind(wxEVT_PAINT, &CDlgInformation::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &CDlgInformation::OnMouse, this);
  Bind(wxEVT_LEFT_UP, &CDlgInformation::OnMouse, this);
  Bind(wxEVT_MOTION, &CDlgInformation::OnMouse, this);
  Bind(wxEVT_CHAR_HOOK, &CDlgInformation::OnKey, this);
}

CDlgInformation::~CDlgInformation() = default;

void CDlgInformation::SetMessage(UINT id) { SetMessageText(pelmor::ui::LoadResourceString(id)); }

void CDlgInformation::SetMessageText(const std::string& text) {
  text_ = text;
  if (IsShown()) {
    Refresh();
    Show(true);
    Update();
  }
}

wxSize CDlgInformation::TextExtent() {
  wxClientDC dc(this);
  dc.SetFont(GetFont());
  wxCoord w = 0, h = 0;
  dc.GetMultiLineTextExtent(wxString::FromUTF8(text_), &w, &h);
  return wxSize(w, h);
}

bool CDlgInformation::Show(bool show) {
  if (!show) return wxDialog::Show(false);
  const wxSize text = TextExtent();
  SetSize(text.x + 30, text.y + 20);
  CentreOnParent();
  const bool changed = wxDialog::Show(true);
  if (GetParent()) GetParent()->SetFocus();
  return changed;
}

bool CDlgInformation::Destroy() {
  owner_.Enable();
  return wxDialog::Destroy();
}

void CDlgInformation::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  Draw(dc, wxRect(GetClientSize()));
}

void CDlgInformation::Draw(wxDC& dc, const wxRect& client) {
  const wxRect r = wxRect(client).Deflate(3);
  // Etched: a shadow line with a highlight line one pixel to the right and below it, so the
  // edge reads as a groove (shadow outside at the top and left, inside at the bottom and right).
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DSHADOW)));
  dc.DrawRectangle(r.x, r.y, r.width - 1, r.height - 1);
  dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DHIGHLIGHT)));
  dc.DrawRectangle(r.x + 1, r.y + 1, r.width - 1, r.height - 1);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetFont(GetFont());
  dc.DrawLabel(wxString::FromUTF8(text_), r, wxALIGN_CENTER);
}

void CDlgInformation::OnMouse(wxMouseEvent& e) {
  // The whole panel drags the window, kept inside the parent's client area (left and top win).
  if (e.LeftDown()) {
    dragStart_ = e.GetPosition();
    CaptureMouse();
  } else if (e.LeftUp()) {
    if (HasCapture()) ReleaseMouse();
  } else if (e.Dragging() && HasCapture()) {
    wxPoint to = ClientToScreen(e.GetPosition()) - dragStart_;
    if (wxWindow* parent = GetParent())
      to = KeepInside(to, GetSize(), wxRect(parent->ClientToScreen(wxPoint(0, 0)), parent->GetClientSize()));
    Move(to);
  }
}

wxPoint CDlgInformation::KeepInside(wxPoint to, const wxSize& size, const wxRect& area) {
  if (to.x + size.x > area.GetRight() + 1) to.x = area.GetRight() + 1 - size.x;
  if (to.y + size.y > area.GetBottom() + 1) to.y = area.GetBottom() + 1 - size.y;
  if (to.x < area.x) to.x = area.x;
  if (to.y < area.y) to.y = area.y;
  return to;
}

void CDlgInformation::OnKey(wxKeyEvent& e) {
  if (e.GetKeyCode() != WXK_ESCAPE) {
    e.Skip();
    return;
  }
  owner_.Enable();
  cancelled_ = true;
  Hide();
}
