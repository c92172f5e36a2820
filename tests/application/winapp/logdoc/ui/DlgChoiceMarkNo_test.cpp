#include "application/winapp/logdoc/ui/DlgChoiceMarkNo.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/uiaction.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "application/winapp/foundation/ui/InPlaceEdit.h"
#include "platform/ui/resources.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

class Jumps final : public IJumpControl {
 public:
  void JumpToMark(LONG mark) override { marks.push_back(mark); }
  std::vector<LONG> marks;
};

ComPtr<IMarkingList> ListWith(std::initializer_list<std::pair<ULONG, const char*>> marks) {
  ComPtr<IMarkingList> list;
  EXPECT_TRUE(CreateMarkingList(nullptr, &list));
  for (auto [number, text] : marks) {
    ComPtr<IStringEx> comment;
    CreateStringEx(&comment, text);
    list->SetMark(number, 1000 + number, comment.Get());
  }
  return list;
}

std::string CommentOf(IMarkingList* list, ULONG number) {
  ULONG key = 0;
  ComPtr<IStringEx> comment;
  if (list->GetMark(number, &key, &comment) != S_OK) return "<free>";
  return comment->GetString();
}

class DlgChoiceMarkNoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    owner_ = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(0, 0), wxSize(600, 400));
    owner_->Show();
  }
  void TearDown() override {
    if (owner_) owner_->Destroy();
    pelmor::test::PumpFor(10);
  }
  bool OkEnabled(CDlgChoiceMarkNo& dialog) { return dialog.FindWindow(wxID_OK)->IsEnabled(); }
  wxFrame* owner_ = nullptr;
};

TEST_F(DlgChoiceMarkNoTest, SetModeNeedsAFreeNumber) {
  ComPtr<IMarkingList> some = ListWith({{0, "a"}, {1, "b"}});
  CDlgChoiceMarkNo dialog(owner_, some.Get(), nullptr);
  dialog.SetSetMode(77);
  EXPECT_EQ(dialog.Model().Selected(), 2);  // the lowest free number is offered
  EXPECT_TRUE(OkEnabled(dialog));
  dialog.SelectItem(1);
  EXPECT_FALSE(OkEnabled(dialog));
  dialog.SelectItem(5);
  ASSERT_TRUE(dialog.TransferDataFromWindow());
  ULONG key = 0;
  ComPtr<IStringEx> comment;
  ASSERT_EQ(some->GetMark(5, &key, &comment), S_OK);
  EXPECT_EQ(key, 77u);

  ComPtr<IMarkingList> full;
  ASSERT_TRUE(CreateMarkingList(nullptr, &full));
  for (ULONG n = 0; n < kMarkCount; ++n) full->SetMark(n, n, nullptr);
  CDlgChoiceMarkNo all(owner_, full.Get(), nullptr);
  all.SetSetMode(500);
  EXPECT_EQ(all.Model().Selected(), -1);  // nothing preselected
  EXPECT_FALSE(OkEnabled(all));
  for (int i : {0, 50, 98}) {
    all.SelectItem(i);
    EXPECT_FALSE(OkEnabled(all));
  }
}

TEST_F(DlgChoiceMarkNoTest, TypedNumbers) {
  ComPtr<IMarkingList> list = ListWith({{3, "x"}});
  CDlgChoiceMarkNo dialog(owner_, list.Get(), nullptr);
  struct Case {
    const char* typed;
    bool ok;
    int selected;
  };
  const Case cases[] = {{"4", true, 3}, {"0", false, 3}, {"100", false, 3}, {"ab", false, 3}, {"99", true, 98}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    dialog.NumberEdit()->SetValue(c.typed);
    EXPECT_EQ(OkEnabled(dialog), c.ok);
    EXPECT_EQ(dialog.Model().Selected(), c.selected);
  }
  EXPECT_TRUE(dialog.FindWindow(CDlgChoiceMarkNo::kJumpId)->IsEnabled() == false);  // mark 99 is free
  dialog.NumberEdit()->SetValue("4");
  EXPECT_TRUE(dialog.FindWindow(CDlgChoiceMarkNo::kJumpId)->IsEnabled());
  // A number typed and Enter pressed answers OK: OK is the dialog's default button.
  EXPECT_EQ(dialog.GetDefaultItem(), dialog.FindWindow(wxID_OK));
}

