// The MDI child frame of a log document: a side bar on the left, the item header bar on top,
// and the view below the header.
#pragma once

#include <wx/docmdi.h>
#include <wx/sizer.h>

#include "application/winapp/foundation/ui/ItemHeaderBar.h"
#include "application/winapp/foundation/ui/VerticalBar.h"
#include "platform/com/types.h"

inline constexpr int kSideBarId = 102;
inline constexpr int kHeaderBarId = 103;
inline constexpr int kCommentCommandId = 32788;

// Lets a right click on the frame's caption (its tab in the tabbed main window) bring the frame's
// document to the front and post the comment command to the main window, which gives it to that
// document: the log frame and the VBUS log frame do so alike.
void WatchCaptionRightClick(wxMDIChildFrame* frame);

class CChildFrame : public wxDocMDIChildFrame {
 public:
  CChildFrame(wxDocument* doc, wxView* view, wxMDIParentFrame* parent, wxWindowID id, const wxString& title);

  wxWindow* ViewWindow() const { return viewWindow_; }

  CVerticalBar& SideBar() { return sideBar_; }
  ItemHeaderBar& HeaderBar() { return headerBar_; }

  // Places the view's window below the header bar; the focus the frame gets goes on to it.
  void SetViewWindow(wxWindow* window);

  // A right click on the frame's non-client area: on the caption (the frame's tab in the tabbed
  // main window) it posts the log document's comment command to the main window.
  enum class HitTest { Caption, Border, Client };
  void OnNonClientRightDown(HitTest where);

  // The frame has no status bar of its own in the tabbed main window: the help texts of its
  // menu items go to the main window's message pane.
  void DoGiveHelp(const wxString& text, bool show) override;

 private:
  void OnHeaderChanges();

  CVerticalBar sideBar_;
  ItemHeaderBar headerBar_;
  wxBoxSizer* column_ = nullptr;
  wxWindow* viewWindow_ = nullptr;
};
