#include "application/winapp/foundation/ui/MessageBox.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/stockitem.h>

#include <vector>

#include "tests/support/wxtest/MessageBoxKeys.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

struct KeyCase {
  long style;
  MessageBoxLabels labels;
  std::vector<int> keys;  // letters (lower case) or WXK_ codes, pressed alone
  int answer;
  long icon;  // the icon the box shows
  const char* what;
};

// A button's letter alone answers the box as the button does, also the letter of a replaced
// label (in Japanese as well); a letter no button has is ignored; Escape keeps working, also on a
// question without a Cancel button, as on the toolkit's own box. A style without an icon gets the
// icon wxMessageBox gives it.
TEST(MessageBoxTest, AButtonsLetterAloneAnswersTheBox) {
  if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
  auto* frame = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(0, 0), wxSize(400, 300));
  frame->Show();
  const MessageBoxLabels retryCancel{"&Retry", wxGetStockLabel(wxID_CANCEL), {}, {}};
  const MessageBoxLabels retryOk{{}, {}, wxString::FromUTF8("再試行(&R)"), {}};
  const KeyCase cases[] = {
      {wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION, {}, {'y'}, wxYES, wxICON_EXCLAMATION, "y"},
      {wxYES_NO, {}, {'n'}, wxNO, wxICON_QUESTION, "n"},
      {wxOK | wxCANCEL, {}, {'o'}, wxOK, wxICON_INFORMATION, "o"},
      {wxOK | wxCANCEL | wxICON_ERROR, {}, {'c'}, wxCANCEL, wxICON_ERROR, "c"},
      {wxYES_NO, {}, {'x', 'n'}, wxNO, wxICON_QUESTION, "x, then n"},
      {wxYES_NO | wxCANCEL, {}, {WXK_ESCAPE}, wxCANCEL, wxICON_QUESTION, "Escape"},
      {wxYES_NO | wxNO_DEFAULT, {}, {WXK_ESCAPE}, wxCANCEL, wxICON_QUESTION, "Escape without a Cancel button"},
      {wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, retryCancel, {'y', 'r'}, wxYES, wxICON_QUESTION, "Retry on Yes"},
      {wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, retryCancel, {'n', 'c'}, wxNO, wxICON_QUESTION, "Cancel on No"},
      {wxOK | wxCANCEL | wxCANCEL_DEFAULT | wxICON_QUESTION, retryOk, {'r'}, wxOK, wxICON_QUESTION, "Japanese Retry"},
  };
  for (const KeyCase& c : cases) {
    pelmor::test::MessageBoxKeys keys(c.keys);
    EXPECT_EQ(c.answer, ShowMessageBox(frame, "Replace it?", "title", c.style, c.labels)) << c.what;
    EXPECT_EQ(keys.unanswered, 0) << c.what;
    ASSERT_EQ(keys.styles.size(), 1u) << c.what;
    EXPECT_EQ(keys.styles[0] & wxICON_MASK, c.icon) << c.what;
  }
  frame->Destroy();
  pelmor::test::PumpFor(20);
}

}  // namespace
