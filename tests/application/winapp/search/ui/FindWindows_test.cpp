// The find dialog's windows: the byte boxes of the data-pattern editor (keys, focus moves, what
// reaches the other forms), the text line, the dialog's checks before it posts a search, and the
// main window's menu keys pressed in the dialog.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/dataobj.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "application/winapp/foundation/ui/ImageButtons.h"
#include "application/winapp/foundation/ui/InPlaceEdit.h"
#include "application/winapp/mainwnd/UsbAddrEndpCriteriaDlg.h"
#include "application/winapp/search/ParseFindTemplate.h"
#include "application/winapp/search/ui/BtnFrame.h"
#include "application/winapp/search/ui/DlgCancel.h"
#include "application/winapp/search/ui/DlgFind.h"
#include "application/winapp/search/ui/PatternEditor.h"
#include "host/res/HostModule.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"
#include "tests/application/winapp/search/ui/TemplateFixture.h"
#include "tests/support/testutil.h"
#include "tests/support/wxtest/WxTestApp.h"
#include "tests/support/xview/XServerView.h"

namespace search::ui {
namespace {

std::vector<std::string> g_messages;
// What happens on the screen while a message is up (a message box takes the focus and the
// selection).
std::function<void()> g_whileMessageShown;
int RecordMessage(const std::string& text, long) {
  g_messages.push_back(text);
  if (g_whileMessageShown) g_whileMessageShown();
  return wxOK;
}

class FindWindows : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    pelmor::ui::SetResourceModule(GetHostModule()->resources);
    g_messages.clear();
    SetDialogMessageHook(&RecordMessage);
    frame_ = new wxFrame(nullptr, wxID_ANY, "find windows");
    frame_->Show();
  }
  void TearDown() override {
    SetDialogMessageHook(nullptr);
    g_whileMessageShown = nullptr;
    CDlgFind::SetCommandTarget(nullptr);
    if (frame_) frame_->Destroy();
    pelmor::test::PumpFor(10);
  }

  // An editor of at most `maxBytes` bytes over this fixture's record, shown in the given form.
  CDlgFTCriteria* Editor(std::uint32_t maxBytes, int form) {
    criteria_.form = form;
    auto* e = new CDlgFTCriteria(frame_, &criteria_, maxBytes);
    frame_->Layout();
    return e;
  }
  // Sends a typed character (or a key press) to a box; true when the box handled it normally
  // (the editor let it through).
  static bool Key(wxTextCtrl* box, wxEventType type, int keyCode, wxChar unicode = 0) {
    wxKeyEvent e(type);
    e.m_keyCode = keyCode;
    e.m_uniChar = unicode ? unicode : (keyCode < WXK_START ? static_cast<wxChar>(keyCode) : 0);
    e.SetEventObject(box);
    e.SetId(box->GetId());
    return !box->GetEventHandler()->ProcessEvent(e);
  }
  // Whether the box's whole (non-empty) text is selected: what a move to the box leaves.
  static bool WhollySelected(wxTextCtrl* box) {
    long from = -1, to = -1;
    box->GetSelection(&from, &to);
    return from == 0 && to == box->GetLastPosition() && to > 0;
  }
  std::string TextLine(CDlgFTCriteria* e) { return e->TextPage()->Line()->GetValue().ToStdString(); }

  wxFrame* frame_ = nullptr;
  DataPatternRecord record_;
  DataPatternCriteria criteria_{kFormHex, &record_};
};

TEST_F(FindWindows, EachFormHasOneBoxPerByteWithItsTooltip) {
  struct Case {
    std::uint32_t maxBytes;
    int boxes;
  };
  for (const Case c : {Case{8, 8}, Case{64, 64}, Case{100, 64}}) {
    CDlgFTCriteria* e = Editor(c.maxBytes, kFormHex);
    const UINT tips[3] = {kTipHex, kTipBinary, kTipDecimal};
    for (int form = 0; form < 3; ++form) {
      DlgTriggerSettingHexData* row = e->BytePage(form);
      ASSERT_EQ(c.boxes, row->BoxCount()) << c.maxBytes;
      for (int i = 0; i < row->BoxCount(); ++i) {
        EXPECT_EQ(kByteBoxFirstId + i, row->Box(i)->GetId());
        ASSERT_NE(nullptr, row->Box(i)->GetToolTip());
        EXPECT_EQ(pelmor::ui::LoadResourceString(tips[form]), row->Box(i)->GetToolTip()->GetTip().ToStdString());
      }
      EXPECT_EQ(nullptr, frame_->FindWindow(kByteBoxFirstId + c.boxes));
    }
    e->Destroy();
  }
  // The boxes' ids stay clear of the ids the toolkit keeps for its own controls.
  EXPECT_GT(kByteBoxFirstId, wxID_HIGHEST);
}

// Whatever width the editor gets, a box row shows whole boxes only: the last box that starts
// inside the row ends inside it too.
TEST_F(FindWindows, TheBoxRowShowsNoCutBox) {
  CDlgFTCriteria* e = Editor(64, kFormHex);
  for (int width : {200, 333, 347, 520}) {
    for (int form = 0; form < 3; ++form) {
      e->SetForm(form);
      e->SetSize(width, 200);
      e->Layout();
      DlgTriggerSettingHexData* row = e->BytePage(form);
      const int shown = row->GetClientSize().x;
      EXPECT_GT(shown, 0);
      EXPECT_LE(shown, width) << width << " " << form;
      for (int i = 0; i < row->BoxCount(); ++i) {
        const wxRect r = row->Box(i)->GetRect();
        if (r.x >= shown) break;
        EXPECT_LE(r.GetRight(), shown - 1) << "box " << i << " of form " << form << " at width " << width;
      }
    }
  }
  e->Destroy();
}

