#include "application/winapp/foundation/ui/ChildFrame.h"

#include <wx/app.h>
#include <wx/control.h>
#include <wx/dcscreen.h>
#include <wx/docview.h>
#include <wx/settings.h>

#include "platform/ui/messages.h"
#include "platform/ui/toolkit_windows.h"

wxString TabLabelText(const wxWindow* window, const wxString& title) {
  // Well within the smallest main window's width, and wide enough for a name with its comment.
  const int widest = window ? window->FromDIP(400) : 400;
  wxScreenDC dc;
  dc.SetFont(window ? window->GetFont() : *wxNORMAL_FONT);
  if (dc.GetTextExtent(title).x <= widest) return title;
  return wxControl::Ellipsize(title, dc, wxELLIPSIZE_MIDDLE, widest, wxELLIPSIZE_FLAGS_NONE);
}

CTabbedChildFrame::CTabbedChildFrame(wxDocument* doc, wxView* view, wxMDIParentFrame* parent, wxWindowID id,
                                     const wxString& title)
    : wxDocMDIChildFrame(doc, view, parent, id, TabLabelText(parent, title)), title_(title) {}

void CTabbedChildFrame::SetTitle(const wxString& title) {
  title_ = title;
  wxDocMDIChildFrame::SetTitle(TabLabelText(GetParent(), title));
}

CChildFrame::CChildFrame(wxDocument* doc, wxView* view, wxMDIParentFrame* parent, wxWindowID id,
                         const wxString& title)
    : CTabbedChildFrame(doc, view, parent, id, title) {
  // The bars' results are not checked: a frame without a bar is still a frame.
  sideBar_.Create(this, wxWANTS_CHARS | CBRS_ALIGN_LEFT, kSideBarId);
  headerBar_.Create(this, wxWANTS_CHARS | CBRS_ALIGN_TOP, kHeaderBarId);

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  column_ = new wxBoxSizer(wxVERTICAL);
  row->Add(&sideBar_, 0, wxEXPAND);
  row->Add(column_, 1, wxEXPAND);
  column_->Add(&headerBar_, 0, wxEXPAND);
  SetSizer(row);

  static const UINT headerChanges = pelmor::ui::RegisterWindowMessage("__KTItemHeaderChanges__");
  pelmor::ui::BindMessage(this, headerChanges, [this](WPARAM, LPARAM) { OnHeaderChanges(); });
  WatchCaptionRightClick(this);
  // The keys move the rows of the active log before any click on them: the view takes the
  // keyboard focus when its frame becomes the active one (a new log, another tab) and when the
  // toolkit gives the focus to the frame itself (the main window activated).
  Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
    if (viewWindow_ && viewWindow_->IsShown())
      viewWindow_->SetFocus();
    else
      e.Skip();
  });
  Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
    e.Skip();
    if (!e.GetActive()) return;
    // A log opened before the main window is first shown (a file named at the start) is left to
    // the start, which gives it the focus once the window is up: a focus moved while the window
    // was being shown made it come up at its smallest size.
    const wxWindow* top = wxGetTopLevelParent(this);
    if (!(top && top->IsShown())) return;
    CallAfter([this] {
      wxWindow* focus = FindFocus();
      if (viewWindow_ && viewWindow_->IsShown() && !(focus && IsDescendant(focus)))
        viewWindow_->SetFocus();
    });
  });
}

void CChildFrame::SetViewWindow(wxWindow* window) {
  if (viewWindow_) column_->Detach(viewWindow_);
  viewWindow_ = window;
  if (window) column_->Add(window, 1, wxEXPAND);
  Layout();
}

namespace {

void PostCommentCommand() {
  wxWindow* main = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  if (!main) return;
  auto* command = new wxCommandEvent(wxEVT_MENU, pelmor::ui::WxCommandId(kCommentCommandId));
  command->SetExtraLong(0);
  wxQueueEvent(main, command);
}

}  // namespace

void WatchCaptionRightClick(wxMDIChildFrame* frame) {
  // In the tabbed main window the frame's caption is its tab: a right click there brings the
  // document to the front (as a click on a caption activates its frame) and is a caption click.
  pelmor::ui::WatchTabSecondaryPress(frame, [frame] {
    frame->Activate();
    PostCommentCommand();
  });
}

void CChildFrame::OnNonClientRightDown(HitTest where) {
  if (where == HitTest::Caption) PostCommentCommand();
}

void CChildFrame::OnHeaderChanges() {
  static const UINT headerChanges = pelmor::ui::RegisterWindowMessage("__KTItemHeaderChanges__");
  wxView* view = GetView();
  if (view && view->GetFrame() && viewWindow_) pelmor::ui::PostMessage(viewWindow_, headerChanges, 0, 0);
}

void CChildFrame::DoGiveHelp(const wxString& text, bool show) {
  if (wxMDIParentFrame* main = GetMDIParent()) main->DoGiveHelp(text, show);
}