// In set mode a typed number of a mark in use is highlighted too: the list never shows one mark
// while Jump and Set act on another, and a click on the free mark shown before takes it.
TEST_F(DlgChoiceMarkNoTest, TheListHighlightsTheTypedMarkAlsoWhenItIsInUse) {
  ComPtr<IMarkingList> list = ListWith({{0, "a"}, {1, "b"}});
  CDlgChoiceMarkNo dialog(owner_, list.Get(), nullptr);
  dialog.SetSetMode(77);  // mark 3 (item 2) is offered
  auto highlighted = [&] { return dialog.List()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); };
  struct Case {
    const char* typed;
    long item;
    bool set;
    bool jump;
  };
  const Case cases[] = {{"2", 1, false, true}, {"5", 4, true, false}, {"1", 0, false, true}, {"100", 0, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    dialog.NumberEdit()->SetValue(c.typed);
    EXPECT_EQ(highlighted(), c.item);
    EXPECT_EQ(dialog.Model().Selected(), c.item);
    EXPECT_EQ(OkEnabled(dialog), c.set);
    EXPECT_EQ(dialog.FindWindow(CDlgChoiceMarkNo::kJumpId)->IsEnabled(), c.jump);
  }
  dialog.NumberEdit()->SetValue("2");
  dialog.List()->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);  // as a click on mark 3
  EXPECT_EQ(dialog.Model().Selected(), 2);
  EXPECT_TRUE(OkEnabled(dialog));
}

TEST_F(DlgChoiceMarkNoTest, CommentsEditedInPlaceAreWrittenOnlyByOk) {
  ComPtr<IMarkingList> list = ListWith({{2, "before"}});
  Jumps jumps;
  {
    CDlgChoiceMarkNo dialog(owner_, list.Get(), &jumps);
    dialog.DoubleClick(2, 0);
    EXPECT_EQ(jumps.marks, std::vector<LONG>{2});
    dialog.DoubleClick(2, 1);
    CInPlaceEdit& edit = CInPlaceEdit::Instance();
    ASSERT_TRUE(edit.Editing());
    edit.SetValue("after");
    edit.OnEndKey(false);
    EXPECT_EQ(dialog.Model().Comment(2), "after");
    // Cancel: nothing written.
  }
  EXPECT_EQ(CommentOf(list.Get(), 2), "before");
  {
    CDlgChoiceMarkNo dialog(owner_, list.Get(), &jumps);
    dialog.DoubleClick(2, 1);
    CInPlaceEdit::Instance().SetValue("after");
    CInPlaceEdit::Instance().OnEndKey(false);
    ASSERT_TRUE(dialog.TransferDataFromWindow());
  }
  EXPECT_EQ(CommentOf(list.Get(), 2), "after");
  EXPECT_EQ(list->GetMarkCount(), 1);
}

// A key typed into the list, as the list passes it on.
bool TypeIntoList(CDlgChoiceMarkNo& dialog, wxChar ch, int modifiers = wxMOD_NONE) {
  wxKeyEvent key(wxEVT_CHAR);
  key.m_uniChar = ch;
  key.m_keyCode = ch < 128 ? static_cast<int>(ch) : static_cast<int>(WXK_NONE);
  key.m_controlDown = (modifiers & wxMOD_CONTROL) != 0;
  key.SetEventObject(dialog.List());
  return dialog.List()->GetEventHandler()->ProcessEvent(key);
}

