#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <wx/log.h>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ui/AppMenus.h"
#include "application/winapp/foundation/ui/BasicService.h"
#include "platform/com/comptr.h"
#include "platform/com/objidl.h"
#include "platform/ui/messages.h"
#include "platform/win/profile/profile.h"
#include "platform/win/report.h"
#include "tests/support/testutil.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace fs = std::filesystem;

namespace {
fs::path Folder(const char* name) {
  fs::path p = fs::path(PELMOR_TEST_TMP) / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}
}  // namespace

TEST(BasicService, TempNamesMustFitTheBuffer) {
  const fs::path folder = Folder("basic-names");
  SetCaptureTempSettings(false, folder.string());
  IBasicService* raw = nullptr;
  ASSERT_TRUE(GetBasicService(&raw));
  auto service = ComPtr<IBasicService>::Attach(raw);

  char name[512];
  ASSERT_TRUE(service->MakeTempName(name, sizeof name));
  const std::string made = name;
  EXPECT_EQ(fs::path(made).parent_path(), folder);
  EXPECT_EQ(fs::path(made).filename().string().substr(0, 3), "tmp");
  EXPECT_TRUE(fs::exists(made));

  // A buffer of exactly the name's length fails and leaves nothing behind; one more byte fits.
  const auto count = [&] { return std::distance(fs::directory_iterator(folder), fs::directory_iterator()); };
  const auto before = count();
  std::string buffer(made.size(), 'x');
  EXPECT_FALSE(service->MakeTempName(buffer.data(), static_cast<UINT>(made.size())));
  EXPECT_EQ(buffer, std::string(made.size(), 'x'));
  EXPECT_EQ(count(), before);
  std::string bigger(made.size() + 1, 'x');
  EXPECT_TRUE(service->MakeTempName(bigger.data(), static_cast<UINT>(bigger.size())));
  SetCaptureTempSettings(true, "");
}

TEST(BasicService, RegisteredFilesGoWithTheLastReference) {
  const fs::path folder = Folder("basic-files");
  const fs::path a = folder / "a.tmp", b = folder / "b.tmp";
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  IBasicService* raw = nullptr;
  ASSERT_TRUE(GetBasicService(&raw));
  ASSERT_TRUE(raw->RegisterTempFile(a.c_str()));
  ASSERT_TRUE(raw->RegisterTempFile(b.c_str()));
  ASSERT_TRUE(raw->RegisterTempFile(b.c_str()));  // twice is fine
  fs::remove(a);                                   // one already gone
  ReleaseBasicService();
  EXPECT_TRUE(fs::exists(b));  // the caller still holds the service
  raw->Release();
  EXPECT_FALSE(fs::exists(b));
}