TEST_F(FindWindows, TypedCharactersOutsideTheFormsSetAreSwallowed) {
  struct Case {
    int form;
    wxChar typed;
    bool goesThrough;
  };
  const Case cases[] = {
      {kFormHex, 'a', true},      {kFormHex, 'F', true},       {kFormHex, 'x', true},   {kFormHex, '.', true},
      {kFormHex, 'G', false},     {kFormHex, ' ', false},      {kFormHex, 0x0416, false},  // a Cyrillic letter
      {kFormHex, 0x00E9, false},  {kFormBinary, '1', true},    {kFormBinary, '2', false}, {kFormBinary, 'z', true},
      {kFormDecimal, '9', true},  {kFormDecimal, '.', true},   {kFormDecimal, 'A', false}, {kFormDecimal, '\t', true},
  };
  CDlgFTCriteria* e = Editor(8, kFormHex);
  for (const Case& c : cases) {
    wxTextCtrl* box = e->BytePage(c.form)->Box(1);
    EXPECT_EQ(c.goesThrough, Key(box, wxEVT_CHAR, c.typed < 128 ? static_cast<int>(c.typed) : static_cast<int>(WXK_NONE), c.typed))
        << "form " << c.form << " character " << static_cast<int>(c.typed);
  }
  // Keys that type nothing (arrows, function keys) are never swallowed.
  EXPECT_TRUE(Key(e->BytePage(kFormHex)->Box(1), wxEVT_CHAR, WXK_F5, WXK_NONE));
}

TEST_F(FindWindows, TypingAFullByteReportsItAndMovesOn) {
  CDlgFTCriteria* e = Editor(8, kFormHex);
  DlgTriggerSettingHexData* hex = e->BytePage(kFormHex);
  hex->Box(1)->ChangeValue("34");
  hex->Box(0)->SetValue("1");  // half a byte: reported, but the focus stays
  EXPECT_EQ(1u, record_.length);
  EXPECT_EQ(0x01, record_.values[0]);
  EXPECT_FALSE(WhollySelected(hex->Box(1)));
  hex->Box(0)->SetValue("12");
  EXPECT_EQ(0x12, record_.values[0]);
  EXPECT_EQ(0xFF, record_.masks[0]);
  EXPECT_TRUE(WhollySelected(hex->Box(1)));
  // The other forms show the byte at once.
  EXPECT_EQ("00010010", e->BytePage(kFormBinary)->Box(0)->GetValue().ToStdString());
  EXPECT_EQ("18", e->BytePage(kFormDecimal)->Box(0)->GetValue().ToStdString());
  // A wildcard digit, and a text the converter refuses (reported nowhere).
  hex->Box(0)->SetValue("3x");
  EXPECT_EQ(0x30, record_.values[0]);
  EXPECT_EQ(0xF0, record_.masks[0]);
  EXPECT_EQ("0011xxxx", e->BytePage(kFormBinary)->Box(0)->GetValue().ToStdString());
  e->BytePage(kFormDecimal)->Box(0)->SetValue("1.");
  EXPECT_EQ(0x30, record_.values[0]);
  EXPECT_EQ("3x", hex->Box(0)->GetValue().ToStdString());  // the box typed in keeps its text
  // A click that brings the focus into a box selects its byte, to be typed over; a click in the
  // box that has the focus is the box's own (it places the caret).
  wxTextCtrl* box = hex->Box(2);
  box->ChangeValue("AB");
  hex->Box(3)->SetFocus();
  wxMouseEvent click(wxEVT_LEFT_DOWN);
  click.SetEventObject(box);
  EXPECT_TRUE(box->GetEventHandler()->ProcessEvent(click));
  EXPECT_TRUE(WhollySelected(box));
  if (wxWindow::FindFocus() == box) {
    EXPECT_FALSE(box->GetEventHandler()->ProcessEvent(click));
  }
}

TEST_F(FindWindows, BackspaceAndArrowsMoveBetweenBoxes) {
  CDlgFTCriteria* e = Editor(8, kFormHex);
  DlgTriggerSettingHexData* hex = e->BytePage(kFormHex);
  hex->Box(0)->ChangeValue("12");
  hex->Box(1)->ChangeValue("34");
  hex->Box(2)->ChangeValue("5");
  // Backspace in an empty box goes back; in a box with text it deletes as usual.
  EXPECT_FALSE(Key(hex->Box(3), wxEVT_CHAR, WXK_BACK));
  EXPECT_TRUE(WhollySelected(hex->Box(2)));
  EXPECT_TRUE(Key(hex->Box(2), wxEVT_CHAR, WXK_BACK));
  EXPECT_TRUE(Key(hex->Box(0), wxEVT_CHAR, WXK_BACK));
  // Left at the start of a box goes back, except from the first box.
  hex->Box(1)->SetInsertionPoint(0);
  EXPECT_FALSE(Key(hex->Box(1), wxEVT_KEY_DOWN, WXK_LEFT));
  EXPECT_TRUE(WhollySelected(hex->Box(0)));
  hex->Box(0)->SetInsertionPoint(0);
  EXPECT_TRUE(Key(hex->Box(0), wxEVT_KEY_DOWN, WXK_LEFT));
  hex->Box(1)->SetInsertionPoint(1);
  EXPECT_TRUE(Key(hex->Box(1), wxEVT_KEY_DOWN, WXK_LEFT));
  // Right at the end of a full box goes on; not from a box holding half a byte.
  hex->Box(0)->SetInsertionPointEnd();
  EXPECT_FALSE(Key(hex->Box(0), wxEVT_KEY_DOWN, WXK_RIGHT));
  EXPECT_TRUE(WhollySelected(hex->Box(1)));
  hex->Box(2)->SetInsertionPointEnd();
  EXPECT_TRUE(Key(hex->Box(2), wxEVT_KEY_DOWN, WXK_RIGHT));
  hex->Box(7)->ChangeValue("FF");
  hex->Box(7)->SetInsertionPointEnd();
  EXPECT_TRUE(Key(hex->Box(7), wxEVT_KEY_DOWN, WXK_RIGHT));  // the last box
}

