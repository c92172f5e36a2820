// The parser log window: the messages of the description reader, shown while the program runs
// with the "LOG" switch.
#pragma once

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <mutex>
#include <string>

class CDlgErrorLog : public wxDialog {
 public:
  static constexpr std::size_t kBufferSize = 32 * 1024;

  CDlgErrorLog() = default;
  ~CDlgErrorLog() override;
  bool Create(wxWindow* parent);
  // Appends the text; from another thread it goes through a buffer of 32 KiB (what does not fit
  // waits for the next round) and reaches the window on the UI thread.
  void AppendText(const std::string& text);
  std::string Text() const;

 private:
  void FlushPending();

  wxTextCtrl* edit_ = nullptr;
  std::mutex lock_;
  std::string pending_;
  bool flushQueued_ = false;
};

// Opens the parser log window when it does not exist yet and routes the description reader's
// messages into it.
void ShowParserLogWindow(wxWindow* mainWindow);
// The window, or null.
CDlgErrorLog* GetParserLogWindow();
// Closes it (shut-down).
void CloseParserLogWindow();

// The receiver of the description reader's messages: the text (count characters, or up to its
// zero when count is -1), at most 99 999 characters, is appended to the window and the window
// shown; dropped when there is no window.
void ParserLogMessageSink(const char* text, int count);
