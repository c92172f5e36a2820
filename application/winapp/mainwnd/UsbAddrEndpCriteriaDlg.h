// The criteria child panel of the search pages: the address list and the endpoint list as two
// texts, and a button that opens the address/endpoint grid for detailed editing. It takes the
// place of a placeholder control of its parent.
#pragma once

#include <wx/panel.h>

#include <string>

#include "application/winapp/devicemodel/AddrEndpCriteria.h"
#include "platform/com/types.h"

class wxTextCtrl;

inline constexpr UINT kTemplateAddrEndpCriteria = 343;

class UsbAddrEndpCriteriaDlg_If : public wxPanel {
 public:
  using wxPanel::wxPanel;
  virtual bool GetBitmap(AddrEndpBitmap* out) = 0;
};

class UsbAddrEndpCriteriaDlg : public UsbAddrEndpCriteriaDlg_If {
 public:
  static constexpr int kAddressId = 1016;
  static constexpr int kEndpointId = 1001;
  static constexpr int kDetailId = 1154;

  explicit UsbAddrEndpCriteriaDlg(wxWindow* parent);

  bool GetBitmap(AddrEndpBitmap* out) override { return criteria_.GetBitmap(out); }
  // Edits <-> record: saving applies changed texts; a text that does not parse shows a message,
  // focuses the address edit and fails.
  bool TransferDataToWindow() override;
  bool TransferDataFromWindow() override;
  // The detail button: the grid opens on the selection; after OK the texts follow the bitmap.
  void OnDetail();
  // Test hook: replaces the modal grid (answers whether it ended with OK, editing the bitmap).
  static void SetDetailRunner(bool (*runner)(wxWindow* parent, AddrEndpBitmap* bitmap));

  AddrEndpCriteria& Criteria() { return criteria_; }
  bool Changed() const { return changed_; }

 private:
  bool changed_ = false;
  std::string addressText_;
  std::string endpointText_;
  AddrEndpCriteria criteria_;
  wxTextCtrl* address_ = nullptr;
  wxTextCtrl* endpoint_ = nullptr;
};

// Makes the panel over the parent's placeholder control (same place, right after it in the
// window order), shows it and hides the placeholder; null when there is no placeholder.
UsbAddrEndpCriteriaDlg* CreateUsbAddrEndpCriteriaDlg(wxWindow* parent, int placeholderId);

// Shows a message box, or hands the text to a test hook (which answers the button pressed).
int ShowDialogMessage(wxWindow* parent, const std::string& text, long style);
// True while a message of ShowDialogMessage is up (its modal loop runs timers and idle work).
bool IsDialogMessageShowing();
// True while the running event loop yields (a clipboard query waiting for its answer yields to
// clipboard events only). Such a yield still fires timers but holds back every input and drawing
// event until it returns: a modal message opened from a timer there would never be painted nor
// take a key or a click. A timer that finds the loop yielding opens its message from a queued
// call (CallAfter), which runs only after the yield has returned.
bool IsEventLoopYielding();
void SetDialogMessageHook(int (*hook)(const std::string& text, long style));