// A Tab pressed out of habit after a full byte moved on by itself does not skip a box: the
// bytes typed with Tabs between them are saved whole.
TEST_F(FindWindows, ATabAfterTheMoveToTheNextBoxKeepsTheBytesTogether) {
  CDlgFTCriteria* e = Editor(8, kFormHex);
  DlgTriggerSettingHexData* hex = e->BytePage(kFormHex);
  for (int i = 0; i < 4; ++i) {
    hex->Box(i)->SetValue(wxString::Format("%02X", 0x55 - i));  // moves on to box i + 1
    EXPECT_FALSE(Key(hex->Box(i + 1), wxEVT_KEY_DOWN, WXK_TAB)) << i;
  }
  ASSERT_TRUE(hex->TransferDataFromWindow());
  EXPECT_EQ(4u, record_.length);
  EXPECT_EQ(0x52, record_.values[3]);
  // Typed over the bytes already there, the same: the box moved to holds a byte.
  for (int i = 0; i < 3; ++i) {
    hex->Box(i)->SetValue(wxString::Format("%02X", 0x41 + i));
    EXPECT_FALSE(Key(hex->Box(i + 1), wxEVT_KEY_DOWN, WXK_TAB)) << i;
  }
  // A second Tab, a Tab in a box reached otherwise and Shift+Tab move on as usual.
  EXPECT_TRUE(Key(hex->Box(4), wxEVT_KEY_DOWN, WXK_TAB));
  hex->Box(5)->SetValue("12");
  Key(hex->Box(6), wxEVT_KEY_DOWN, '3');  // a key typed in the box first
  EXPECT_TRUE(Key(hex->Box(6), wxEVT_KEY_DOWN, WXK_TAB));
  hex->Box(6)->SetValue("34");
  wxKeyEvent back(wxEVT_KEY_DOWN);
  back.m_keyCode = WXK_TAB;
  back.SetShiftDown(true);
  back.SetEventObject(hex->Box(7));
  EXPECT_FALSE(hex->Box(7)->GetEventHandler()->ProcessEvent(back));
}

TEST_F(FindWindows, EmptiedBoxesAndGapsInTheRow) {
  CDlgFTCriteria* e = Editor(8, kFormHex);
  DlgTriggerSettingHexData* hex = e->BytePage(kFormHex);
  for (int i = 0; i < 5; ++i) hex->Box(i)->SetValue(wxString::Format("%02X", 0x41 + i));
  ASSERT_EQ(5u, record_.length);
  EXPECT_EQ("ABCDE", TextLine(e));
  hex->Box(3)->SetValue("");  // inside: the length stays, the byte is cleared
  EXPECT_EQ(5u, record_.length);
  EXPECT_EQ(0, record_.values[3]);
  EXPECT_EQ("ABC E", TextLine(e));
  EXPECT_EQ("", e->BytePage(kFormBinary)->Box(3)->GetValue().ToStdString());
  hex->Box(4)->SetValue("");  // the last byte: the pattern is shorter
  EXPECT_EQ(4u, record_.length);
  EXPECT_EQ("ABC", TextLine(e).substr(0, 3));
  // Saving reads the boxes up to the last filled one; an empty box before it is a byte that
  // matches anything, and an unreadable box ends the pattern.
  hex->Box(0)->ChangeValue("41");
  hex->Box(1)->ChangeValue("");
  hex->Box(2)->ChangeValue("43");
  hex->Box(3)->ChangeValue("");
  hex->Box(4)->ChangeValue("");
  record_.values[1] = record_.masks[1] = 0x77;
  ASSERT_TRUE(hex->TransferDataFromWindow());
  EXPECT_EQ(3u, record_.length);
  EXPECT_EQ((std::vector<BYTE>{0x41, 0x00, 0x43}), std::vector<BYTE>(record_.values, record_.values + 3));
  EXPECT_EQ((std::vector<BYTE>{0xFF, 0x00, 0xFF}), std::vector<BYTE>(record_.masks, record_.masks + 3));
  hex->Box(1)->ChangeValue("*");
  ASSERT_TRUE(hex->TransferDataFromWindow());
  EXPECT_EQ(1u, record_.length);
}

// Bytes typed with a box left empty between them are searched as typed: the empty box is a byte
// that matches anything, kept in the search history and, after the search, shown as XX in the
// hexadecimal boxes and still empty in the decimal ones, so that searching again keeps it.
TEST_F(FindWindows, ABytePastAnEmptyBoxIsSearchedWithAGap) {
  testutil::ScratchFolder folder;
  auto* dialog = new CDlgFind(frame_, folder / "finddata.his");
  CDlgFind::SetCommandTarget(frame_);
  dialog->SelectPage(1);
  CDlgFTCriteria* editor = dialog->DataPage()->Editor();
  const std::vector<BYTE> values{0x55, 0x53, 0x42, 0x43, 0x00, 0x53}, masks{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF};
  for (const int form : {kFormHex, kFormDecimal}) {
    SCOPED_TRACE(form);
    editor->SetForm(form);
    DlgTriggerSettingHexData* row = editor->BytePage(form);
    for (int i = 0; i < row->BoxCount(); ++i) row->Box(i)->SetValue("");
    for (int i = 0; i < 6; ++i)
      if (masks[i]) row->Box(i)->SetValue(wxString::Format(form == kFormHex ? "%02X" : "%d", values[i]));
    for (int search = 0; search < 2; ++search) {
      ASSERT_TRUE(dialog->FindNext(false, false));
      EXPECT_TRUE(g_messages.empty());
      const DataPatternRecord& saved = dialog->DataPage()->History().front().record;
      ASSERT_EQ(6u, saved.length);
      EXPECT_EQ(values, std::vector<BYTE>(saved.values, saved.values + 6));
      EXPECT_EQ(masks, std::vector<BYTE>(saved.masks, saved.masks + 6));
      EXPECT_EQ("XX", editor->BytePage(kFormHex)->Box(4)->GetValue().ToStdString());
      EXPECT_EQ("", editor->BytePage(kFormDecimal)->Box(4)->GetValue().ToStdString());
      EXPECT_EQ("83", editor->BytePage(kFormDecimal)->Box(5)->GetValue().ToStdString());
    }
  }
  EXPECT_EQ(2u, dialog->DataPage()->History().size());  // one entry a form
  dialog->Destroy();
}

