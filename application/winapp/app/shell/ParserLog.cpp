#include "application/winapp/app/shell/ParserLog.h"

#include <wx/app.h>
#include <wx/sizer.h>
#include <wx/thread.h>

#include <atomic>
#include <cstring>

#include "application/winapp/descparse/DescMessages.h"
#include "host/res/ResourceIds.h"
#include "platform/ui/resources.h"

namespace {
std::atomic<CDlgErrorLog*> g_window{nullptr};
constexpr std::size_t kMaxMessage = 99999;
}  // namespace

// The window also goes when its parent, the main frame, is destroyed.
CDlgErrorLog::~CDlgErrorLog() {
  CDlgErrorLog* self = this;
  g_window.compare_exchange_strong(self, nullptr);
}

bool CDlgErrorLog::Create(wxWindow* parent) {
  if (!wxDialog::Create(parent, wxID_ANY, wxString::FromUTF8(pelmor::ui::LoadResourceString(res::IDS_PARSER_LOG_TITLE)),
                        wxDefaultPosition, wxSize(640, 360), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER))
    return false;
  edit_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                         wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL | wxTE_DONTWRAP);
  edit_->SetFont(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(edit_, 1, wxEXPAND);
  SetSizer(sizer);
  // Closing hides the window; it lives until the program ends.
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
  if (wxIsMainThread()) {
    FlushPending();
    edit_->AppendText(wxString::FromUTF8(text));
    return;
  }
  std::lock_guard g(lock_);
  const std::size_t room = kBufferSize - std::min(pending_.size(), kBufferSize);
  pending_.append(text, 0, std::min(room, text.size()));
  if (!flushQueued_) {
    flushQueued_ = true;
    CallAfter([this] { FlushPending(); });
  }
}

void CDlgErrorLog::FlushPending() {
  std::string text;
  {
    std::lock_guard g(lock_);
    text.swap(pending_);
    flushQueued_ = false;
  }
  if (!text.empty()) edit_->AppendText(wxString::FromUTF8(text));
}

std::string CDlgErrorLog::Text() const { return edit_ ? edit_->GetValue().utf8_string() : std::string(); }

void ShowParserLogWindow(wxWindow* mainWindow) {
  if (!g_window.load()) {
    auto* window = new CDlgErrorLog;
    if (window->Create(mainWindow))
      g_window = window;
    else
      delete window;
  }
  DescParse::SetMessageCallback(&ParserLogMessageSink);
}

CDlgErrorLog* GetParserLogWindow() { return g_window.load(); }

void CloseParserLogWindow() {
  DescParse::SetMessageCallback(nullptr);
  if (CDlgErrorLog* window = g_window.exchange(nullptr)) window->Destroy();
}

void ParserLogMessageSink(const char* text, int count) {
  CDlgErrorLog* window = g_window.load();
  if (!window || !text) return;
  const std::size_t limit = count < 0 ? kMaxMessage : std::min(static_cast<std::size_t>(count), kMaxMessage);
  const std::size_t n = ::strnlen(text, limit);
  window->AppendText(std::string(text, n));
  if (wxIsMainThread())
    window->Show();
  else
    window->CallAfter([window] { window->Show(); });
}
