#include "tests/support/wxtest/MessageBoxKeys.h"

#include <wx/msgdlg.h>
// (after the message dialog's base)
#include <wx/generic/msgdlgg.h>

#include <cctype>
#include <utility>

namespace pelmor::test {

MessageBoxKeys::MessageBoxKeys(std::vector<int> keys) : keys_(std::move(keys)) {
  timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTick(); });
  Register();
}

MessageBoxKeys::~MessageBoxKeys() {
  timer_.Stop();
  Unregister();
}

int MessageBoxKeys::Enter(wxDialog* dialog) {
  auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
  // The toolkit's generic box announces itself, then its base class does: one box.
  if (!box || box == box_) return wxID_NONE;
  texts.push_back(box->GetMessage().utf8_string());
  styles.push_back(box->GetMessageDialogStyle());
  if (!dynamic_cast<wxGenericMessageDialog*>(dialog)) {
    ++unanswered;
    return wxID_CANCEL;
  }
  box_ = box;
  pressed_ = false;
  timer_.Start(50);  // its ticks arrive in the box's own event loop
  return wxID_NONE;
}

void MessageBoxKeys::Exit(wxDialog* dialog) {
  if (dialog != box_) return;
  box_ = nullptr;
  timer_.Stop();
}

void MessageBoxKeys::OnTick() {
  if (!box_ || !box_->IsShown()) return;
  if (pressed_) {
    // The keys were handed at the last tick and the box is still up.
    ++unanswered;
    box_->EndModal(wxID_CANCEL);
    return;
  }
  pressed_ = true;
  for (int code : keys_) {
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = code < 128 ? std::toupper(code) : code;
    key.m_uniChar = code < 128 ? code : WXK_NONE;
    key.SetEventObject(box_);
    box_->GetEventHandler()->ProcessEvent(key);
    if (!box_->IsShown()) break;  // answered
  }
}

}  // namespace pelmor::test
