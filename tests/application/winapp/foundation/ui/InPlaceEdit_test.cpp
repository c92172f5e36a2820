#include "application/winapp/foundation/ui/InPlaceEdit.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/uiaction.h>

#include "application/winapp/foundation/ui/ListBoxWithBalloon.h"
#include "application/winapp/foundation/ui/ListCtrlEx.h"
#include "tests/application/winapp/foundation/ui/ControlsTestSupport.h"
#include "tests/support/wxtest/WxTestApp.h"
#include "tests/support/xview/XServerView.h"

namespace {

// A report list with two items (comment in column 1) and a second window to move the edit to.
class InPlaceEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    frame_ = new wxFrame(nullptr, wxID_ANY, "edit", wxDefaultPosition, wxSize(400, 300));
    auto* panel = new wxPanel(frame_);
    list_ = new CListCtrlEx(panel, wxID_ANY, wxPoint(0, 0), wxSize(380, 150), wxLC_REPORT);
    list_->AppendColumn("No.", wxLIST_FORMAT_LEFT, 60);
    list_->AppendColumn("Comment", wxLIST_FORMAT_LEFT, 200);
    for (long i = 0; i < 2; ++i) {
      list_->InsertItem(i, wxString::Format("%ld", i + 1));
      list_->SetItem(i, 1, "old");
    }
    other_ = new wxPanel(panel, wxID_ANY, wxPoint(0, 160), wxSize(380, 100));
    recorder_.Attach(list_);
    otherRecorder_.Attach(other_);
    frame_->Show();
  }
  void TearDown() override {
    if (frame_) frame_->Destroy();
    pelmor::test::PumpFor(10);
  }
  CInPlaceEdit& BeginOnItem(long item) {
    CInPlaceEdit& edit = CInPlaceEdit::Instance();
    EXPECT_TRUE(edit.Begin(list_, wxRect(60, 20 * item, 200, 18), "old", item, CInPlaceEdit::kDefaultId, 0));
    return edit;
  }

  wxFrame* frame_ = nullptr;
  CListCtrlEx* list_ = nullptr;
  wxPanel* other_ = nullptr;
  ctrltest::Recorder recorder_;
  ctrltest::Recorder otherRecorder_;
};

TEST_F(InPlaceEditTest, BeginNotifiesAndShowsTheEditOverTheTallerRectangle) {
  CInPlaceEdit& edit = BeginOnItem(1);
  ASSERT_EQ(recorder_.notices.size(), 1u);
  EXPECT_EQ(recorder_.notices[0].code, IPN_BEGINEDIT);
  EXPECT_EQ(recorder_.notices[0].lParam, 1);
  EXPECT_TRUE(edit.IsShown());
  // In a window of its own over the list.
  ASSERT_NE(edit.GetParent(), nullptr);
  EXPECT_EQ(edit.GetParent()->GetParent(), list_);
  EXPECT_EQ(edit.GetParent()->GetRect(), wxRect(60, 17, 200, 24));
  EXPECT_EQ(edit.GetScreenRect(), edit.GetParent()->GetScreenRect());
  EXPECT_EQ(edit.GetValue(), "old");
  edit.OnEndKey(true);
}

TEST_F(InPlaceEditTest, EscapeCancelsEnterAndFocusLossCommit) {
  struct Case {
    const char* how;
    long item;
    const char* typed;
    int cancelled;
    const char* item0;
    const char* item1;
  } cases[] = {{"esc", 0, "dropped", 1, "old", "old"},
               {"enter", 1, "kept", 0, "old", "kept"},
               {"focus", 0, "clicked away", 0, "clicked away", "kept"}};
  for (const Case& c : cases) {
    recorder_.notices.clear();
    CInPlaceEdit& edit = BeginOnItem(c.item);
    edit.ChangeValue(c.typed);
    if (std::string(c.how) == "esc")
      edit.OnEndKey(true);
    else if (std::string(c.how) == "enter")
      edit.OnEndKey(false);
    else
      edit.OnFocusLost();
    ASSERT_EQ(recorder_.notices.size(), 2u) << c.how;
    const auto& end = recorder_.notices[1];
    EXPECT_EQ(end.code, IPN_ENDEDIT);
    EXPECT_EQ(end.id, CInPlaceEdit::kDefaultId);
    EXPECT_EQ(end.cancelled, c.cancelled) << c.how;
    EXPECT_EQ(end.text, c.typed);
    EXPECT_EQ(end.lParam, c.item);
    EXPECT_FALSE(edit.IsShown());
    EXPECT_EQ(list_->GetItemText(0, 1), c.item0) << c.how;
    EXPECT_EQ(list_->GetItemText(1, 1), c.item1) << c.how;
    edit.OnFocusLost();  // a late focus notice ends nothing more
    EXPECT_EQ(recorder_.notices.size(), 2u);
  }
}

