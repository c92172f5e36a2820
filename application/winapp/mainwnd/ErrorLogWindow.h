// The error log window: a modeless text window that collects messages from any thread. Text
// from the UI thread goes in at once; text from other threads passes a 32 KiB ring that the UI
// thread drains in order. Closing only hides the window.
#pragma once

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>

#include "application/winapp/mainwnd/ErrorLogRing.h"

class CDlgErrorLog : public wxDialog {
 public:
  static constexpr std::size_t kBufferSize = ErrorLogRing::kSize;
  static constexpr int kEditId = 1000;
  static constexpr int kClearId = 330;

  CDlgErrorLog() = default;
  ~CDlgErrorLog() override;
  bool Create(wxWindow* parent, const std::string& title = {});

  // Any thread. On the UI thread the text is appended at once (before text still in the ring);
  // elsewhere it waits for room in the ring when the UI thread has not drained yet.
  void AppendText(const std::string& text);
  // Empties the edit control (the clear button).
  void Clear();
  std::string Text() const;

 private:
  void Drain();
  void AppendToEdit(const std::string& text);

  wxTextCtrl* edit_ = nullptr;
  std::unique_ptr<ErrorLogRing> ring_;
  std::string carry_;  // the start of a character whose rest is still in the ring
};
