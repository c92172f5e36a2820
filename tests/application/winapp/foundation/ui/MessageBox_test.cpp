#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <cctype>
#include <vector>

#include "application/winapp/foundation/ui/MessageBox.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

struct KeyCase {
  long style;
  std::vector<int> keys;  // letters (lower case) or WXK_ codes, pressed alone
  int answer;
  const char* what;
};

// A key as the toolkit hands it to the shown box (the box sees every key first).
void Press(wxWindow* box, int code) {
  wxKeyEvent key(wxEVT_CHAR_HOOK);
  key.m_keyCode = code < 128 ? static_cast<int>(std::toupper(code)) : code;
  key.m_uniChar = code < 128 ? code : WXK_NONE;
  key.SetEventObject(box);
  box->GetEventHandler()->ProcessEvent(key);
}

// A button's letter alone answers the box as the button does; a letter no button has is ignored;
// Escape keeps working.
TEST(MessageBoxTest, AButtonsLetterAloneAnswersTheBox) {
  if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
  auto* frame = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(0, 0), wxSize(400, 300));
  frame->Show();
  const KeyCase cases[] = {
      {wxYES_NO | wxNO_DEFAULT, {'y'}, wxYES, "y"},
      {wxYES_NO, {'n'}, wxNO, "n"},
      {wxOK | wxCANCEL, {'o'}, wxOK, "o"},
      {wxYES_NO, {'x', 'n'}, wxNO, "x, then n"},
      {wxYES_NO | wxCANCEL, {WXK_ESCAPE}, wxCANCEL, "Escape"},
  };
  for (const KeyCase& c : cases) {
    bool pressed = false;
    int unanswered = 0;
    wxTimer ticks;
    ticks.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      wxGenericMessageDialog* box = nullptr;
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* b = wxDynamicCast(w, wxGenericMessageDialog); b && b->IsShown()) box = b;
      if (!box) return;
      if (pressed) {
        // A box the keys did not answer is closed, so that the case fails, not hangs.
        if (++unanswered == 20) box->EndModal(wxID_ABORT);
        return;
      }
      pressed = true;
      for (int key : c.keys) Press(box, key);
    });
    ticks.Start(50);
    EXPECT_EQ(c.answer, ShowMessageBox(frame, "Replace it?", "title", c.style)) << c.what;
    ticks.Stop();
  }
  frame->Destroy();
  pelmor::test::PumpFor(20);
}

}  // namespace
