// The MDI child frame of a log document: a side bar on the left, the item header bar on top,
// and the view below the header.
#pragma once

#include <wx/docmdi.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "platform/com/types.h"

// Control-bar style bits kept by the bars' Create.
enum : long { CBRS_ALIGN_LEFT = 0x1000, CBRS_ALIGN_TOP = 0x2000 };

// The side bar of a log child frame (bitmap buttons come with the log view).
class CVerticalBar : public wxPanel {
 public:
  bool Create(wxWindow* parent, long style, int id);
};

// The header bar above the item list (its columns come with the main window's controls).
class ItemHeaderBar : public wxPanel {
 public:
  bool Create(wxWindow* parent, long style, int id);
};

inline constexpr int kSideBarId = 102;
inline constexpr int kHeaderBarId = 103;
inline constexpr int kCommentCommandId = 32788;

class CChildFrame : public wxDocMDIChildFrame {
 public:
  CChildFrame(wxDocument* doc, wxView* view, wxMDIParentFrame* parent, wxWindowID id, const wxString& title);

  CVerticalBar& SideBar() { return sideBar_; }
  ItemHeaderBar& HeaderBar() { return headerBar_; }

  // Places the view's window below the header bar.
  void SetViewWindow(wxWindow* window);

  // A right click on the frame's non-client area: on the caption it posts the log document's
  // comment command to the main window.
  enum class HitTest { Caption, Border, Client };
  void OnNonClientRightDown(HitTest where);

 private:
  void OnHeaderChanges();

  CVerticalBar sideBar_;
  ItemHeaderBar headerBar_;
  wxBoxSizer* column_ = nullptr;
  wxWindow* viewWindow_ = nullptr;
};
