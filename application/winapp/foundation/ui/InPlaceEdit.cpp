#include "application/winapp/foundation/ui/InPlaceEdit.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include <algorithm>

namespace {
CInPlaceEdit* g_instance = nullptr;

// The edit is one line: a text brought into it ends at its first line break.
std::string FirstLine(std::string text) {
  text.erase(std::min(text.size(), text.find_first_of("\r\n")));
  return text;
}
}  // namespace

CInPlaceEdit& CInPlaceEdit::Instance() {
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
    if (GetParent() != parent) Reparent(parent);
    SetId(static_cast<int>(id));
    SetWindowStyleFlag(style);
  } else {
    Hide();
    if (!Create(parent, static_cast<int>(id), wxEmptyString, rect.GetPosition(), rect.GetSize(), style)) return false;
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
      // The focus going to no window of this program: another program's window came up or was
      // clicked and took the activation from the whole window, not the focus from the edit. The
      // toolkit gives the focus back to the edit when the window is active again, and the typing
      // goes on there (were the edit ended, it would land in the list and start the text anew).
      if (!e.GetWindow()) return;
      OnFocusLost();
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

  NotifyEvent begin(this, GetId(), IPN_BEGINEDIT);
  begin.text = m_strText;
  begin.lParam = m_lParam;
  SendNotify(parent, begin);

  SetSize(r);
  Show();
  Raise();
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
}