TEST_F(InPlaceEditTest, TextOfSeveralLinesGivesItsFirstLine) {
  // A paste takes the clipboard's first line into the selection; a text that came in whole
  // otherwise (dropped, middle-click pasted) is committed up to its first line break.
  const struct {
    const char* clipboard;
    const char* shown;
  } pastes[] = {{"コメント\nline2", "コメント"}, {"one\r\ntwo", "one"}, {"\nlate", ""}, {"plain", "plain"}};
  for (const auto& p : pastes) {
    recorder_.notices.clear();
    CInPlaceEdit& edit = BeginOnItem(0);
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(p.clipboard)));
    wxTheClipboard->Close();
    edit.SelectAll();
    edit.Paste();
    EXPECT_EQ(edit.GetValue().utf8_string(), p.shown) << p.clipboard;
    edit.OnEndKey(false);
    ASSERT_EQ(recorder_.notices.size(), 2u);
    EXPECT_EQ(recorder_.notices[1].text, p.shown) << p.clipboard;
  }
  recorder_.notices.clear();
  CInPlaceEdit& edit = BeginOnItem(1);
  edit.ChangeValue(wxString::FromUTF8("dropped\nsecond line"));
  edit.OnEndKey(false);
  ASSERT_EQ(recorder_.notices.size(), 2u);
  EXPECT_EQ(recorder_.notices[1].text, "dropped");
  EXPECT_EQ(list_->GetItemText(1, 1), "dropped");
}

TEST_F(InPlaceEditTest, EnterAndEscapeKeysEndTheEditOtherKeysDoNot) {
  // Key events straight to the edit (the keyboard focus is shared by parallel tests), as the
  // toolkit sends them first: a key the edit takes goes no further (not to a dialog around it).
  auto key = [](wxWindow& window, int code) {
    wxKeyEvent e(wxEVT_CHAR_HOOK);
    e.m_keyCode = code;
    e.SetEventObject(&window);
    return window.GetEventHandler()->ProcessEvent(e);
  };
  struct Case {
    int key;
    const char* item1;
    int cancelled;
  } cases[] = {{WXK_ESCAPE, "old", 1}, {WXK_RETURN, "typed", 0}, {WXK_NUMPAD_ENTER, "typed again", 0}};
  for (const Case& c : cases) {
    recorder_.notices.clear();
    CInPlaceEdit& edit = BeginOnItem(1);
    edit.ChangeValue(c.item1 == std::string("old") ? "typed" : c.item1);
    key(edit, 'A');
    key(edit, WXK_LEFT);
    EXPECT_TRUE(edit.Editing());
    EXPECT_TRUE(key(edit, c.key));
    EXPECT_FALSE(edit.Editing());
    ASSERT_EQ(recorder_.notices.size(), 2u);
    EXPECT_EQ(recorder_.notices[1].cancelled, c.cancelled);
    EXPECT_EQ(list_->GetItemText(1, 1), c.item1);
  }
}

TEST_F(InPlaceEditTest, EnterConfirmingACompositionDoesNotEndTheEdit) {
  CInPlaceEdit& edit = BeginOnItem(0);
  edit.ChangeValue("composed");
  edit.SetComposing(true);
  edit.OnEndKey(false);
  EXPECT_TRUE(edit.Editing());
  EXPECT_EQ(recorder_.notices.size(), 1u);
  edit.OnEndKey(false);
  EXPECT_FALSE(edit.Editing());
  EXPECT_EQ(list_->GetItemText(0, 1), "composed");
}

TEST_F(InPlaceEditTest, ASecondBeginMovesTheSameEditWithItsNewIdAndTarget) {
  CInPlaceEdit& first = BeginOnItem(0);
  first.OnEndKey(true);
  CInPlaceEdit& second = CInPlaceEdit::Instance();
  ASSERT_TRUE(second.Begin(other_, wxRect(5, 5, 100, 18), "x", 7, 16386, wxTE_READONLY, list_));
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second.GetParent()->GetParent(), other_);
  EXPECT_EQ(second.GetId(), 16386);
  EXPECT_TRUE(second.HasFlag(wxTE_READONLY));
  ASSERT_EQ(otherRecorder_.notices.size(), 1u);  // the start goes to the parent
  EXPECT_EQ(otherRecorder_.notices[0].code, IPN_BEGINEDIT);
  recorder_.notices.clear();
  second.OnEndKey(false);  // the end goes to the notify target; the list ignores id 16386
  ASSERT_EQ(recorder_.notices.size(), 1u);
  EXPECT_EQ(recorder_.notices[0].code, IPN_ENDEDIT);
  EXPECT_EQ(recorder_.notices[0].id, 16386);
  EXPECT_EQ(list_->GetItemText(0, 1), "old");
}