// Lets every call the dialog and its editor queued run (the editor's reselection among them).
// Meanwhile the dialog may lose the activation to another program's window and get it back: the
// editor goes on through that.
void SettleQueuedCalls() {
  EXPECT_TRUE(pelmor::test::PumpUntil([] { return !wxTheApp->HasPendingEvents(); }));
}

TEST_F(DlgChoiceMarkNoTest, TextTypedIntoTheListGoesWholeToTheSelectedMark) {
  ComPtr<IMarkingList> list = ListWith({{1, "old"}, {4, "four"}});
  CDlgChoiceMarkNo dialog(owner_, list.Get(), nullptr);
  dialog.Show();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return dialog.List()->IsShownOnScreen(); }));
  CInPlaceEdit& edit = CInPlaceEdit::Instance();
  // No mark selected: the list keeps the key.
  EXPECT_FALSE(TypeIntoList(dialog, 'a'));
  EXPECT_FALSE(edit.Editing());

  struct Case {
    int mark;
    wxChar first;
    const char* typed;  // the rest, typed into the editor before and after its late reselection
    const char* later;
    const char* comment;
  };
  // Space opens the editor over the mark's comment with it selected; a letter starts a new
  // comment. The editor's later reselection does not swallow what was typed meanwhile.
  const Case cases[] = {{1, ' ', "abc", " def", "abc def"}, {4, 'a', "bc", " def", "abc def"}, {7, 'x', "", "", "x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mark);
    dialog.SelectItem(c.mark);
    ASSERT_TRUE(TypeIntoList(dialog, c.first));
    ASSERT_TRUE(edit.Editing());
    if (c.first == ' ') {
      SettleQueuedCalls();  // the editor selects its text again once the focus has arrived
      long from = 0, to = 0;
      edit.GetSelection(&from, &to);
      EXPECT_EQ(edit.GetValue(), "old");
      EXPECT_EQ(to - from, 3);
    }
    edit.WriteText(wxString::FromUTF8(c.typed));
    SettleQueuedCalls();
    ASSERT_TRUE(edit.Editing());
    edit.WriteText(wxString::FromUTF8(c.later));
    edit.OnEndKey(false);
    EXPECT_EQ(dialog.Model().Comment(c.mark), c.comment);
  }
  EXPECT_EQ(dialog.Model().Comment(4), "abc def");
  // A key with Ctrl and a control key stay the list's.
  dialog.SelectItem(2);
  EXPECT_FALSE(TypeIntoList(dialog, 'c', wxMOD_CONTROL));
  EXPECT_FALSE(TypeIntoList(dialog, WXK_RETURN));
  EXPECT_FALSE(edit.Editing());
  ASSERT_TRUE(dialog.TransferDataFromWindow());
  EXPECT_EQ(CommentOf(list.Get(), 1), "abc def");
  EXPECT_EQ(CommentOf(list.Get(), 4), "abc def");
}

// Enter in the list answers the dialog as OK (Set in set mode) and starts no comment edit nor
// jump; with OK greyed it does nothing.
TEST_F(DlgChoiceMarkNoTest, EnterInTheListIsTheDialogsOk) {
  auto pressEnter = [](CDlgChoiceMarkNo& dialog) {
    wxKeyEvent key(wxEVT_KEY_DOWN);  // as the list passes its keys on
    key.m_keyCode = WXK_RETURN;
    key.SetEventObject(dialog.List());
    dialog.List()->GetEventHandler()->ProcessEvent(key);
  };
  ComPtr<IMarkingList> list = ListWith({{0, "a"}});
  Jumps jumps;
  CDlgChoiceMarkNo dialog(owner_, list.Get(), &jumps);
  dialog.SetSetMode(77);
  dialog.Show();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return dialog.List()->IsShownOnScreen(); }));
  dialog.NumberEdit()->SetValue("1");  // in use: Set is greyed
  pressEnter(dialog);
  EXPECT_TRUE(dialog.IsShown());
  EXPECT_EQ(list->GetMarkCount(), 1);
  dialog.NumberEdit()->SetValue("4");
  pressEnter(dialog);
  EXPECT_FALSE(dialog.IsShown());  // OK ends a dialog shown without a modal loop by hiding it
  EXPECT_FALSE(CInPlaceEdit::Instance().Editing());
  EXPECT_TRUE(jumps.marks.empty());
  ULONG key = 0;
  ComPtr<IStringEx> comment;
  ASSERT_EQ(list->GetMark(3, &key, &comment), S_OK);
  EXPECT_EQ(key, 77u);
}

