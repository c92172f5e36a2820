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

// The text the tab of a child frame shows for its title: the title itself, or, when it is wider
// than a tab may be (a long file name), the title shortened by an ellipsis in its middle, so that
// the tab stays within the smallest main window.
wxString TabLabelText(const wxWindow* window, const wxString& title);

// A child frame of the tabbed main window: its tab shows its title (TabLabelText), while the
// frame keeps the whole title.
class CTabbedChildFrame : public wxDocMDIChildFrame {
 public:
  CTabbedChildFrame(wxDocument* doc, wxView* view, wxMDIParentFrame* parent, wxWindowID id, const wxString& title);

  void SetTitle(const wxString& title) override;
  wxString GetTitle() const override { return title_; }

 private:
  wxString title_;
};

class CChildFrame : public CTabbedChildFrame {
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
