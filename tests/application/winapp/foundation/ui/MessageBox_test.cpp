#include "application/winapp/foundation/ui/MessageBox.h"

#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
// (after the message dialog's base)
#include <wx/generic/msgdlgg.h>
#include <wx/stattext.h>
#include <wx/stockitem.h>

#include <algorithm>
#include <string>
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

// What a shown box looks like: its size, its message label's place in it, and the label's text.
struct BoxLayout {
  wxSize box;
  wxSize client;
  wxRect label;
  wxString labelText;
  wxSize unwrapped;  // the message in the label's font on one line
  int lineHeight = 0;  // of its lowest line
};

// Measures the next message box once it runs its own loop, and closes it with OK.
class LayoutProbe : public wxModalDialogHook {
 public:
  LayoutProbe() { Register(); }
  ~LayoutProbe() override { Unregister(); }

  int Enter(wxDialog* dialog) override {
    if (!dynamic_cast<wxGenericMessageDialog*>(dialog) || probed_) return wxID_NONE;
    probed_ = true;
    dialog->CallAfter([this, dialog] {
      seen.box = dialog->GetSize();
      seen.client = dialog->GetClientSize();
      for (wxWindow* child : dialog->GetChildren()) {
        auto* label = dynamic_cast<wxStaticText*>(child);
        if (!label) continue;
        ++labels;
        seen.label = label->GetRect();
        seen.labelText = label->GetLabelText();
        wxClientDC dc(label);
        dc.SetFont(label->GetFont());
        seen.unwrapped = dc.GetTextExtent(seen.labelText);
        // The lowest line the text can have (a line of Japanese only sits lower than one with Latin).
        seen.lineHeight = seen.unwrapped.y;
        for (const wxUniChar ch : seen.labelText)
          seen.lineHeight = std::min(seen.lineHeight, dc.GetTextExtent(wxString(ch)).y);
      }
      dialog->EndModal(wxID_OK);
    });
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {}

  BoxLayout seen;
  int labels = 0;

 private:
  bool probed_ = false;
};

// A message wider than the screen wraps into lines that stay inside a box well inside the
// screen: English at its blanks, Japanese between its characters, a path through its long name.
// Every line fits: the label is as tall as the lines the text needs at its width. The label keeps
// the text as given (a copy has no line breaks added). A short message keeps its one line.
TEST(MessageBoxTest, ALongMessageWrapsInsideTheBox) {
  if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
  auto* frame = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(0, 0), wxSize(400, 300));
  frame->Show();
  const int screenWidth = wxDisplay(frame).GetGeometry().width;
  const std::string english =
      "The capture settings could not be saved to \"/home/someone/.local/share/analyser/LogSettings.qrx\" "
      "(cannot write the settings file: No space left on device). The previous settings stay in force. "
      "Free some space on the drive of the home folder and press OK in the settings again to save them.";
  const std::string japanese =
      "設定ファイル「/home/someone/.local/share/analyser/LogSettings.qrx」を読み込めなかったため、"
      "既定の設定で始めました。読み込めなかったファイルは「LogSettings.qrx.bad」として残し、新しいファイルを"
      "書き込みました。元の設定を使うには、プログラムを終了してからファイルを直し、もう一度起動してください。";
  const std::string path = "The log cannot be opened: /tmp/captures/" + std::string(300, 'k') + ".kvd";
  struct WrapCase {
    std::string text;
    bool wraps;
    const char* what;
  };
  const WrapCase cases[] = {
      {english, true, "English"},
      {japanese, true, "Japanese without blanks"},
      {path, true, "a name longer than a line"},
      {"Replace it?", false, "short"},
  };
  for (const WrapCase& c : cases) {
    const wxString text = wxString::FromUTF8(c.text);
    LayoutProbe probe;
    EXPECT_EQ(wxOK, ShowMessageBox(frame, text, "title", wxOK)) << c.what;
    ASSERT_EQ(probe.labels, 1) << c.what;
    const BoxLayout& seen = probe.seen;
    EXPECT_EQ(seen.labelText, text) << c.what;
    EXPECT_TRUE(wxRect(seen.client).Contains(seen.label)) << c.what << ": label " << seen.label.width << "x"
                                                          << seen.label.height << " in " << seen.client.x << "x"
                                                          << seen.client.y;
    if (c.wraps) {
      ASSERT_GT(seen.unwrapped.x, screenWidth) << c.what << ": the case must not fit on one line";
      EXPECT_LE(seen.box.x, screenWidth * 3 / 4) << c.what;
      const int lines = (seen.unwrapped.x + seen.label.width - 1) / seen.label.width;
      EXPECT_GE(seen.label.height, lines * seen.lineHeight) << c.what << ": " << lines << " lines";
    } else {
      EXPECT_GE(seen.label.width, seen.unwrapped.x) << c.what;
      EXPECT_LT(seen.label.height, 2 * seen.lineHeight) << c.what;
    }
  }
  frame->Destroy();
  pelmor::test::PumpFor(20);
}

}  // namespace

// A message is shown whole: bytes that are not UTF-8 (a file name written in another encoding)
// stand as escapes instead of emptying the message; UTF-8 text is taken as it is.
TEST(MessageBoxTest, MessageTextKeepsAMessageWithBytesThatAreNotUtf8) {
  struct Case {
    std::string bytes;
    wxString text;
  };
  const Case cases[] = {
      {"", ""},
      {"C:\\log \xE6\x97\xA5\xE6\x9C\xAC.plg", wxString::FromUTF8("C:\\log \xE6\x97\xA5\xE6\x9C\xAC.plg")},
      {"Folder \"/tmp/x/\x93\xFA\x96{\" cannot be used.", "Folder \"/tmp/x/\\223\\372\\226{\" cannot be used."},
      {"cut \xE6\x97", "cut \\346\\227"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageText(c.bytes), c.text) << c.bytes;
}
