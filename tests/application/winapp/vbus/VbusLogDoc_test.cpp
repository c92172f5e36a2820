#include "application/winapp/vbus/VbusLogDoc.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <wx/app.h>
#include <wx/docmdi.h>
#include <wx/intl.h>
#include <wx/menu.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/res/HostModule.h"
#include "platform/ui/resources.h"
#include "tests/support/testutil.h"
#include "tests/support/wxtest/MessageBoxKeys.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

TEST(VbusTitleComment, FortyWholeCharactersControlCharactersAsBlanks) {
  const std::string e = "\xC3\xA9";  // two bytes
  const std::string kana = "\xE3\x81\x82";  // three bytes
  struct Case {
    const char* name;
    std::string comment, shown;
  } cases[] = {
      {"short", "abc", "abc"},
      {"one and 24 two-byte characters", "a" + Repeat(e, 24), "a" + Repeat(e, 24)},
      {"two-byte characters past 40", "a" + Repeat(e, 60), "a" + Repeat(e, 39)},
      {"three-byte characters past 40", Repeat(kana, 41), Repeat(kana, 40)},
      {"forty-one ASCII", std::string(41, 'x'), std::string(40, 'x')},
      {"line breaks and tabs", "a\r\nb\tc", "a  b c"},
      {"a character cut short at the end", "ab\xC3", "ab\xC3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VbusTitleComment(c.comment), c.shown);
  }
}

// A main window with the VBUS log's template, as the application makes them, and the log's temp
// files in a scratch folder.
class VbusLogDocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    resources_ = pelmor::ui::SetResourceModule(GetHostModule()->resources);
    VbusDocHooks hooks;
    hooks.tempFolder = [this] { return dir_.Path(); };
    CVbusLogDoc::SetHooks(hooks);
    parent_ = new wxMDIParentFrame(nullptr, wxID_ANY, "main", wxDefaultPosition, wxSize(800, 600));
    parent_->SetMenuBar(new wxMenuBar);
    top_ = wxTheApp->GetTopWindow();
    wxTheApp->SetTopWindow(parent_);
    parent_->Show();
    manager_ = std::make_unique<wxDocManager>();
    new wxDocTemplate(manager_.get(), "VBUS", "*.vbl", "", "vbl", "PelmorVBus", "VBUS View", CLASSINFO(CVbusLogDoc),
                      CLASSINFO(CVbusLogView));
  }
  void TearDown() override {
    if (manager_) manager_->CloseDocuments(true);
    manager_.reset();
    wxTheApp->SetTopWindow(top_);
    if (parent_) parent_->Destroy();
    pelmor::test::PumpFor(20);
    CVbusLogDoc::SetHooks({});
    pelmor::ui::SetResourceModule(resources_);
  }

  testutil::ScratchFolder dir_{"vbuslogdoc"};
  std::unique_ptr<wxDocManager> manager_;

 private:
  const pelmor::ui::ResourceModule* resources_ = nullptr;
  wxMDIParentFrame* parent_ = nullptr;
  wxWindow* top_ = nullptr;
};