TEST_F(FindWindows, TheTextLineFollowsAndLimitsThePattern) {
  CDlgFTCriteria* e = Editor(8, kFormText);
  wxTextCtrl* line = e->TextPage()->Line();
  DlgTriggerSettingHexData* hex = e->BytePage(kFormHex);
  line->SetValue("abc");
  EXPECT_EQ(3u, record_.length);
  line->SetValue("ab");
  EXPECT_EQ(2u, record_.length);
  EXPECT_EQ("62", hex->Box(1)->GetValue().ToStdString());
  EXPECT_EQ("", hex->Box(2)->GetValue().ToStdString());
  // A ninth character is taken back once the toolkit has put it in; of a paste what fits stays.
  line->SetValue("abcdefgh");
  EXPECT_EQ(8u, record_.length);
  line->SetValue("abcdefghi");
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return line->GetValue() == "abcdefgh"; }));
  EXPECT_EQ(8u, record_.length);
  line->SetValue("ab");
  int changes = 0;
  const auto count = [&changes](wxCommandEvent& e) {
    ++changes;
    e.Skip();
  };
  line->Bind(wxEVT_TEXT, count);
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTheClipboard->SetData(new wxTextDataObject(wxString(2000, 'p')));
  wxTheClipboard->Close();
  line->SetInsertionPointEnd();
  line->Paste();  // the toolkit inserts it when the clipboard answers
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return changes > 0 && line->GetValue() == "abpppppp"; }));
  line->Unbind(wxEVT_TEXT, count);
  EXPECT_EQ(8u, record_.length);
  EXPECT_EQ(0x70, record_.values[7]);
  // One byte a character: a character beyond U+00FF (a kana) has none, and what came in with it
  // goes from there on, as what is too long does; a Latin-1 letter is its own byte.
  line->SetValue(wxString::FromUTF8("a\xC3\xA9"));
  EXPECT_EQ(2u, record_.length);
  EXPECT_EQ(0xE9, record_.values[1]);
  line->SetInsertionPointEnd();
  line->WriteText(wxString::FromUTF8("\xE3\x81\x82" "b"));
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return line->GetValue() == wxString::FromUTF8("a\xC3\xA9"); }));
  EXPECT_EQ(2u, record_.length);
  EXPECT_EQ("E9", hex->Box(1)->GetValue().ToStdString());
  ASSERT_TRUE(e->TextPage()->TransferDataFromWindow());
  EXPECT_EQ(2u, record_.length);
  EXPECT_EQ(0xE9, record_.values[1]);
  line->SetValue("ab");
  // A zero byte shows as a space; a byte past the end pads with spaces.
  line->SetValue("abc");
  hex->Box(1)->SetValue("00");
  EXPECT_EQ("a c", line->GetValue().ToStdString());
  e->BytePage(kFormHex)->Box(3)->ChangeValue("");
  e->Model().OnByteChanged(5, 'z', 0xFF, hex);
  EXPECT_EQ("a c  z", line->GetValue().ToStdString());
}

// What fits of `inserted` between `head` and `tail` in a line of at most `most` bytes, one byte a
// character up to U+00FF: its longest beginning (the line's measure, written out here).
wxString LineFitting(const wxString& head, const wxString& inserted, const wxString& tail, std::size_t most) {
  wxString kept;
  for (const wxUniChar c : inserted) {
    if (c.GetValue() > 0xFF || head.length() + kept.length() + 1 + tail.length() > most) break;
    kept += c;
  }
  return head + kept + tail;
}

// Every text over the limit of the Find dialog's pattern line, one-, two- and three-byte UTF-8
// characters and mixed, pasted (into an empty line or between two parts) or typed character by
// character: the line keeps the longest beginning of what came in that fits, and the pattern
// saved is exactly that.
TEST_F(FindWindows, WhatATextOverTheLimitLeavesInThePatternLineIsThePattern) {
  const struct {
    const char* name;
    wxString text;
  } texts[] = {
      {"one-byte", wxString(100, 'p')},
      {"two-byte", "a" + wxString(99, wxUniChar(0xE9))},
      {"three-byte", wxString(450, wxUniChar(0x3042))},
      {"mixed", "x" + wxString::FromUTF8("\xC3\xA9") + wxString(30, wxUniChar(0x3042)) + "zz"},
  };
  const struct {
    const char* name;
    wxString head, tail;
    bool typed;
  } ways[] = {
      {"pasted into an empty line", "", "", false},
      {"pasted between two parts", "head ", " tail", false},
      {"typed at the end of a long line", wxString(60, 'h'), "", true},
  };
  CDlgFTCriteria* e = Editor(kMaxPatternBytes, kFormText);
  wxTextCtrl* line = e->TextPage()->Line();
  for (const auto& text : texts) {
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(text.name) + ", " + way.name);
      line->SetValue(way.head + way.tail);
      pelmor::test::PumpUntil([] { return !wxTheApp->HasPendingEvents(); });
      line->SetInsertionPoint(static_cast<long>(way.head.length()));
      wxString expected = LineFitting(way.head, text.text, way.tail, kMaxPatternBytes);
      if (way.typed) {
        expected = way.head;
        for (std::size_t i = 0; i < 10 && i < text.text.length(); ++i) {
          line->WriteText(wxString(text.text[i]));
          pelmor::test::PumpUntil([] { return !wxTheApp->HasPendingEvents(); });
          expected = LineFitting(expected, wxString(text.text[i]), "", kMaxPatternBytes);
        }
      } else {
        ASSERT_TRUE(wxTheClipboard->Open());
        wxTheClipboard->SetData(new wxTextDataObject(text.text));
        wxTheClipboard->Close();
        line->Paste();
      }
      EXPECT_TRUE(pelmor::test::PumpUntil([&] { return line->GetValue() == expected; }))
          << line->GetValue().length() << " characters kept, " << expected.length() << " expected";
      ASSERT_TRUE(e->TransferDataFromWindow());
      ASSERT_EQ(record_.length, expected.length());
      for (std::size_t i = 0; i < expected.length(); ++i) EXPECT_EQ(record_.values[i], expected[i].GetValue()) << i;
    }
  }
}