TEST_F(InPlaceEditTest, EditThatLosesItsOwnerIsMadeAgain) {
  CInPlaceEdit& edit = BeginOnItem(0);
  edit.OnEndKey(true);
  delete other_;  // an owner without the edit goes without touching it
  auto* owner = new wxPanel(frame_, wxID_ANY, wxPoint(0, 0), wxSize(100, 40));
  ASSERT_TRUE(CInPlaceEdit::Instance().Begin(owner, wxRect(0, 0, 80, 18), "a", 0, 16386, 0));
  CInPlaceEdit::Instance().OnEndKey(true);
  delete owner;  // takes the edit window with it
  ASSERT_TRUE(CInPlaceEdit::Instance().Begin(list_, wxRect(0, 0, 80, 18), "b", 0, CInPlaceEdit::kDefaultId, 0));
  EXPECT_EQ(CInPlaceEdit::Instance().GetParent()->GetParent(), list_);
  CInPlaceEdit::Instance().OnEndKey(true);
}

// A dialog as the program's own: a list whose comments are edited in place, a number field, a
// button that acts on the list (as Jump and OK do) and Cancel. Keys and clicks are real ones, on a
// display of the test's own.
class InPlaceEditInDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    dialog_ = new wxDialog(nullptr, wxID_ANY, "edit in a dialog", wxPoint(40, 40), wxSize(420, 300));
    list_ = new CListCtrlEx(dialog_, wxID_ANY, wxPoint(0, 0), wxSize(400, 150), wxLC_REPORT);
    list_->AppendColumn("No.", wxLIST_FORMAT_LEFT, 60);
    list_->AppendColumn("Comment", wxLIST_FORMAT_LEFT, 250);
    for (long i = 0; i < 3; ++i) {
      list_->InsertItem(i, wxString::Format("%ld", i + 1));
      list_->SetItem(i, 1, "old");
    }
    number_ = new wxTextCtrl(dialog_, wxID_ANY, "", wxPoint(10, 200), wxSize(60, -1));
    act_ = new wxButton(dialog_, wxID_ANY, "&Act", wxPoint(120, 200));
    ok_ = new wxButton(dialog_, wxID_OK, "OK", wxPoint(220, 200));
    cancel_ = new wxButton(dialog_, wxID_CANCEL, "Cancel", wxPoint(310, 200));
    // What a button finds in the list when it acts.
    dialog_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
      pressedWith_ = list_->GetItemText(0, 1).utf8_string();
      pressed_ = e.GetId();
    });
    dialog_->Show();
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return list_->IsShownOnScreen(); }));
  }
  void TearDown() override {
    if (CInPlaceEdit::Instance().Editing()) CInPlaceEdit::Instance().OnEndKey(true);
    if (dialog_) dialog_->Destroy();
    pelmor::test::PumpFor(10);
  }
  // The pointer to the middle of `window` (on a display without a window manager the keys follow
  // it), once it is there.
  void PointAt(wxWindow* window, wxPoint at = wxDefaultPosition) {
    const wxPoint screen = window->ClientToScreen(at == wxDefaultPosition ? wxPoint(window->GetClientSize().x / 2, window->GetClientSize().y / 2) : at);
    sim_.MouseMove(screen);
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxGetMousePosition() == screen; }));
  }
  // The edit of item 0's comment started, "typed" typed into it for real.
  CInPlaceEdit& TypeIntoItem0(const char* typed) {
    CInPlaceEdit& edit = CInPlaceEdit::Instance();
    wxRect cell;
    EXPECT_TRUE(list_->GetSubItemRect(0, 1, cell));
    EXPECT_TRUE(edit.Begin(list_, cell, "old", 0, CInPlaceEdit::kDefaultId, wxBORDER_SIMPLE));
    EXPECT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == &edit; }));
    sim_.Text(typed);
    EXPECT_TRUE(pelmor::test::PumpUntil([&] { return edit.GetValue() == typed; }));
    return edit;
  }

  wxDialog* dialog_ = nullptr;
  CListCtrlEx* list_ = nullptr;
  wxTextCtrl* number_ = nullptr;
  wxButton* act_ = nullptr;
  wxButton* ok_ = nullptr;
  wxButton* cancel_ = nullptr;
  std::string pressedWith_;
  int pressed_ = wxID_NONE;
  wxUIActionSimulator sim_;
  pelmor::test::PointerGoesBack pointerBack_;
};

