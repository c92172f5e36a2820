#include "application/winapp/search/ui/DlgCancel.h"

#include <wx/activityindicator.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <time.h>

#include "application/winapp/foundation/ui/ProgressPopups.h"
#include "platform/ui/resources.h"

namespace search::ui {

CDlgCancel::CDlgCancel(wxWindow* owner)
    : wxDialog(owner, wxID_ANY, wxTheApp ? wxTheApp->GetAppDisplayName() : wxString(), wxDefaultPosition,
               wxDefaultSize, wxCAPTION),
      owner_(owner, this) {
#ifdef __WXGTK__
  // Shown at once, not held back until the window manager tells the frame's size: the toolkit
  // would then keep the whole size fitted without a frame and take the frame out of the client
  // area (squeezing the Cancel button), and the window manager would place the window itself.
  // Shown at once, the window keeps its client size and place and grows by the frame.
  m_deferShow = false;
#endif
  auto* box = new wxBoxSizer(wxVERTICAL);
  animation_ = new wxActivityIndicator(this, kAnimationId, wxDefaultPosition, wxSize(48, 48));
  animation_->Hide();
  text_ = new wxStaticText(this, kTextId, wxString(), wxDefaultPosition, wxSize(260, -1));
  text_->Hide();
  auto* cancel = new wxButton(this, wxID_CANCEL);
  box->Add(animation_, 0, wxALIGN_CENTER | wxALL, 8);
  box->Add(text_, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
  box->Add(cancel, 0, wxALIGN_CENTER | wxALL, 10);
  SetSizerAndFit(box);
  SetMinSize(wxSize(280, -1));
  Fit();
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancel(); }, wxID_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCancel(); });
}

void CDlgCancel::PlayAnimation(UINT) {
  animation_->Show();
  animation_->Start();
  Layout();
  Fit();
}

void CDlgCancel::SetMessage(UINT stringId) {
  text_->SetLabel(wxString::FromUTF8(pelmor::ui::LoadResourceString(stringId)));
  text_->Show();
  Layout();
  Fit();
}

bool CDlgCancel::PumpMessages() {
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  while (!cancelled_ && loop && loop->Pending()) {
    // The toolkit answers "end" also when a nested loop has just ended (a modal dialog shown
    // during the search, such as the transfer-type prompt, tells the loop around it to look at
    // its own end flag): only a loop that was asked to end ends the search, and ends after it.
    if (!loop->Dispatch() && QuitRequestedWhilePumping()) {
      loop->ScheduleExit(1);
      cancelled_ = true;
      break;
    }
  }
  return cancelled_;
}

void CDlgCancel::OnCancel() {
  owner_.Enable();
  cancelled_ = true;
  Hide();
}

DlgCancelProgress::~DlgCancelProgress() {
  if (dialog_) dialog_->Destroy();
}

std::int64_t DlgCancelProgress::NowMs() {
  // Read at every position a search tests: the coarse monotonic clock costs a few nanoseconds
  // and is exact to a few milliseconds, ample for steps of 200 ms.
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

DlgCancelProgress::DlgCancelProgress(wxWindow* owner, wxWindow* centreOver) : dialog_(new CDlgCancel(owner)) {
  dialog_->PlayAnimation(kAnimationSearching);
  if (centreOver) {
    const wxRect r = centreOver->GetScreenRect();
    const wxSize s = dialog_->GetSize();
    dialog_->Move(r.x + (r.width - s.x) / 2, r.y + (r.height - s.y) / 2);
  }
}

void DlgCancelProgress::Show() { dialog_->Show(); }

bool DlgCancelProgress::Pump() { return dialog_ ? dialog_->PumpMessages() : false; }

bool DlgCancelProgress::Cancelled() { return dialog_ && dialog_->IsCancelled(); }

}  // namespace search::ui