// The comment typed into the editor of a mark is the one the dialog writes, whatever the user
// clicks next: Set (the dialog opened to mark a row), OK, Jump, or the number field first. Real
// clicks and keys, as a user gives them.
TEST_F(DlgChoiceMarkNoTest, ACommentTypedAndClickedAwayFromIsWritten) {
  struct Case {
    const char* name;
    bool setMode;
    std::vector<int> clicks;  // the controls clicked in turn after the typing; the last ends the dialog
  };
  const Case cases[] = {
      {"Set", true, {wxID_OK}},
      {"OK", false, {wxID_OK}},
      {"number field, then Set", true, {CDlgChoiceMarkNo::kNumberId, wxID_OK}},
      {"number field, then OK", false, {CDlgChoiceMarkNo::kNumberId, wxID_OK}},
      {"Jump, then OK", false, {CDlgChoiceMarkNo::kJumpId, wxID_OK}},
  };
  wxUIActionSimulator sim;
  pelmor::test::PointerGoesBack pointerBack;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IMarkingList> list = ListWith({{0, "before"}});
    Jumps jumps;
    CDlgChoiceMarkNo dialog(owner_, list.Get(), &jumps);
    if (c.setMode) dialog.SetSetMode(77);  // mark 2, the first free one, is offered
    const int mark = c.setMode ? 1 : 0;
    dialog.SelectItem(mark);
    dialog.Show();
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return dialog.List()->IsShownOnScreen(); }));
    // A double click on the mark's comment cell opens its editor.
    wxRect cell;
    ASSERT_TRUE(dialog.List()->GetSubItemRect(mark, 1, cell));
    const wxPoint at = dialog.List()->ClientToScreen(cell.GetPosition() + wxPoint(30, cell.height / 2));
    sim.MouseMove(at);
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxGetMousePosition() == at; }));
    sim.MouseDblClick();
    CInPlaceEdit& edit = CInPlaceEdit::Instance();
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return edit.Editing() && wxWindow::FindFocus() == &edit; }));
    sim.Text("abc");
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return edit.GetValue().EndsWith("abc"); }));
    edit.SelectAll();
    sim.Text("typed");
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return edit.GetValue() == "typed"; }));
    for (int id : c.clicks) {
      wxWindow* target = dialog.FindWindow(id);
      ASSERT_NE(target, nullptr);
      const wxPoint middle = target->GetScreenRect().GetPosition() + target->GetSize() / 2;
      sim.MouseMove(middle);
      ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxGetMousePosition() == middle; }));
      sim.MouseClick();
      ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !edit.Editing(); }));
    }
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !dialog.IsShown(); })) << "the dialog did not end";
    EXPECT_EQ(CommentOf(list.Get(), static_cast<ULONG>(mark)), "typed");
    if (!c.setMode) {
      EXPECT_EQ(list->GetMarkCount(), 1);
    }
    if (c.clicks.front() == CDlgChoiceMarkNo::kJumpId) {
      EXPECT_EQ(jumps.marks, std::vector<LONG>{0});
    }
  }
}

// The pixels of the screen within `rect` that are dark enough to be text.
int DarkPixels(const wxRect& rect) {
  wxBitmap shot(rect.width, rect.height, 24);
  {
    wxScreenDC screen;
    wxMemoryDC memory(shot);
    memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
  }
  const wxImage image = shot.ConvertToImage();
  int dark = 0;
  for (int y = 0; y < rect.height; ++y)
    for (int x = 0; x < rect.width; ++x)
      if (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) < 3 * 90) ++dark;
  return dark;
}