TEST_F(FindWindows, TheDialogChecksThePageBeforeItPostsTheSearch) {
  testutil::ScratchFolder folder;
  auto* dialog = new CDlgFind(frame_, folder / "finddata.his");
  std::vector<int> posted;
  frame_->Bind(wxEVT_MENU, [&](wxCommandEvent& e) { posted.push_back(e.GetId()); });
  CDlgFind::SetCommandTarget(frame_);

  // Transaction page: neither a token nor a handshake chosen.
  dialog->SelectPage(0);
  dialog->TransactionPage()->TokenBox()->SetSelection(0);
  dialog->TransactionPage()->HandshakeBox()->SetSelection(0);
  EXPECT_FALSE(dialog->FindNext(false, false));
  ASSERT_EQ(1u, g_messages.size());
  EXPECT_EQ(pelmor::ui::LoadResourceString(62546), g_messages.back());

  // Other criteria: the idle length is 0 to 0x0FFFFFFF frames.
  dialog->SelectPage(2);
  FindEtcDlgPage* etc = dialog->EtcPage();
  etc->ModeButton(1)->SetValue(true);
  etc->IdleEdit()->ChangeValue("268435456");
  EXPECT_FALSE(dialog->FindNext(false, false));
  ASSERT_EQ(2u, g_messages.size());
  EXPECT_EQ(pelmor::ui::LoadResourceString(61719), g_messages.back());
  etc->IdleEdit()->ChangeValue("268435455");
  EXPECT_TRUE(dialog->FindNext(false, false));
  EXPECT_EQ(0x8FFFFFFFu, etc->GetCriteria());

  // A backward error search with the toggle check is refused; with Shift it runs forward.
  etc->ModeButton(2)->SetValue(true);
  etc->ErrorCheck(3)->SetValue(true);
  EXPECT_FALSE(dialog->FindNext(true, false));
  ASSERT_EQ(3u, g_messages.size());
  EXPECT_EQ(pelmor::ui::LoadResourceString(62887), g_messages.back());
  EXPECT_TRUE(dialog->FindNext(true, true));

  // The data page keeps its pattern in the history file.
  dialog->SelectPage(1);
  CDlgFTCriteria* editor = dialog->DataPage()->Editor();
  editor->SetForm(kFormHex);
  for (int i = 0; i < 4; ++i)
    editor->BytePage(kFormHex)->Box(i)->SetValue(wxString::Format("%02X", std::vector<int>{0x55, 0x53, 0x42, 0x43}[i]));
  EXPECT_TRUE(dialog->FindNext(false, false));
  ASSERT_EQ(1u, dialog->DataPage()->History().size());
  EXPECT_TRUE(std::filesystem::exists(folder / "finddata.his"));

  pelmor::test::PumpUntil([&] { return posted.size() == 3; }, 2000);
  EXPECT_EQ((std::vector<int>{pelmor::ui::WxCommandId(kCmdFindNextDirect), pelmor::ui::WxCommandId(kCmdFindNextDirect),
                              pelmor::ui::WxCommandId(kCmdFindNextDirect)}),
            posted);
  EXPECT_EQ(3u, g_messages.size());
  dialog->Destroy();
}

// While a search runs, its progress dialog pumps the user's events: the main window and the find
// dialog beside it take no input meanwhile (a Find Next or an Enter there would start a second
// search inside the first), and both take it again when the search ends or is cancelled. A window
// that was disabled before stays disabled; one that is hidden is left alone.
TEST_F(FindWindows, NoSecondSearchStartsFromTheDialogWhileOneRuns) {
  testutil::ScratchFolder folder;
  auto* dialog = new CDlgFind(frame_, folder / "finddata.his");
  dialog->Show();
  auto* disabled = new wxDialog(frame_, wxID_ANY, "disabled before");
  disabled->Show();
  disabled->Disable();
  auto* hidden = new wxDialog(frame_, wxID_ANY, "hidden");
  wxWindow* findNext = dialog->FindWindow(wxID_OK);
  ASSERT_NE(findNext, nullptr);
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "ended");
    {
      DlgCancelProgress progress(frame_, frame_);
      progress.Show();
      EXPECT_FALSE(frame_->IsEnabled());
      EXPECT_FALSE(dialog->IsEnabled());
      EXPECT_FALSE(findNext->IsEnabled());
      EXPECT_TRUE(hidden->IsThisEnabled());
      progress.Pump();
      if (cancel) {
        CDlgCancel* cancelDialog = nullptr;
        for (wxWindow* w : wxTopLevelWindows)
          if (auto* d = dynamic_cast<CDlgCancel*>(w); d && !d->IsBeingDeleted()) cancelDialog = d;
        ASSERT_NE(cancelDialog, nullptr);
        cancelDialog->OnCancel();
        EXPECT_TRUE(progress.Pump());
        EXPECT_TRUE(findNext->IsEnabled());
        EXPECT_TRUE(frame_->IsEnabled());
      }
    }
    EXPECT_TRUE(pelmor::test::PumpUntil([&] { return frame_->IsEnabled() && findNext->IsEnabled(); }));
    EXPECT_FALSE(disabled->IsThisEnabled());
  }
  hidden->Destroy();
  disabled->Destroy();
  dialog->Destroy();
}

