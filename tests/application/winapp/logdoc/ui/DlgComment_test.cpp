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
    std::string text;
    bool loaded;       // the text the dialog was opened with (a comment read from a log), else typed
    std::string kept;  // what OK takes; empty: refused
  };
  std::string twoByte;
  for (int i = 0; i < 513; ++i) twoByte += "\xC3\xA9";  // 513 characters, 1026 bytes
  const Case cases[] = {
      {"empty", "", false, ""},
      {"1024 bytes", std::string(1024, 'a'), false, std::string(1024, 'a')},
      // Typed or pasted: cut to what fits, and that is taken.
      {"513 two-byte characters typed", twoByte, false, twoByte.substr(0, 1024)},
      // A comment read from a log may be longer: OK refuses it until it is shortened.
      {"513 two-byte characters loaded", twoByte, true, ""},
      {"1024 bytes loaded", std::string(1024, 'b'), true, std::string(1024, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool accepted = !c.kept.empty() || c.text.empty();
    BoxAnswerer boxes;
    CDlgComment dialog(owner_);
    dialog.SetText(c.loaded ? c.text : "old comment");
    bool stayedOpen = false;
    wxTheApp->CallAfter([&] {
      if (!c.loaded) {
        EXPECT_EQ(dialog.Edit()->GetValue(), "old comment");
        dialog.Edit()->SetValue(wxString::FromUTF8(c.text));
      }
      Click(dialog, wxID_OK);
      // A refused text leaves the dialog open with the edit focused; Cancel then ends it.
      stayedOpen = dialog.IsModal();
      if (stayedOpen) Click(dialog, wxID_CANCEL);
    });
    const int rc = dialog.ShowModal();
    EXPECT_EQ(rc, accepted ? wxID_OK : wxID_CANCEL);
    EXPECT_EQ(stayedOpen, !accepted);
    EXPECT_EQ(boxes.boxes, accepted ? 0 : 1);
    EXPECT_EQ(dialog.GetText(), accepted ? c.kept : (c.loaded ? c.text : std::string("old comment")));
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
    dialog.SetText(text);  // as read from a log: a text typed would be cut to what fits
    wxTheApp->CallAfter([&] {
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

TEST_F(DlgCommentTest, TheEditHoldsAtMost1024Bytes) {
  CDlgComment dialog(owner_);
  dialog.Edit()->SetValue(wxString(std::string(1030, 'b')));
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return dialog.Edit()->GetValue().length() == 1024u; }));
  dialog.Edit()->SetValue(wxString::FromUTF8("\xC3\xA9") + wxString(std::string(1024, 'c')));
  EXPECT_TRUE(pelmor::test::PumpUntil([&] { return dialog.Edit()->GetValue().length() == 1023u; }));
  EXPECT_EQ(dialog.Edit()->GetValue(), wxString::FromUTF8("\xC3\xA9") + wxString(std::string(1022, 'c')));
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

// A paste longer than the limit, put in by the toolkit as a user's Ctrl+V is: what fits in 1024
// bytes stays, whole characters, and the dialog goes on (the cut made while the toolkit was still
// inserting ended the program).
TEST_F(DlgCommentTest, ALongPasteKeepsWhatFitsIn1024Bytes) {
  std::string twoByte = "a";
  for (int i = 0; i < 1999; ++i) twoByte += "\xC3\xA9";
  struct Case {
    const char* name;
    std::string pasted;
    wxString kept;
  } cases[] = {
      {"2000 one-byte characters", std::string(2000, 'p'), wxString(1024, 'p')},
      {"two-byte characters", twoByte, "a" + wxString(511, wxUniChar(0xE9))},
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
    EXPECT_TRUE(pelmor::test::PumpUntil([&] { return dialog.Edit()->GetValue() == c.kept; }));
    // More typed at the end is cut again: one more byte fits after the two-byte characters.
    dialog.Edit()->AppendText("zz");
    const wxString more = c.kept + (c.kept.utf8_string().size() < 1024 ? "z" : "");
    EXPECT_TRUE(pelmor::test::PumpUntil([&] { return dialog.Edit()->GetValue() == more; }));
    dialog.Hide();
  }
}

// What fits of `inserted` between `head` and `tail` when the whole may take 1024 bytes: its longest
// beginning of whole characters (the document's own measure, written out here).
std::string Fitting(const std::string& head, const std::string& inserted, const std::string& tail) {
  std::string kept;
  for (std::size_t i = 0; i < inserted.size();) {
    std::size_t n = 1;
    while (i + n < inserted.size() && (static_cast<unsigned char>(inserted[i + n]) & 0xC0) == 0x80) ++n;
    if (head.size() + kept.size() + n + tail.size() > 1024) break;
    kept += inserted.substr(i, n);
    i += n;
  }
  return head + kept + tail;
}

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Every text over the limit, one-, two- and three-byte characters and mixed, pasted (into an empty
// comment or between two parts) or typed character by character: what the edit keeps is the
// longest beginning of what came in that fits, and OK takes exactly that.
TEST_F(DlgCommentTest, WhatATextOverTheLimitLeavesIsWhatOkTakes) {
  const struct {
    const char* name;
    std::string text;
  } texts[] = {
      {"one-byte", std::string(2000, 'p')},
      {"two-byte", "a" + Repeat("\xC3\xA9", 1999)},
      {"three-byte", Repeat("\xE3\x81\x82", 450)},
      {"mixed", "x" + Repeat("\xC3\xA9\xE3\x81\x82z", 300)},
  };
  const struct {
    const char* name;
    std::string head, tail;
    bool typed;
  } ways[] = {
      {"pasted into an empty comment", "", "", false},
      {"pasted between two parts", "head ", " tail", false},
      {"typed at the end of a long comment", std::string(1000, 'h'), "", true},
  };
  for (const auto& text : texts) {
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(text.name) + ", " + way.name);
      CDlgComment dialog(owner_);
      dialog.SetText(way.head + way.tail);
      dialog.Show();
      wxTextCtrl* edit = dialog.Edit();
      edit->SetInsertionPoint(static_cast<long>(wxString::FromUTF8(way.head).length()));
      const wxString in = wxString::FromUTF8(text.text);
      if (way.typed) {
        // A character at a time, each as the toolkit puts it in, the limit's check after each.
        for (std::size_t i = 0; i < 40 && i < in.length(); ++i) {
          edit->WriteText(wxString(in[i]));
          pelmor::test::PumpUntil([] { return !wxTheApp->HasPendingEvents(); });
        }
      } else {
        ASSERT_TRUE(wxTheClipboard->Open());
        wxTheClipboard->SetData(new wxTextDataObject(in));
        wxTheClipboard->Close();
        edit->Paste();
      }
      // Pasted, the text is one insertion; typed, each character is one, kept when it fits.
      std::string expected = Fitting(way.head, text.text, way.tail);
      if (way.typed) {
        expected = way.head;
        for (std::size_t i = 0; i < 40 && i < in.length(); ++i) expected = Fitting(expected, wxString(in[i]).utf8_string(), "");
      }
      EXPECT_TRUE(pelmor::test::PumpUntil([&] { return edit->GetValue().utf8_string() == expected; }))
          << edit->GetValue().utf8_string().size() << " bytes kept, " << expected.size() << " expected";
      EXPECT_TRUE(dialog.TransferDataFromWindow());
      EXPECT_EQ(dialog.GetText(), expected);
      dialog.Hide();
    }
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