// The comment editor is seen while the user types, also under a Japanese locale, whose input
// method (picked by the toolkit once a process, from the locale it finds) made the list's rows a
// window of the display server's own, which covered the editor. The Japanese case runs as a
// program run of its own (LANG=ja_JP.UTF-8); every run checks the language it was started in.
TEST(DlgChoiceMarkNoSeen, TheCommentEditorIsSeenWhileTyping) {
  const char* lang = std::getenv("LANG");
  const bool japanese = lang && std::string(lang).starts_with("ja");
  // As the program sets itself up for a Japanese interface: the locale before the toolkit starts.
  if (japanese) {
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
  }
  ASSERT_TRUE(pelmor::test::EnsureWxApp());
  auto* owner = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(0, 0), wxSize(600, 400));
  owner->Show();
  struct Gone {
    wxFrame* frame;
    ~Gone() { frame->Destroy(); }
  } gone{owner};
  ComPtr<IMarkingList> list = ListWith({{0, "a"}});
  CDlgChoiceMarkNo dialog(owner, list.Get(), nullptr);
  dialog.SelectItem(1);
  dialog.Show();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return dialog.List()->IsShownOnScreen(); }));
  wxUIActionSimulator sim;
  pelmor::test::PointerGoesBack pointerBack;
  const wxPoint at = dialog.List()->GetScreenRect().GetPosition() + wxPoint(5, 5);
  sim.MouseMove(at);
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxGetMousePosition() == at; }));
  // The editor over mark 2's comment: the selected row and an empty comment cell under it.
  dialog.DoubleClick(1, 1);
  CInPlaceEdit& edit = CInPlaceEdit::Instance();
  ASSERT_TRUE(edit.Editing());
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return wxWindow::FindFocus() == &edit; }));
  sim.Text("WWWWWWWW");
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return edit.GetValue() == "WWWWWWWW"; }));
  pelmor::test::PumpFor(200);
  const wxRect shown = edit.GetScreenRect();
  EXPECT_GT(DarkPixels(shown), 40) << "the typed text is not on the screen (" << (lang ? lang : "no LANG")
                                   << "); see screenshots/mark-editor-typing-" << (japanese ? "ja" : "en") << ".png";
  pelmor::test::SaveScreenshot(&dialog, japanese ? "mark-editor-typing-ja" : "mark-editor-typing-en");
  edit.OnEndKey(false);
  EXPECT_EQ(dialog.Model().Comment(1), "WWWWWWWW");
}

// A string table holding only the jump button's caption, in both languages.
class JumpCaptionTable : public pelmor::ui::ResourceModule {
 public:
  std::optional<std::string> FindString(UINT id, pelmor::ui::UiLanguage language) const override {
    if (id != 62979) return std::nullopt;
    return language == pelmor::ui::UiLanguage::Japanese ? "ジャンプ(&J)" : "&Jump";
  }
  std::vector<std::uint8_t> FindImage(UINT) const override { return {}; }
};

TEST_F(DlgChoiceMarkNoTest, TheJumpButtonIsCaptionedInTheUserInterfaceLanguage) {
  const JumpCaptionTable table;
  const pelmor::ui::ResourceModule* previous = pelmor::ui::SetResourceModule(&table);
  std::vector<std::string> captions;
  for (pelmor::ui::UiLanguage language : {pelmor::ui::UiLanguage::Japanese, pelmor::ui::UiLanguage::English}) {
    pelmor::ui::SetUiLanguage(language);
    CDlgChoiceMarkNo dialog(owner_, nullptr, nullptr);
    captions.push_back(dialog.FindWindow(CDlgChoiceMarkNo::kJumpId)->GetLabel().utf8_string());
  }
  pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::English);
  pelmor::ui::SetResourceModule(previous);
  EXPECT_EQ(captions, (std::vector<std::string>{"ジャンプ(&J)", "&Jump"}));
}

}  // namespace