// A viewer that registers a file and lets its reference go leaves the file to the program's own
// reference, which goes when the program ends.
TEST(BasicService, RegisteredFilesGoWhenTheProgramEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path folder = fs::path(PELMOR_TEST_TMP) / "basic-exit";
  fs::create_directories(folder);
  const fs::path file = folder / "viewer.tmp";
  std::ofstream(file) << "v";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EXIT(
      {
        IBasicService* raw = nullptr;
        if (!GetBasicService(&raw) || !raw->RegisterTempFile(file.c_str())) std::_Exit(2);
        raw->Release();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(file));
}

TEST(BasicService, UndoInfoAnswersItsInterfaceAndReportsOthers) {
  testutil::CapturedReports reports;
  IPelmorUndoInfo* raw = nullptr;
  ASSERT_TRUE(CreatePelmorUndoInfo(&raw));
  auto info = ComPtr<IPelmorUndoInfo>::Attach(raw);
  ComPtr<IUnknown> unk;
  EXPECT_EQ(info->QueryInterface(IID_IUnknown, unk.PutVoid()), S_OK);
  ComPtr<IBasicService> other;
  EXPECT_EQ(info->QueryInterface(IID_IStream, other.PutVoid()), E_NOINTERFACE);
  ASSERT_EQ(reports.Count(), 1);
  EXPECT_EQ(reports.texts[0].rfind("Internal error!!\n ('UndoInfo.cpp' line:", 0), 0u);
}

TEST(AppFolders, CaptureTempFolderFollowsTheSettings) {
  std::string folder;
  SetCaptureTempSettings(false, "/data/capture");
  ASSERT_TRUE(GetCaptureTempFolder(&folder));
  EXPECT_EQ(folder, "/data/capture/");
  SetCaptureTempSettings(false, "");
  ASSERT_TRUE(GetCaptureTempFolder(&folder));
  EXPECT_EQ(folder, "");
  SetCaptureTempSettings(true, "/ignored");
  ASSERT_TRUE(GetCaptureTempFolder(&folder));
  EXPECT_EQ(folder.back(), '/');
  EXPECT_NE(folder, "/ignored/");
  ASSERT_NE(GetProgramFolder(), nullptr);
  EXPECT_TRUE(fs::exists(fs::path(GetProgramFolder()) / "foundation_ui_tests"));
}

TEST(AppMenus, UpdateCommandLeavesEveryMenu) {
  ASSERT_TRUE(pelmor::test::EnsureWxApp());
  auto ids = [](wxMenu& m) {
    std::vector<int> v;
    for (auto* item : m.GetMenuItems()) v.push_back(item->IsSeparator() ? 0 : item->GetId());
    return v;
  };
  const int update = pelmor::ui::WxCommandId(kCheckLatestVersionCommand);
  EXPECT_LT(update, 32767);
  wxMenu tail;  // a separator and the command end the menu: both go
  tail.Append(100, "About");
  tail.AppendSeparator();
  tail.Append(update, "Latest version");
  RemoveUpdateMenuItem(&tail);
  EXPECT_EQ(ids(tail), (std::vector<int>{100}));

  wxMenu middle;  // between two commands only the command goes
  middle.Append(100, "A");
  middle.Append(update, "Latest version");
  middle.Append(101, "B");
  RemoveUpdateMenuItem(&middle);
  EXPECT_EQ(ids(middle), (std::vector<int>{100, 101}));

  wxMenu beforeGroup;  // a separator before it stays when other commands follow
  beforeGroup.Append(100, "A");
  beforeGroup.AppendSeparator();
  beforeGroup.Append(update, "Latest version");
  beforeGroup.Append(101, "B");
  RemoveUpdateMenuItem(&beforeGroup);
  EXPECT_EQ(ids(beforeGroup), (std::vector<int>{100, 0, 101}));
}

TEST(AppMenus, DebugDumpFileFollowsTheProfile) {
  const fs::path home = Folder("debug-dump");
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  pelmor::win::SetProfilePath((home / "profile.ini").string());
  fs::create_directories(home / "Tarvo" / "Pelmor");
  InitDebugDump();
  EXPECT_FALSE(fs::exists(home / "Tarvo" / "Pelmor" / "DebugDmp.txt"));
  ASSERT_TRUE(pelmor::win::WriteProfileInt("DebugDump", "Enable", 1));
  InitDebugDump();
  EXPECT_TRUE(fs::exists(home / "Tarvo" / "Pelmor" / "DebugDmp.txt"));
  unsetenv("XDG_DATA_HOME");
}

TEST(Profile, ValuesSurviveAReloadInAPrivateFile) {
  const fs::path folder = Folder("profile");
  const fs::path file = folder / "sub" / "profile.ini";
  pelmor::win::SetProfilePath(file.string());
  EXPECT_EQ(pelmor::win::GetProfileInt("SystemSetting", "UDBQuantum", 50), 50);
  EXPECT_FALSE(fs::exists(file));  // reading writes nothing
  ASSERT_TRUE(pelmor::win::WriteProfileInt("SystemSetting", "UDBQuantum", 120));
  ASSERT_TRUE(pelmor::win::WriteProfileString("Recent File List", "File1", "/data/a b.uvd"));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  pelmor::win::SetProfilePath(file.string());  // read back from the file
  EXPECT_EQ(pelmor::win::GetProfileInt("SystemSetting", "UDBQuantum", 50), 120);
  EXPECT_EQ(pelmor::win::GetProfileString("Recent File List", "File1", ""), "/data/a b.uvd");
  EXPECT_EQ(pelmor::win::GetProfileString("Recent File List", "File2", "none"), "none");
  pelmor::win::SetProfilePath(pelmor::win::DefaultProfilePath());
}

namespace {
// Keeps every message the toolkit would have put in its error box.
class CollectingLog : public wxLog {
 public:
  std::vector<std::string> messages;

 protected:
  void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { messages.push_back(msg.utf8_string()); }
};
}  // namespace

TEST(Profile, AFailedWriteAnswersFalseAndLeavesNoToolkitMessage) {
  const fs::path folder = Folder("profile-failed-write");
  struct Case {
    const char* name;
    fs::path profile;
    void (*prepare)(const fs::path& profile);
  };
  const Case cases[] = {
      // The folder of the profile is a file: nothing can be created there.
      {"no folder", folder / "blocked" / "profile.ini",
       [](const fs::path& p) { std::ofstream(p.parent_path()) << "a file"; }},
      // The disk is full (a small tmpfs filled up; needs the right to mount, which the test
      // runs have).
      {"disk full", folder / "full" / "profile.ini",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path());
         ASSERT_EQ(::mount("tmpfs", p.parent_path().c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
         std::ofstream fill(p.parent_path() / "filler", std::ios::binary);
         const std::string block(4096, 'x');
         while (fill.write(block.data(), block.size()) && fill.flush()) {
         }
       }},
  };
  // Every message the toolkit is given lands here, not in a box that waits for a click.
  auto* log = new CollectingLog;
  wxLog* previous = wxLog::SetActiveTarget(log);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(c.profile);
    pelmor::win::SetProfilePath(c.profile.string());
    log->messages.clear();
    EXPECT_FALSE(pelmor::win::WriteProfileInt("GlobalSetting", "FadeLvlForReqWnd", 128));
    wxLog::FlushActive();
    EXPECT_TRUE(log->messages.empty()) << log->messages.front();
    EXPECT_FALSE(fs::exists(c.profile));
    // The value stays in force for the rest of the run.
    EXPECT_EQ(pelmor::win::GetProfileInt("GlobalSetting", "FadeLvlForReqWnd", 255), 128);
  }
  pelmor::win::SetProfilePath(pelmor::win::DefaultProfilePath());
  delete wxLog::SetActiveTarget(previous);
  ::umount2((folder / "full").c_str(), MNT_DETACH);
}