// The tab (the child frame's title) and the main window name the log by its number or file name,
// with the comment after it and the modified mark; a reopened log shows its comment.
TEST_F(VbusLogDocTest, TitleKeepsTheNameTheMarkAndTheComment) {
  auto* doc = static_cast<CVbusLogDoc*>(manager_->CreateDocument("", wxDOC_NEW));
  ASSERT_NE(doc, nullptr);
  // The application names a new log by its template and a number.
  doc->SetTitle("PelmorVBus2");
  wxWindow* frame = doc->GetFirstView()->GetFrame();
  doc->GetFirstView()->OnChangeFilename();
  EXPECT_EQ(frame->GetLabel(), "PelmorVBus2");

  const std::string e = "\xC3\xA9";
  doc->SetComment("a" + Repeat(e, 24));
  EXPECT_EQ(frame->GetLabel().utf8_string(), "PelmorVBus2 : (a" + Repeat(e, 24) + ")*");
  doc->SetComment(Repeat(e, 50));  // already modified: the title still follows
  EXPECT_EQ(frame->GetLabel().utf8_string(), "PelmorVBus2 : (" + Repeat(e, 40) + ")*");

  const std::string path = dir_.Path() + "/kept.vbl";
  ASSERT_TRUE(doc->OnSaveDocument(wxString::FromUTF8(path)));
  doc->SetTitle("kept.vbl");  // as Save As names it
  doc->GetFirstView()->OnChangeFilename();
  EXPECT_EQ(frame->GetLabel().utf8_string(), "kept.vbl : (" + Repeat(e, 40) + ")");
  manager_->CloseDocuments(true);

  auto* reopened = static_cast<CVbusLogDoc*>(manager_->CreateDocument(wxString::FromUTF8(path), wxDOC_SILENT));
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->Store().Comment(), Repeat(e, 50));
  EXPECT_EQ(reopened->GetFirstView()->GetFrame()->GetLabel().utf8_string(), "kept.vbl : (" + Repeat(e, 40) + ")");

}

// Closing a changed log asks whether it is saved in the program's message box, whose buttons
// answer to their letter alone: N closes it unsaved, Escape keeps it open and changed.
TEST_F(VbusLogDocTest, CloseAsksInTheProgramsMessageBox) {
  struct Case {
    int key;
    bool closed;
  } cases[] = {{WXK_ESCAPE, false}, {'n', true}};
  auto* doc = static_cast<CVbusLogDoc*>(manager_->CreateDocument("", wxDOC_NEW));
  ASSERT_NE(doc, nullptr);
  doc->SetTitle("PelmorVBus4");
  doc->SetComment("changed");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    pelmor::test::MessageBoxKeys keys({c.key});
    EXPECT_EQ(manager_->CloseDocument(doc), c.closed);
    EXPECT_EQ(keys.unanswered, 0);
    ASSERT_EQ(keys.texts.size(), 1u);
    EXPECT_EQ(keys.texts[0], wxString::Format(_("Do you want to save changes to %s?"), "PelmorVBus4 : (changed)").utf8_string());
    EXPECT_NE(keys.styles[0] & wxICON_QUESTION, 0);
    EXPECT_EQ(manager_->GetDocuments().empty(), c.closed);
  }
}

// An export that meets a full disk leaves the file it was to replace with its old bytes, and
// nothing beside it: a 1 MiB tmpfs holding the old CSV and a filler that takes the rest.
TEST(VbusCsvExport, AFullDiskLeavesTheOldFileAsItWas) {
  namespace fs = std::filesystem;
  testutil::ScratchFolder work("vbus-csv-work");
  testutil::ScratchFolder disk("vbus-csv-disk");
  if (::mount("tmpfs", disk.Path().c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "no right to mount a tmpfs here";
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk.Path()};
  const std::string old(64 * 1024, 'k');
  const std::string target = disk.File("power.csv");
  testutil::WriteText(target, old);
  std::FILE* filler = std::fopen(disk.File("filler").c_str(), "wb");
  ASSERT_NE(filler, nullptr);
  const std::vector<char> block(4096, 'x');
  while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
  }
  std::fclose(filler);
  // Some 20,000 lines: far more than the old file's room.
  CVbusLogDoc doc;
  ASSERT_EQ(doc.Store().CreateWork(work.Path()), 0u);
  std::vector<std::uint8_t> samples;
  for (int i = 0; i < 20000; ++i) samples.insert(samples.end(), {0x05, 0xC9, std::uint8_t(i), 0, 2, 0});
  ASSERT_EQ(doc.Store().Append(samples.data(), samples.size()), 0u);
  const std::uint32_t r = doc.ExportCsvTo(target, nullptr);
  EXPECT_NE(r, 0u);
  EXPECT_NE(r, 1223u);
  const std::string kept = testutil::ReadText(target);
  EXPECT_TRUE(kept == old) << "the file holds " << kept.size() << " other bytes";
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(disk.Path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"filler", "power.csv"}));
}

}  // namespace
