// Answers the message boxes shown while it lives by keys, as a user at the keyboard does.
#pragma once

#include <wx/modalhook.h>
#include <wx/timer.h>

#include <string>
#include <vector>

class wxMessageDialogBase;

namespace pelmor::test {

// Hands `keys` (letters in lower case or WXK_ codes, each pressed alone) to every message box once
// the box is on the screen, as the toolkit hands a key first to the window's char hook, and
// records each box's text and style. A box the keys leave open, and a box of the toolkit's own
// that takes no keys from here, is closed with Cancel and counted, so that a case fails instead
// of waiting for a user.
class MessageBoxKeys : public wxModalDialogHook {
 public:
  explicit MessageBoxKeys(std::vector<int> keys);
  ~MessageBoxKeys() override;

  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog* dialog) override;

  std::vector<std::string> texts;  // the boxes' messages, in the order shown
  std::vector<long> styles;        // their styles (buttons, default and icon)
  int unanswered = 0;              // boxes the keys did not answer

 private:
  void OnTick();

  std::vector<int> keys_;
  wxTimer timer_;
  wxMessageDialogBase* box_ = nullptr;
  bool pressed_ = false;
};

}  // namespace pelmor::test
