#include "application/winapp/foundation/ui/InPlaceEdit.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/eventfilter.h>
#include <wx/toplevel.h>

#include <algorithm>

namespace {
CInPlaceEdit* g_instance = nullptr;

// A button of the window an edit lies in acts on what was typed: the edit ends before the
// button's own handling, whether the click took the focus (the toolkit tells of that only after
// the click is handled) or the button was pressed by its key. One watch for the process, made
// with the edit and kept as long as the toolkit runs (a filter cannot go while events pass it).
class ButtonWatch : public wxEventFilter {
 public:
  ButtonWatch() { wxEvtHandler::AddFilter(this); }

  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() != wxEVT_BUTTON || !g_instance || !g_instance->Editing()) return Event_Skip;
    auto* button = dynamic_cast<wxWindow*>(event.GetEventObject());
    if (button && wxGetTopLevelParent(button) == wxGetTopLevelParent(g_instance)) g_instance->OnFocusLost();
    return Event_Skip;
  }
};

// The edit is one line: a text brought into it ends at its first line break.
std::string FirstLine(std::string text) {
  text.erase(std::min(text.size(), text.find_first_of("\r\n")));
  return text;
}
}  // namespace

CInPlaceEdit& CInPlaceEdit::Instance() {
  [[maybe_unused]] static ButtonWatch* const buttons = new ButtonWatch();
  if (!g_instance) g_instance = new CInPlaceEdit();
  return *g_instance;
}

CInPlaceEdit::~CInPlaceEdit() {
  if (g_instance == this) g_instance = nullptr;
}

bool CInPlaceEdit::Begin(wxWindow* parent, const wxRect& rect, const char* text, long lParam, UINT id, long style,
                         wxWindow* notifyTarget) {
  if (!parent) return false;
  if (!notifyTarget) notifyTarget = parent;
  m_lParam = lParam;
  if (created_) {
    if (holder_->GetParent() != parent) holder_->Reparent(parent);
    SetId(static_cast<int>(id));
    SetWindowStyleFlag(style);
  } else {
    // The edit lies in a window of its own over the owner's windows. Drawn straight into the
    // owner, it lay under the owner's inner windows (a list's rows) once an input method made
    // them windows of the display server's, as the one a Japanese locale brings does: the user
    // typed blind.
    holder_ = new wxWindow();
    holder_->Hide();
    if (!holder_->Create(parent, wxID_ANY, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE)) {
      delete holder_;
      holder_ = nullptr;
      return false;
    }
    Hide();
    if (!Create(holder_, static_cast<int>(id), wxEmptyString, wxPoint(0, 0), rect.GetSize(), style)) {
      holder_->Destroy();
      holder_ = nullptr;
      return false;
    }
    created_ = true;
    // Enter and Esc are the edit's before its dialog sees them (Enter would press the default
    // button, Esc close the dialog).
    Bind(wxEVT_CHAR_HOOK, &CInPlaceEdit::OnKey, this);
    Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
      e.Skip();
      typed_ = true;
    });
    // A pasted text of several lines gives its first line, as a one-line edit takes it.
    Bind(wxEVT_TEXT_PASTE, [this](wxClipboardTextEvent& e) {
      wxTextDataObject data;
      bool got = false;
      if (wxTheClipboard->Open()) {
        got = wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(data);
        wxTheClipboard->Close();
      }
      if (!got) {
        e.Skip();
        return;
      }
      long from = 0, to = 0;
      GetSelection(&from, &to);
      Replace(from, to, wxString::FromUTF8(FirstLine(data.GetText().utf8_string())));
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
      e.Skip();
      // The toolkit names the window that takes the focus only when the program gave it; a click
      // on another control of the dialog and another program taking the activation both come
      // without one, and only what holds the focus afterwards tells them apart.
      if (e.GetWindow()) {
        OnFocusLost();
        return;
      }
      CallAfter([this, edit = edits_] {
        // No window of this program has the focus: another program's window took the activation
        // from the whole window, not the focus from the edit. The toolkit gives the focus back to
        // the edit when the window is active again, and the typing goes on there (were the edit
        // ended, it would land in the list and start the text anew).
        wxWindow* focus = FindFocus();
        if (edit == edits_ && focus && focus != this) OnFocusLost();
      });
    });
    m_font = parent->GetFont();
    SetFont(m_font);
  }
  m_bCancel = 0;
  m_bComposing = false;
  m_hwndFocus = parent;
  m_hwndNotify = notifyTarget;
  wxRect r = rect;
  r.y -= 3;
  r.height += 6;
  m_strText = text ? text : "";
  ChangeValue(wxString::FromUTF8(m_strText));
  editing_ = true;
  typed_ = false;
  ++edits_;

  NotifyEvent begin(this, GetId(), IPN_BEGINEDIT);
  begin.text = m_strText;
  begin.lParam = m_lParam;
  SendNotify(parent, begin);

  holder_->SetSize(r);
  SetSize(0, 0, r.width, r.height);
  holder_->Show();
  Show();
  holder_->Raise();
  SetFocus();
  SelectAll();
  // The toolkit may place the caret when the focus actually arrives; select again after it,
  // unless text typed meanwhile has replaced the selection.
  CallAfter([this] {
    if (editing_ && !typed_) SelectAll();
  });
  ShowPosition(GetInsertionPoint());
  Refresh();
  return true;
}

void CInPlaceEdit::OnKey(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
    OnEndKey(false);
  } else if (key == WXK_ESCAPE) {
    OnEndKey(true);
  } else {
    event.Skip();
  }
}

void CInPlaceEdit::OnEndKey(bool escape) {
  if (m_bComposing) {
    m_bComposing = false;
    return;
  }
  m_bCancel = escape ? 1 : 0;
  // The edit ends as a focus loss ends it, then the focus goes back. Hidden first, the edit no
  // longer holds the focus: a list given the focus while its own child edit still had it kept
  // none, and the keys went nowhere (Esc and Enter no longer reached the dialog).
  OnFocusLost();
  if (m_hwndFocus) m_hwndFocus->SetFocus();
}

void CInPlaceEdit::OnFocusLost() {
  if (!editing_) return;
  editing_ = false;
  // Text dropped or middle-click pasted comes in whole; the edit still ends at its first line.
  m_strText = FirstLine(GetValue().utf8_string());
  NotifyEvent end(this, GetId(), IPN_ENDEDIT);
  end.text = m_strText;
  end.cancelled = m_bCancel;
  end.lParam = m_lParam;
  SendNotify(m_hwndNotify.get(), end);
  Hide();
  if (holder_) holder_->Hide();
}