// Whatever ends the edit from inside the dialog commits the text before anything acts on it: a
// button pressed (by a click or by its key) finds the text in the list already.
TEST_F(InPlaceEditInDialogTest, AClickOrKeyInTheDialogCommitsBeforeItActs) {
  struct Case {
    const char* how;
    int button;  // the button that acts, or wxID_NONE
  };
  const Case cases[] = {{"click on OK", wxID_OK},       {"click on another button", 0},
                        {"Alt+A on another button", 0}, {"click on Cancel", wxID_CANCEL},
                        {"click on the number field", wxID_NONE}, {"click on another item", wxID_NONE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    list_->SetItem(0, 1, "old");
    pressed_ = wxID_NONE;
    pressedWith_.clear();
    PointAt(list_);
    CInPlaceEdit& edit = TypeIntoItem0("typed");
    const std::string how = c.how;
    if (how == "click on OK") PointAt(ok_);
    else if (how == "click on another button") PointAt(act_);
    else if (how == "click on Cancel") PointAt(cancel_);
    else if (how == "click on the number field") PointAt(number_);
    else if (how == "click on another item") {
      wxRect row;
      ASSERT_TRUE(list_->GetItemRect(2, row));
      PointAt(list_, row.GetPosition() + wxPoint(20, row.height / 2));
    }
    if (how == "Alt+A on another button") sim_.Char('a', wxMOD_ALT);
    else sim_.MouseClick();
    const int button = c.button == 0 ? act_->GetId() : c.button;
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !edit.Editing() && (button == wxID_NONE || pressed_ == button); }));
    EXPECT_EQ(list_->GetItemText(0, 1), "typed");
    if (button != wxID_NONE) {
      EXPECT_EQ(pressedWith_, "typed");
    }
    EXPECT_FALSE(edit.IsShown());
  }
}

// Another program's window taking the keyboard focus leaves the edit running with its text; the
// typing goes on there once the dialog has the focus again, and Enter commits all of it.
TEST_F(InPlaceEditInDialogTest, AnotherProgramTakingTheFocusLeavesTheEditRunning) {
  PointAt(list_);
  CInPlaceEdit& edit = TypeIntoItem0("abc");
  {
    pelmor::test::ForeignFocus other;
    ASSERT_TRUE(other.Ok());
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == nullptr; }));
    pelmor::test::PumpUntil([] { return !wxTheApp->HasPendingEvents(); });
    EXPECT_TRUE(edit.Editing());
    EXPECT_EQ(edit.GetValue(), "abc");
    EXPECT_EQ(list_->GetItemText(0, 1), "old");
  }
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == &edit; }));
  sim_.Text("d");
  sim_.Char(WXK_RETURN);
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !edit.Editing(); }));
  EXPECT_EQ(list_->GetItemText(0, 1), "abcd");
}

TEST(ListBoxWithBalloon, TipsOnlyForTextsWiderThanTheBoxCutTo75Characters) {
  ASSERT_TRUE(pelmor::test::EnsureWxApp());
  auto* frame = new wxFrame(nullptr, wxID_ANY, "list", wxDefaultPosition, wxSize(300, 200));
  auto* list = new ListBoxWithBalloon();
  ASSERT_TRUE(list->Create(frame, wxID_ANY, wxPoint(0, 0), wxSize(120, 150)));
  const std::string longText(100, 'W');
  list->Append("short");
  list->Append(wxString::FromUTF8(longText));
  frame->Show();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return list->IsShownOnScreen() && list->HitTest(wxPoint(10, 5)) == 0; }));
  // Rows from the hit test: the first row's point, then down until the second row.
  wxPoint second(10, 5);
  while (second.y < 140 && list->HitTest(second) != 1) ++second.y;
  ASSERT_EQ(list->HitTest(second), 1);
  EXPECT_EQ(list->TipTextAt(wxPoint(10, 5)), "");
  EXPECT_EQ(list->TipTextAt(second), std::string(75, 'W'));
  EXPECT_EQ(list->TipItem(), 1);
  list->OnMove(wxPoint(10, 5));  // off the tip item: the tip goes
  EXPECT_EQ(list->TipItem(), wxNOT_FOUND);
  EXPECT_EQ(list->GetToolTip(), nullptr);
  list->OnMove(second);
  ASSERT_NE(list->GetToolTip(), nullptr);
  EXPECT_EQ(list->GetToolTipText().utf8_string(), std::string(75, 'W'));
  frame->Destroy();
  pelmor::test::PumpFor(10);
}

}  // namespace