// A refused frame number or idle length is selected in its edit once the message about it is
// answered, although the message box took the selection while it was up.
TEST_F(FindWindows, ARefusedNumberIsSelectedAfterItsMessage) {
  testutil::ScratchFolder folder;
  auto* dialog = new CDlgFind(frame_, folder / "finddata.his");
  CDlgFind::SetCommandTarget(frame_);
  dialog->Show();
  auto* other = new wxTextCtrl(frame_, wxID_ANY, "message text");
  frame_->Layout();
  g_whileMessageShown = [other] {
    other->SetFocus();
    other->SelectAll();
  };
  dialog->SelectPage(2);
  FindEtcDlgPage* etc = dialog->EtcPage();
  struct Case {
    int mode;
    wxTextCtrl* edit;
    const char* text;
    UINT message;
  };
  const Case cases[] = {{0, etc->FrameEdit(), "800", 62213}, {1, etc->IdleEdit(), "12x", 61719}};
  for (const Case& c : cases) {
    etc->ModeButton(c.mode)->SetValue(true);
    etc->TransferDataFromWindow();
    c.edit->ChangeValue(c.text);
    g_messages.clear();
    EXPECT_FALSE(dialog->FindNext(false, false));
    ASSERT_EQ(1u, g_messages.size());
    EXPECT_EQ(pelmor::ui::LoadResourceString(c.message), g_messages.back());
    EXPECT_TRUE(WhollySelected(c.edit)) << c.text;
  }
  dialog->Destroy();
}

// The floating find buttons: image buttons whose tooltips name what they find, disabled and
// hidden with their view.
TEST_F(FindWindows, FindButtonsNameWhatTheyFindAndGoWithTheirView) {
  EXPECT_EQ(DescribeFindCriteria({0x69, 3, 1, 1, 0xD2}), "IN[ADDR=3/ENDP=1]/ACK");
  EXPECT_EQ(DescribeFindCriteria({0, 0, 0, 0, 0xD2}), "ACK");
  EXPECT_EQ(DescribeFindCriteria({0xE1, 12, 2, 0, 0}), "OUT[ADDR=12/ENDP=2]");

  auto* view = new wxWindow(frame_, wxID_ANY, wxPoint(0, 0), wxSize(300, 200));
  auto* buttons = new BtnFrame(view);
  buttons->SetEnabled(true);
  buttons->ShowAt(200, 100, 116, wxRect(10, 10, 80, 16), {0x69, 3, 1, 1, 0xD2}, 7);
  pelmor::test::PumpFor(20);
  ASSERT_TRUE(buttons->IsShown());
  ImgBtnX* up = buttons->UpperButton();
  ImgBtnX* down = buttons->LowerButton();
  ASSERT_TRUE(up && down);
  ASSERT_TRUE(up->GetToolTip() && down->GetToolTip());
  EXPECT_EQ(down->GetToolTip()->GetTip().utf8_string(),
            pelmor::ui::FormatText(pelmor::ui::LoadResourceString(kIdsFindLikeNextTip).c_str(), "IN[ADDR=3/ENDP=1]/ACK"));
  EXPECT_EQ(up->GetToolTip()->GetTip().utf8_string(),
            pelmor::ui::FormatText(pelmor::ui::LoadResourceString(kIdsFindLikePreviousTip).c_str(),
                                   "IN[ADDR=3/ENDP=1]/ACK"));
  EXPECT_NE(down->GetToolTip()->GetTip(), up->GetToolTip()->GetTip());
  // The buttons sit above and below the cell, the lower one at the frame's bottom.
  EXPECT_LT(up->GetScreenPosition().y, 100);
  EXPECT_GT(down->GetScreenPosition().y, 115);

  // Deactivated with its view: disabled and hidden.
  buttons->SetEnabled(false);
  EXPECT_FALSE(buttons->IsShown());
  EXPECT_FALSE(up->IsEnabled());
  EXPECT_FALSE(down->IsEnabled());
  buttons->SetEnabled(true);
  EXPECT_TRUE(up->IsEnabled());
  buttons->Destroy();
}

// Where no compositor shows the floating buttons faint, they are opaque: only the buttons cover
// the rows. The text of the cell under the pointer, between the buttons, stays on the screen, and
// the pointer there stays on the view.
TEST_F(FindWindows, OpaqueFindButtonsLeaveTheCellBetweenThemToTheView) {
  pelmor::test::XServerView x;
  ASSERT_TRUE(x.Open());
  frame_->SetSize(100, 100, 500, 400);
  constexpr std::uint32_t kRows = 0x28AA5A;
  auto* view = new wxWindow(frame_, wxID_ANY, wxPoint(0, 0), wxSize(400, 300));
  view->Bind(wxEVT_PAINT, [view](wxPaintEvent&) {
    wxPaintDC dc(view);
    dc.SetBackground(wxBrush(wxColour(kRows >> 16, (kRows >> 8) & 0xFF, kRows & 0xFF)));
    dc.Clear();
  });
  int moves = 0;
  view->Bind(wxEVT_MOTION, [&](wxMouseEvent& e) {
    ++moves;
    e.Skip();
  });
  auto* buttons = new BtnFrame(view);
  if (buttons->CanSetTransparent()) {
    buttons->Destroy();
    GTEST_SKIP() << "a compositor shows the buttons faint";
  }
  buttons->SetEnabled(true);
  const wxPoint cell = view->ClientToScreen(wxPoint(150, 120));
  buttons->ShowAt(cell.x, cell.y, cell.y + 16, wxRect(100, 120, 200, 16), {0x69, 3, 1, 1, 0xD2}, 7);
  const wxRect frame = buttons->GetScreenRect();
  // The pixels of a screen rectangle that are not the rows' colour.
  const auto notRows = [&](const wxRect& r) {
    const std::vector<std::uint32_t> pixels = x.Pixels(r.x, r.y, r.width, r.height);
    return pixels.empty() ? -1 : static_cast<int>(std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) {
      return p != kRows;
    }));
  };
  // Once the rows and both buttons are drawn.
  ASSERT_TRUE(pelmor::test::PumpUntil([&] {
    return notRows(wxRect(frame.GetRight() + 1, cell.y, 40, 16)) == 0 &&
           notRows(buttons->UpperButton()->GetScreenRect()) > 0 && notRows(buttons->LowerButton()->GetScreenRect()) > 0;
  }, 20000)) << "the rows and the buttons never showed";
  const wxRect between(frame.x, cell.y, frame.width, 16);
  EXPECT_EQ(notRows(between), 0) << "the frame covers the cell between its buttons";
  wxUIActionSimulator sim;
  pelmor::test::PointerGoesBack pointerBack;
  moves = 0;
  sim.MouseMove(between.GetPosition() + wxPoint(between.width / 2, between.height / 2));
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return moves > 0; }, 20000))
      << "the pointer between the buttons is not on the view";
  buttons->Destroy();
}

