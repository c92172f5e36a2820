#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <functional>

#include "application/winapp/foundation/ui/MessageBox.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

struct KeyCase {
  long style;
  std::function<void(wxUIActionSimulator&)> keys;
  int answer;
  const char* what;
};

// Real key presses on a shown box: a button's letter alone answers as the button does, a letter
// no button has is ignored, Alt with the letter and Escape keep working.
TEST(MessageBoxTest, AButtonsLetterAloneAnswersTheBox) {
  if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
  auto* frame = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(0, 0), wxSize(400, 300));
  frame->Show();
  const KeyCase cases[] = {
      {wxYES_NO | wxNO_DEFAULT, [](wxUIActionSimulator& k) { k.Char('y'); }, wxYES, "y"},
      {wxYES_NO, [](wxUIActionSimulator& k) { k.Char('n'); }, wxNO, "n"},
      {wxOK | wxCANCEL, [](wxUIActionSimulator& k) { k.Char('o'); }, wxOK, "o"},
      {wxYES_NO | wxNO_DEFAULT, [](wxUIActionSimulator& k) { k.Char('y', wxMOD_ALT); }, wxYES, "Alt+Y"},
      {wxYES_NO, [](wxUIActionSimulator& k) { k.Char('x'); k.Char('n'); }, wxNO, "x, then n"},
      {wxYES_NO | wxCANCEL, [](wxUIActionSimulator& k) { k.Char(WXK_ESCAPE); }, wxCANCEL, "Escape"},
  };
  for (const KeyCase& c : cases) {
    bool pressed = false, raised = false;
    int unanswered = 0;
    wxTimer ticks;
    ticks.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      // Once the box is up and has the focus, press the keys once.
      wxGenericMessageDialog* box = nullptr;
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* b = wxDynamicCast(w, wxGenericMessageDialog); b && b->IsShown()) box = b;
      if (!box) return;
      if (pressed) {
        // A box the keys did not answer is closed after a while, so that the case fails, not hangs.
        if (++unanswered == 200) box->EndModal(wxID_ABORT);
        return;
      }
      wxWindow* focus = wxWindow::FindFocus();
      if (!raised || !focus || wxGetTopLevelParent(focus) != box) {
        box->Raise();  // the keys go where the display's input focus is
        raised = true;
        return;
      }
      pressed = true;
      wxUIActionSimulator keys;
      c.keys(keys);
    });
    ticks.Start(50);
    EXPECT_EQ(c.answer, ShowMessageBox(frame, "Replace it?", "title", c.style)) << c.what;
    ticks.Stop();
  }
  frame->Destroy();
  pelmor::test::PumpFor(20);
}

}  // namespace
