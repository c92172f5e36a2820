#include "application/winapp/logdoc/ui/DlgComment.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <optional>
#include <string>
#include <vector>

#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/logdoc/LogDocument.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "platform/ui/resources.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

// Answers the message boxes the dialog opens, so that no box waits for a user.
class BoxAnswerer : public wxModalDialogHook {
 public:
  BoxAnswerer() { Register(); }
  ~BoxAnswerer() override { Unregister(); }
  int Enter(wxDialog* dialog) override {
    if (!dynamic_cast<wxMessageDialogBase*>(dialog)) return wxID_NONE;
    ++boxes;
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
  int boxes = 0;
};

void Click(wxDialog& dialog, int id) {
  wxWindow* button = dialog.FindWindow(id);
  ASSERT_NE(button, nullptr);
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

class DlgCommentTest : public ::testing::Test {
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
  wxFrame* owner_ = nullptr;
};

TEST_F(DlgCommentTest, OkTakesTheTextUpTo1024BytesAndRefusesLonger) {
  struct Case {
    const char* name;
    std::string typed;
    bool accepted;
  };
  std::string twoByte;
  for (int i = 0; i < 513; ++i) twoByte += "\xC3\xA9";  // 513 characters, 1026 bytes
  const Case cases[] = {
      {"empty", "", true},
      {"1024 bytes", std::string(1024, 'a'), true},
      {"513 two-byte characters", twoByte, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxAnswerer boxes;
    CDlgComment dialog(owner_);
    dialog.SetText("old comment");
    bool stayedOpen = false;
    wxTheApp->CallAfter([&] {
      EXPECT_EQ(dialog.Edit()->GetValue(), "old comment");
      dialog.Edit()->SetValue(wxString::FromUTF8(c.typed));
      Click(dialog, wxID_OK);
      // A refused text leaves the dialog open with the edit focused; Cancel then ends it.
      stayedOpen = dialog.IsModal();
      if (stayedOpen) Click(dialog, wxID_CANCEL);
    });
    const int rc = dialog.ShowModal();
    EXPECT_EQ(rc, c.accepted ? wxID_OK : wxID_CANCEL);
    EXPECT_EQ(stayedOpen, !c.accepted);
    EXPECT_EQ(boxes.boxes, c.accepted ? 0 : 1);
    EXPECT_EQ(dialog.GetText(), c.accepted ? c.typed : std::string("old comment"));
  }
}

// A string table holding only the too-long message, as "limit|full-width count".
class CommentLimitTable : public pelmor::ui::ResourceModule {
 public:
  std::optional<std::string> FindString(UINT id, pelmor::ui::UiLanguage) const override {
    if (id != 62880) return std::nullopt;
    return "%d|%d";
  }
  std::vector<std::uint8_t> FindImage(UINT) const override { return {}; }
};

// Answers each message box with OK, noting its text and its icon.
class BoxTextTaker : public wxModalDialogHook {
 public:
  BoxTextTaker() { Register(); }
  ~BoxTextTaker() override { Unregister(); }
  int Enter(wxDialog* dialog) override {
    const auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    if (!box) return wxID_NONE;
    texts.push_back(box->GetMessage().utf8_string());
    icons.push_back(box->GetMessageDialogStyle() & wxICON_MASK);
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
  std::vector<std::string> texts;
  std::vector<long> icons;
};

// The refusal names how many full-width characters a comment may hold: that many are taken, one
// more is refused.
TEST_F(DlgCommentTest, TheFullWidthCountTheRefusalNamesIsTaken) {
  const CommentLimitTable table;
  const pelmor::ui::ResourceModule* previous = pelmor::ui::SetResourceModule(&table);
  const std::string wide = "\xE3\x81\x82";  // a full-width character
  auto pressOk = [&](const std::string& text) {
    CDlgComment dialog(owner_);
    bool stayedOpen = false;
    wxTheApp->CallAfter([&] {
      dialog.Edit()->ChangeValue(wxString::FromUTF8(text));
      Click(dialog, wxID_OK);
      stayedOpen = dialog.IsModal();
      if (stayedOpen) Click(dialog, wxID_CANCEL);
    });
    dialog.ShowModal();
    return !stayedOpen;
  };
  BoxTextTaker boxes;
  std::string tooLong;
  for (int i = 0; i < 1024; ++i) tooLong += wide;
  const bool tooLongTaken = pressOk(tooLong);
  pelmor::ui::SetResourceModule(previous);
  EXPECT_FALSE(tooLongTaken);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.icons.front(), wxICON_WARNING);  // a refusal, as the program's others
  const std::string& shown = boxes.texts.front();
  ASSERT_EQ(shown.rfind("1024|", 0), 0u) << shown;
  const int named = std::stoi(shown.substr(5));
  std::string fits;
  for (int i = 0; i < named; ++i) fits += wide;
  EXPECT_TRUE(pressOk(fits)) << named << " full-width characters";
  EXPECT_FALSE(pressOk(fits + wide)) << named + 1 << " full-width characters";
}

TEST_F(DlgCommentTest, TheEditHoldsAtMost1024Characters) {
  CDlgComment dialog(owner_);
  dialog.Edit()->SetValue(wxString(std::string(1030, 'b')));
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return dialog.Edit()->GetValue().length() == 1024u; }));
  dialog.Edit()->SetValue(wxString::FromUTF8("\xC3\xA9") + wxString(std::string(1024, 'c')));
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return dialog.Edit()->GetValue().length() == 1024u; }));
  EXPECT_EQ(dialog.Edit()->GetValue(), wxString::FromUTF8("\xC3\xA9") + wxString(std::string(1023, 'c')));
}