// A click on a floating button leaves the keyboard with the view: the key pressed next (Down, to
// move on from the row found) reaches the view, not the buttons' frame. Only a window manager
// hands a clicked window the focus, so this runs under one (without one it skips itself).
TEST_F(FindWindows, AClickOnAFloatingButtonLeavesTheKeysWithTheView) {
  PELMOR_REQUIRE_WINDOW_MANAGER(x);
  frame_->SetSize(200, 150, 500, 400);
  auto* view = new wxWindow(frame_, wxID_ANY, wxPoint(0, 0), wxSize(400, 300), wxWANTS_CHARS);
  std::vector<int> commands;
  int downs = 0;
  view->Bind(wxEVT_MENU, [&](wxCommandEvent& e) { commands.push_back(e.GetId()); });
  view->Bind(wxEVT_KEY_DOWN, [&](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_DOWN) ++downs;
    e.Skip();
  });
  frame_->Raise();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return frame_->IsActive(); })) << "the frame never became active";
  view->SetFocus();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == view; }));

  auto* buttons = new BtnFrame(view);
  buttons->SetTitle("floating buttons");
  buttons->SetEnabled(true);
  const wxPoint cell = view->ClientToScreen(wxPoint(150, 120));
  buttons->ShowAt(cell.x, cell.y, cell.y + 16, wxRect(100, 120, 200, 16), {0x69, 3, 1, 1, 0xD2}, 7);
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return x.Find("floating buttons").viewable; }));
  wxUIActionSimulator sim;
  pelmor::test::PointerGoesBack pointerBack;
  const wxRect lower = buttons->LowerButton()->GetScreenRect();
  sim.MouseMove(lower.GetPosition() + wxPoint(lower.width / 2, lower.height / 2));
  pelmor::test::PumpFor(50);
  sim.MouseClick();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !commands.empty(); })) << "the click reached no button";
  EXPECT_EQ(commands, std::vector<int>{pelmor::ui::WxCommandId(kCmdFindLikeNext)});
  sim.Char(WXK_DOWN);
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return downs == 1; })) << "Down did not reach the view";
  EXPECT_TRUE(frame_->IsActive());
  buttons->Destroy();
}

// The value cells of a template page edit in place: a click on a value, F2 or Enter on a row
// opens the edit over the value, Enter takes what was typed.
TEST_F(FindWindows, TemplateValuesEditByClickF2AndEnter) {
  ComPtr<IFindTemplateList> list;
  ASSERT_TRUE(ParseFindTemplate(test::kOnePatternTemplate, kVariationFirst, &list));
  ComPtr<IFindGroup> group;
  ASSERT_TRUE(list->GetGroup(0, &group) && group);
  auto* page = new FindTemplateDlgPage(frame_);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(page, 1, wxEXPAND);
  frame_->SetSizer(sizer);
  frame_->SetSize(500, 400);
  frame_->Layout();
  page->SetGroup(group.Get());
  frame_->Raise();
  pelmor::test::PumpUntil([&] { return page->Units()->IsShownOnScreen(); }, 2000);
  pelmor::test::PumpFor(200);
  wxListCtrl* units = page->Units();
  ASSERT_EQ(units->GetItemCount(), 2);
  CInPlaceEdit& edit = CInPlaceEdit::Instance();
  wxUIActionSimulator sim;
  // The pointer goes back where it was: on a display without a window manager the keyboard focus
  // follows it, and the windows of a test after this one would come up without the focus.
  pelmor::test::PointerGoesBack pointerBack;
  auto waitEditing = [&](bool on) { return pelmor::test::PumpUntil([&] { return edit.Editing() == on; }, 3000); };

  // A click on the first row's value: the edit opens over the cell after the click's pause.
  wxRect cell;
  ASSERT_TRUE(units->GetSubItemRect(0, 1, cell));  // in the list's own coordinates
  cell.SetPosition(units->ClientToScreen(cell.GetPosition()));
  sim.MouseMove(cell.GetPosition() + wxPoint(cell.width / 2, cell.height / 2));
  pelmor::test::PumpFor(100);
  sim.MouseClick();
  ASSERT_TRUE(waitEditing(true)) << "no edit after a click on the value";
  EXPECT_EQ(edit.m_lParam, 0);
  // Over the value's cell, not over the row below it.
  EXPECT_LE(std::abs(edit.GetScreenPosition().y - cell.y), 4);
  edit.SelectAll();
  sim.Text("28");
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(waitEditing(false));
  EXPECT_EQ(page->UnitValues()[0], "28");
  EXPECT_EQ(units->GetItemText(0, 1), "28");

  // F2 on the focused second row.
  units->SetFocus();
  units->SetItemState(1, wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED, wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED);
  pelmor::test::PumpFor(100);
  sim.Char(WXK_F2);
  ASSERT_TRUE(waitEditing(true)) << "no edit after F2";
  EXPECT_EQ(edit.m_lParam, 1);
  edit.SelectAll();
  sim.Text("10110");
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(waitEditing(false));
  EXPECT_EQ(page->UnitValues()[1], "10110");

  // Enter on a row opens its edit; Esc leaves the value as it was.
  units->SetFocus();
  units->SetItemState(0, wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED, wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED);
  pelmor::test::PumpFor(100);
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(waitEditing(true)) << "no edit after Enter";
  EXPECT_EQ(edit.m_lParam, 0);
  sim.Char(WXK_ESCAPE);
  ASSERT_TRUE(waitEditing(false));
  EXPECT_EQ(page->UnitValues()[0], "28");
  // The pattern takes the typed byte.
  std::vector<BYTE> values, masks;
  bool anchored = false;
  ASSERT_GT(page->CompilePattern(&values, &masks, &anchored), 1u);
  EXPECT_EQ(values[1], 0x28);
  EXPECT_EQ(masks[1], 0xFF);
}

