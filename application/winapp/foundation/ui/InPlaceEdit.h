// One edit control shared by the process, laid over a cell of a list (or any rectangle of a
// window) to edit a text in place. It sends IPN_BEGINEDIT to the parent when an edit starts and
// IPN_ENDEDIT to the notify target when it ends: Enter, a button of its window or the focus going
// to another window of the program commits, Esc cancels; another program taking the activation
// leaves the edit running.
#pragma once

#include <wx/font.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <string>

#include "application/winapp/foundation/ui/NotifyEvent.h"
#include "platform/com/types.h"

class CInPlaceEdit : public wxTextCtrl {
 public:
  enum : int { kDefaultId = 0x4000 };

  // The process's instance, made at the first call. Its window moves from owner to owner, in a
  // window of its own that lies over the owner's (the edit's parent); when an owner is destroyed
  // while the edit is its child, the next call makes a new one.
  static CInPlaceEdit& Instance();

  // Starts an edit of `text` over `rect` of `parent`; `notifyTarget` defaults to the parent.
  bool Begin(wxWindow* parent, const wxRect& rect, const char* text, long lParam, UINT id, long style,
             wxWindow* notifyTarget = nullptr);

  // Key handling (a test may call it): Enter commits, Esc cancels; both move the focus back.
  // A key that confirms an input-method composition does not end the edit.
  void OnEndKey(bool escape);
  void SetComposing(bool composing) { m_bComposing = composing; }
  // Ends the edit as a focus loss or a button does: takes the text, notifies, hides.
  void OnFocusLost();
  bool Editing() const { return editing_; }

  std::string m_strText;
  wxFont m_font;
  int m_bCancel = 1;
  wxWeakRef<wxWindow> m_hwndFocus;
  wxWeakRef<wxWindow> m_hwndNotify;
  long m_lParam = 0;
  bool m_bComposing = false;

 private:
  CInPlaceEdit() = default;
  ~CInPlaceEdit() override;
  void OnKey(wxKeyEvent& event);

  wxWindow* holder_ = nullptr;  // the edit's parent, a child of the owner
  bool editing_ = false;
  bool typed_ = false;  // text typed since the edit began
  unsigned edits_ = 0;  // edits begun: a late focus notice ends only the edit it was for
  bool created_ = false;
};