TEST_F(DlgCommentTest, OkTakesTheFirst1024CharactersOfATextNotCutYet) {
  // A paste that OK overtook (the keys came before the cut): OK cuts it and takes it.
  CDlgComment dialog(owner_);
  wxTheApp->CallAfter([&] {
    dialog.Edit()->ChangeValue(wxString(std::string(1500, 'k')));
    Click(dialog, wxID_OK);
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_EQ(dialog.GetText(), std::string(1024, 'k'));
}

// A paste longer than the limit, put in by the toolkit as a user's Ctrl+V is: the first 1024
// characters stay, whole characters, and the dialog goes on (the cut made while the toolkit was
// still inserting ended the program).
TEST_F(DlgCommentTest, ALongPasteKeepsItsFirst1024Characters) {
  std::string twoByte = "a";
  for (int i = 0; i < 1999; ++i) twoByte += "\xC3\xA9";
  struct Case {
    const char* name;
    std::string pasted;
    wxString kept;
  } cases[] = {
      {"2000 one-byte characters", std::string(2000, 'p'), wxString(1024, 'p')},
      {"two-byte characters", twoByte, "a" + wxString(1023, wxUniChar(0xE9))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDlgComment dialog(owner_);
    dialog.Show();
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(c.pasted)));
    wxTheClipboard->Close();
    dialog.Edit()->SetFocus();
    dialog.Edit()->Paste();
    EXPECT_TRUE(pelmor::test::PumpUntil([&] { return dialog.Edit()->GetValue().length() == 1024; }));
    EXPECT_EQ(dialog.Edit()->GetValue(), c.kept);
    // More typed at the end is cut again.
    dialog.Edit()->AppendText("zz");
    EXPECT_TRUE(pelmor::test::PumpUntil([&] { return dialog.Edit()->GetValue().length() == 1024; }));
    EXPECT_EQ(dialog.Edit()->GetValue(), c.kept);
    dialog.Hide();
  }
}

TEST_F(DlgCommentTest, CancelKeepsTheOldText) {
  CDlgComment dialog(owner_);
  dialog.SetText("kept");
  wxTheApp->CallAfter([&] {
    dialog.Edit()->SetValue("changed");
    Click(dialog, wxID_CANCEL);
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  EXPECT_EQ(dialog.GetText(), "kept");
}

// A string table holding only the Save As title, in both languages.
class SaveAsTitleTable : public pelmor::ui::ResourceModule {
 public:
  std::optional<std::string> FindString(UINT id, pelmor::ui::UiLanguage language) const override {
    if (id != kIdsSaveAsTitle) return std::nullopt;
    return language == pelmor::ui::UiLanguage::Japanese ? "名前を付けて保存" : "Save As";
  }
  std::vector<std::uint8_t> FindImage(UINT) const override { return {}; }
};

// Cancels every file dialog before it shows, noting its title.
class FileDialogCanceller : public wxModalDialogHook {
 public:
  FileDialogCanceller() { Register(); }
  ~FileDialogCanceller() override { Unregister(); }
  int Enter(wxDialog* dialog) override {
    const auto* file = dynamic_cast<wxFileDialog*>(dialog);
    if (!file) return wxID_NONE;
    titles.push_back(file->GetMessage().utf8_string());  // the dialog's title
    return wxID_CANCEL;
  }
  void Exit(wxDialog*) override {}
  std::vector<std::string> titles;
};

TEST_F(DlgCommentTest, TheSaveAsDialogIsTitledInTheUserInterfaceLanguage) {
  const SaveAsTitleTable table;
  const pelmor::ui::ResourceModule* previous = pelmor::ui::SetResourceModule(&table);
  FileDialogCanceller canceller;
  for (pelmor::ui::UiLanguage language : {pelmor::ui::UiLanguage::Japanese, pelmor::ui::UiLanguage::English}) {
    pelmor::ui::SetUiLanguage(language);
    EXPECT_TRUE(AskSaveAsPath(owner_, nullptr, wxFileName("/tmp", "log.plg")).empty());
  }
  pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::English);
  pelmor::ui::SetResourceModule(previous);
  EXPECT_EQ(canceller.titles, (std::vector<std::string>{"名前を付けて保存", "Save As"}));
}

// A string table holding only the Retry button's label, in both languages.
class RetryLabelTable : public pelmor::ui::ResourceModule {
 public:
  std::optional<std::string> FindString(UINT id, pelmor::ui::UiLanguage language) const override {
    if (id != kIdsRetryButton) return std::nullopt;
    return language == pelmor::ui::UiLanguage::Japanese ? "再試行(&R)" : "&Retry";
  }
  std::vector<std::uint8_t> FindImage(UINT) const override { return {}; }
};

// Cancels every message box before it shows, noting the label of its OK button.
class BoxLabelTaker : public wxModalDialogHook {
 public:
  BoxLabelTaker() { Register(); }
  ~BoxLabelTaker() override { Unregister(); }
  int Enter(wxDialog* dialog) override {
    const auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    if (!box) return wxID_NONE;
    labels.push_back(box->GetOKLabel().utf8_string());
    return wxID_CANCEL;
  }
  void Exit(wxDialog*) override {}
  std::vector<std::string> labels;
};

TEST_F(DlgCommentTest, TheDiskFullQuestionLabelsRetryInTheUserInterfaceLanguage) {
  const RetryLabelTable table;
  const pelmor::ui::ResourceModule* previous = pelmor::ui::SetResourceModule(&table);
  BoxLabelTaker taker;
  CPelmorDoc doc;
  std::vector<DocAnswer> answers;
  for (pelmor::ui::UiLanguage language : {pelmor::ui::UiLanguage::Japanese, pelmor::ui::UiLanguage::English}) {
    pelmor::ui::SetUiLanguage(language);
    answers.push_back(doc.Ask(kIdsDiskFull, "The disk is full.", DocQuestion::RetryCancel));
  }
  pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::English);
  pelmor::ui::SetResourceModule(previous);
  EXPECT_EQ(taker.labels, (std::vector<std::string>{"再試行(&R)", "&Retry"}));
  EXPECT_EQ(answers, (std::vector<DocAnswer>{DocAnswer::Cancel, DocAnswer::Cancel}));
}

TEST(DefaultSaveNameTest, TitleUpToTheFirstSeparatorWithTheTemplateExtension) {
  struct Case {
    const char* title;
    const char* filter;
    const char* name;
  };
  const Case cases[] = {
      {"Pelmor log1", "*.plg", "Pelmor log1.plg"},
      {"Pelmor log1 : (first capture)", "*.plg", "Pelmor log1.plg"},
      {"a/b\\c", "*.plg", "a.plg"},
      {"x\\y", "*.plg;*.old", "x.plg"},
      {"name", "*", "name"},
      {"name", "", "name"},
      {": (comment only)", "*.plg", ".plg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(DefaultSaveName(c.title, c.filter), c.name);
  }
}

}  // namespace
