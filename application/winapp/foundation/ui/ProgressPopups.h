// Modeless popups shown while a long operation runs on the UI thread: an information panel
// (CDlgInformation) and two progress dialogs with a message, a progress bar and Cancel
// (CDlgInfoWriteClipbd for clipboard copies and exports, CDlgSavingProgress for saving a log).
// The operation calls PumpMessages between its steps; it answers whether the user cancelled.
#pragma once

#include <wx/dialog.h>
#include <wx/control.h>
#include <wx/dc.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/types.h"

// A progress bar with a 32-bit range and position that prints its percentage across the bar
// ("42%"), the text in the selection's text colour over the filled part and in the button text
// colour over the rest.
class CProgressCtrl2 : public wxControl {
 public:
  CProgressCtrl2(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize);
  void SetRange32(std::uint32_t lower, std::uint32_t upper);
  // Repaints only when the percentage changes (or at the first call).
  void SetPos(std::uint32_t pos);
  std::uint32_t GetPos() const { return pos_; }
  std::uint32_t GetUpper() const { return upper_; }
  // The whole percentage shown, 0 when the bounds are equal.
  unsigned Percent() const;
  // The right edge of the filled part in a client area of `width` pixels.
  int FilledWidth(int width) const;
  // How often the bar was invalidated (a test reads it).
  int Invalidations() const { return invalidations_; }
  // Paints the bar and its text into `dc` over `client`.
  void Draw(wxDC& dc, const wxRect& client) const;

 protected:
  wxSize DoGetBestSize() const override;

 private:
  std::uint32_t lower_ = 0, upper_ = 100, pos_ = 0;
  bool firstPaint_ = true;
  unsigned shown_ = 0;
  int invalidations_ = 0;
};

// Lets the application process the waiting user-interface and input events (other events wait
// until the operation has ended).
void PumpPendingEvents();
// True when the running event loop has been asked to end.
bool QuitRequestedWhilePumping();

// The owner of a popup, disabled while the popup is up, and with it the shown windows it owns
// besides the popup (the find dialog, floating windows): while the popup pumps events, no
// command comes from them. A disabled window loses the keyboard focus and does not take it back
// when enabled: the window that had it gets it back on Enable. Windows that were disabled
// already stay so.
class DisabledOwner {
 public:
  DisabledOwner(wxWindow* owner, wxWindow* popup);
  ~DisabledOwner() { Enable(); }
  DisabledOwner(const DisabledOwner&) = delete;
  DisabledOwner& operator=(const DisabledOwner&) = delete;
  void Enable();

 private:
  wxWindow* owner_;
  std::vector<wxWeakRef<wxWindow>> owned_;
  wxWeakRef<wxWindow> focus_;
};

// The shared design of the two progress dialogs: the owner is disabled while the dialog exists.
class CProgressPopup : public wxDialog {
 public:
  ~CProgressPopup() override;
  // The message from string `id`, or a text.
  void SetMessage(UINT id);
  void SetMessageText(const std::string& text);
  CProgressCtrl2* Progress() const { return progress_; }
  // Processes waiting events; the cancelled flag. A quit request met while pumping ends the
  // pumping (this call and the later ones) and is left for the main loop (exit code 1).
  bool PumpMessages();
  bool Cancelled() const { return cancelled_; }
  // As if the user pressed Cancel (also Esc).
  void CancelByUser();

 protected:
  CProgressPopup(wxWindow* owner, UINT titleId);

 private:
  DisabledOwner owner_;
  wxStaticText* message_ = nullptr;
  CProgressCtrl2* progress_ = nullptr;
  bool cancelled_ = false;
};

class CDlgSavingProgress : public CProgressPopup {
 public:
  // Centred over the owner and shown at once.
  explicit CDlgSavingProgress(wxWindow* owner);
};

class CDlgInfoWriteClipbd : public CProgressPopup {
 public:
  // Centred; shown and enabled by its user.
  explicit CDlgInfoWriteClipbd(wxWindow* owner);
};

// A borderless panel with a centred text; dragging anywhere moves it inside its parent.
class CDlgInformation : public wxDialog {
 public:
  explicit CDlgInformation(wxWindow* owner);
  ~CDlgInformation() override;
  void SetMessage(UINT id);
  void SetMessageText(const std::string& text);
  // False hides; true sizes the panel to its text (+30 by +20 pixels), centres it on its parent
  // and shows it without taking the focus from the parent.
  bool Show(bool show = true) override;
  // Enables the owner at once (the window itself goes at the next idle time): input that was
  // waiting behind the step that showed the panel reaches the owner instead of being dropped.
  bool Destroy() override;
  bool Cancelled() const { return cancelled_; }
  // The size the text needs, without the margins.
  wxSize TextExtent();
  // Paints the panel's face into `client` (its client rectangle): an etched edge 3 pixels in and
  // the text centred inside it.
  void Draw(wxDC& dc, const wxRect& client);
  // Where a panel of `size` dragged to `to` ends up inside `area` (screen coordinates): the
  // right and bottom edges are pulled in first, then the left and top, so those win when the
  // panel is larger than the area.
  static wxPoint KeepInside(wxPoint to, const wxSize& size, const wxRect& area);

 private:
  void OnPaint(wxPaintEvent&);
  void OnMouse(wxMouseEvent&);
  void OnKey(wxKeyEvent&);
  DisabledOwner owner_;
  std::string text_;
  bool cancelled_ = false;
  wxPoint dragStart_;
};