// A value typed into a template cell is the pattern's when a button of the dialog is clicked
// next (the dialog's Find Next, Find Previous and Close are plain buttons as these).
TEST_F(FindWindows, ATemplateValueTypedIsTakenBeforeAClickedButtonActs) {
  ComPtr<IFindTemplateList> list;
  ASSERT_TRUE(ParseFindTemplate(test::kOnePatternTemplate, kVariationFirst, &list));
  ComPtr<IFindGroup> group;
  ASSERT_TRUE(list->GetGroup(0, &group) && group);
  auto* page = new FindTemplateDlgPage(frame_);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  wxButton* const pressable[] = {new wxButton(frame_, wxID_OK, "Find Next"), new wxButton(frame_, wxID_ANY, "Find Previous"),
                                 new wxButton(frame_, wxID_CANCEL, "Close")};
  for (wxButton* b : pressable) buttons->Add(b, 0, wxALL, 4);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(page, 1, wxEXPAND);
  sizer->Add(buttons, 0);
  frame_->SetSizer(sizer);
  frame_->SetSize(500, 400);
  frame_->Layout();
  page->SetGroup(group.Get());
  frame_->Raise();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return page->Units()->IsShownOnScreen(); }, 2000));
  std::vector<std::string> found;  // the first value each press found
  frame_->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { found.push_back(page->UnitValues()[0]); });
  wxListCtrl* units = page->Units();
  CInPlaceEdit& edit = CInPlaceEdit::Instance();
  wxUIActionSimulator sim;
  pelmor::test::PointerGoesBack pointerBack;
  auto moveTo = [&](wxPoint at) {
    sim.MouseMove(at);
    return pelmor::test::PumpUntil([&] { return wxGetMousePosition() == at; });
  };
  const char* typed[] = {"28", "29", "2A"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(pressable[i]->GetLabel().utf8_string());
    found.clear();
    wxRect cell;
    ASSERT_TRUE(units->GetSubItemRect(0, 1, cell));
    ASSERT_TRUE(moveTo(units->ClientToScreen(cell.GetPosition() + wxPoint(cell.width / 2, cell.height / 2))));
    sim.MouseClick();
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return edit.Editing() && wxWindow::FindFocus() == &edit; }, 3000));
    edit.SelectAll();
    sim.Text(typed[i]);
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return edit.GetValue() == typed[i]; }));
    ASSERT_TRUE(moveTo(pressable[i]->GetScreenRect().GetPosition() + pressable[i]->GetSize() / 2));
    sim.MouseClick();
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !found.empty(); })) << "the click reached no button";
    EXPECT_EQ(found.front(), typed[i]);
    EXPECT_FALSE(edit.Editing());
  }
}

TEST_F(FindWindows, MenuKeysPressedInTheDialogReachAPlainMainFrame) {
  // The dialog's owner here is a plain frame, not a multi-document one: the dialog looks for the
  // active child's menus only where there can be any.
  testutil::ScratchFolder folder;
  const int command = wxID_HIGHEST + 700;
  auto* menu = new wxMenu;
  menu->Append(command, "Next\tCtrl+F3");
  auto* bar = new wxMenuBar;
  bar->Append(menu, "Search");
  frame_->SetMenuBar(bar);
  std::vector<int> posted;
  frame_->Bind(wxEVT_MENU, [&](wxCommandEvent& e) { posted.push_back(e.GetId()); });
  auto* dialog = new CDlgFind(frame_, folder / "finddata.his");
  struct Case {
    int key;
    bool control;
    bool reaches;
  };
  for (const Case c : {Case{WXK_F3, true, true}, Case{WXK_F3, false, false}, Case{'K', true, false}}) {
    posted.clear();
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = c.key;
    key.SetControlDown(c.control);
    key.SetEventObject(dialog);
    dialog->GetEventHandler()->ProcessEvent(key);
    pelmor::test::PumpFor(50);
    EXPECT_EQ(c.reaches ? std::vector<int>{command} : std::vector<int>{}, posted) << c.key << " control " << c.control;
  }
  // Ctrl+A selects the text of the box with the focus, not the log's rows; elsewhere it is the
  // main window's.
  const int selectAll = wxID_HIGHEST + 701;
  menu->Append(selectAll, "Select All\tCtrl+A");
  auto* box = new wxTextCtrl(dialog, wxID_ANY, "55");
  auto* button = new wxButton(dialog, wxID_ANY, "x");
  for (wxWindow* focus : {static_cast<wxWindow*>(box), static_cast<wxWindow*>(button)}) {
    focus->SetFocus();
    pelmor::test::PumpFor(50);
    if (wxWindow::FindFocus() != focus) GTEST_SKIP() << "the display gives the dialog no focus";
    posted.clear();
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = 'A';
    key.SetControlDown(true);
    key.SetEventObject(focus);
    dialog->GetEventHandler()->ProcessEvent(key);
    pelmor::test::PumpFor(50);
    EXPECT_EQ(focus == box ? std::vector<int>{} : std::vector<int>{selectAll}, posted);
  }
  dialog->Destroy();
}

}  // namespace
}  // namespace search::ui
