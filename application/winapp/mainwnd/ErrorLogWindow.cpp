#include "application/winapp/mainwnd/ErrorLogWindow.h"

#include <wx/button.h>
#include <wx/stockitem.h>
#include <wx/sizer.h>
#include <wx/thread.h>

#include "application/winapp/mainwnd/DialogLayout.h"
#include "application/winapp/render/FontSet.h"
#include "platform/ui/toolkit_windows.h"

CDlgErrorLog::~CDlgErrorLog() {
  // Producers waiting for room are let go; what they still hold is dropped with the window.
  if (ring_) ring_->Close();
}

bool CDlgErrorLog::Create(wxWindow* parent, const std::string& title) {
  if (!wxDialog::Create(parent, wxID_ANY, wxString::FromUTF8(title), wxDefaultPosition, wxSize(640, 360),
                        wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER))
    return false;
#ifdef __WXGTK__
  // Shown at once, not once the window manager has told the size of its frame: at start-up the
  // window comes up together with a message of the start (the description files could not be
  // loaded). Held back, it came up after that message and over it, in the screen's corner over
  // the main window's menu bar; at once, the window manager places it over the main window and
  // the message that follows stays on top.
  m_deferShow = false;
#endif
  ring_ = std::make_unique<ErrorLogRing>([this] { CallAfter(&CDlgErrorLog::Drain); });
  edit_ = new wxTextCtrl(this, kEditId, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                         wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL | wxTE_DONTWRAP);
  // A fixed-pitch face that draws Japanese as well: the marks under a message's source line are
  // counted in columns (a wide character two), which hold only where one face draws the line's
  // Latin text, its Japanese and the blanks and marks below it.
  wxFontInfo font(9);
  font.Family(wxFONTFAMILY_TELETYPE);
  if (const std::string face = JapaneseFixedFaceName(); !face.empty()) font.FaceName(wxString::FromUTF8(face));
  edit_->SetFont(font);
  pelmor::ui::SetTextTabStops(edit_, 4);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(this, kClearId, wxGetStockLabel(wxID_CLEAR)), 0, wxRIGHT, 8);
  buttons->AddStretchSpacer();
  buttons->Add(new wxButton(this, wxID_OK), 0);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(edit_, 1, wxEXPAND);
  sizer->Add(buttons, 0, wxEXPAND | wxALL, 6);
  SetSizer(sizer);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Clear(); }, kClearId);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Hide(); }, wxID_OK);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Hide(); }, wxID_CANCEL);
  // The text field is read-only: Enter in it is OK, as in the rest of the window.
  BindEnterAsOk(this, [this] { Hide(); });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    if (e.CanVeto()) {
      Hide();
      e.Veto();
    } else {
      e.Skip();
    }
  });
  return true;
}

void CDlgErrorLog::AppendText(const std::string& text) {
  if (!ring_) return;
  if (wxIsMainThread()) {
    AppendToEdit(text);
    return;
  }
  ring_->Append(text);
}

void CDlgErrorLog::AppendToEdit(const std::string& text) {
  edit_->SetInsertionPointEnd();
  edit_->WriteText(wxString::FromUTF8(text));
  edit_->ShowPosition(edit_->GetLastPosition());
}

namespace {
// Length of an incomplete UTF-8 sequence at the end of `text` (a drain can end inside one).
std::size_t IncompleteTail(const std::string& text) {
  std::size_t back = 0;
  for (std::size_t i = text.size(); i > 0 && back < 4; --i, ++back) {
    const auto c = static_cast<unsigned char>(text[i - 1]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back + 1 ? back + 1 : 0;
  }
  return 0;
}
}  // namespace

void CDlgErrorLog::Drain() {
  if (!ring_) return;
  std::string text = carry_ + ring_->Drain();
  const std::size_t tail = IncompleteTail(text);
  carry_ = text.substr(text.size() - tail);
  text.resize(text.size() - tail);
  if (!text.empty()) AppendToEdit(text);
}

void CDlgErrorLog::Clear() {
  if (edit_) edit_->Clear();
}

std::string CDlgErrorLog::Text() const { return edit_ ? edit_->GetValue().utf8_string() : std::string(); }
