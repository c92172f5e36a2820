// The settings file: name and place, first-start copy, load, save through a temporary file
// with an atomic replace, reload, and files that cannot be used.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "application/winapp/settings/SettingsFile.h"
#include "tests/application/winapp/settings/SettingsTestSupport.h"

using namespace settings_test;
namespace fs = std::filesystem;
using LogOp = TotalSetting::LogOpSetting;

namespace {

// Takes the settings file through its life in a folder made for the running test: found or
// missing, loaded, edited through the tree, saved and loaded again. Loading yields a state, a
// document and a bound tree and leaves the disk alone; saving writes the document back, so an edit
// made through the tree must show in it. Listings of the whole folder reveal leftover temporaries
// and set-aside copies, and are sorted because directory iteration has no fixed order.
std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the running test and emptied first; file_ is just a path here, and
    // nothing exists at it yet.
    folder_ = MakeTempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    file_ = GetCaptureSettingsPath(folder_);
  }
  // The hook outlives the test that set it, so it is cleared here even when an assertion ends a
  // test early; otherwise saves in a later test would fail too.
  void TearDown() override { SetSettingsSaveFaultHook({}); }

  fs::path folder_;
  fs::path file_;
};

TEST_F(SettingsFileTest, PathAndDataFolder) {
  EXPECT_EQ(GetCaptureSettingsPath("/data/Tarvo/Pelmor/"), fs::path("/data/Tarvo/Pelmor/LogSettings.qrx"));
  EXPECT_EQ(GetCaptureSettingsPath("/data", "Other.qrx"), fs::path("/data/Other.qrx"));
  const char* old = std::getenv("XDG_DATA_HOME");
  // The value is copied before setenv, which may invalidate the text getenv returned. Further
  // down, old serves just to tell a variable that was unset from one that was set.
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", "/xdg/data", 1);
  EXPECT_EQ(DefaultDataFolder(), fs::path("/xdg/data/Tarvo/Pelmor/"));
  if (old)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

TEST_F(SettingsFileTest, FirstStartCopiesDefaultsWithoutOverwriting) {
  const fs::path program = folder_ / "program";
  const fs::path data = folder_ / "data";
  fs::create_directories(program);
  fs::create_directories(data);
  WriteFileBytes(program / "LogSettings.qrx", "<USB-Fluxmire/>");
  WriteFileBytes(program / "finddata.his", "history");
  EXPECT_TRUE(CopyDefaultDataFiles(program, data));
  EXPECT_EQ(ReadFileBytes(data / "LogSettings.qrx"), "<USB-Fluxmire/>");
  EXPECT_EQ(ReadFileBytes(data / "finddata.his"), "history");

  // The default now differs from the copy, so an overwrite would show.
  WriteFileBytes(program / "LogSettings.qrx", "<USB-Fluxmire><Config/></USB-Fluxmire>");
  EXPECT_TRUE(CopyDefaultDataFiles(program, data));
  EXPECT_EQ(ReadFileBytes(data / "LogSettings.qrx"), "<USB-Fluxmire/>");

  // A missing default counts as a failure; the other file is still copied.
  const fs::path data2 = folder_ / "data2";
  fs::create_directories(data2);
  fs::remove(program / "LogSettings.qrx");
  EXPECT_FALSE(CopyDefaultDataFiles(program, data2));
  EXPECT_TRUE(fs::exists(data2 / "finddata.his"));
}

TEST_F(SettingsFileTest, MissingFileGivesDefaults) {
  LoadedCaptureSettings s = LoadCaptureSettingsFile(file_);
  EXPECT_EQ(s.state, SettingsFileState::Missing);
  ASSERT_TRUE(s.tree);
  EXPECT_EQ(s.document.SaveToString(), ReadFileBytes(FixturePath("completed-empty.qrx")));
  EXPECT_FALSE(fs::exists(file_));  // loading never writes
}

TEST_F(SettingsFileTest, SaveReplacesAtomicallyAndReloadSeesTheEdit) {
  WriteFileBytes(file_, "<USB-Fluxmire><LogOpSetting><LimitFiles>5</LimitFiles></LogOpSetting></USB-Fluxmire>");
  LoadedCaptureSettings s = LoadCaptureSettingsFile(file_);
  ASSERT_EQ(s.state, SettingsFileState::Loaded);
  EXPECT_EQ(s.tree->GetLogOpSetting()->GetUInt(LogOp::LimitFiles), 5u);
  ASSERT_TRUE(s.tree->GetLogOpSetting()->SetUInt(LogOp::LimitFiles, 9));

  // A reader holding the old file keeps seeing the old contents: the file is replaced, not
  // rewritten in place.
  int oldFd = ::open(file_.c_str(), O_RDONLY);
  // The descriptor is opened before the save and stays with the old file after the name points to
  // a new one; an in-place rewrite would make the read below return the 9.
  ASSERT_GE(oldFd, 0);
  std::string error = "stale";
  ASSERT_TRUE(SaveCaptureSettingsFile(s.document, file_, &error)) << error;
  EXPECT_TRUE(error.empty());
  char buf[200] = {};
  const ssize_t n = ::pread(oldFd, buf, sizeof buf - 1, 0);
  ::close(oldFd);
  // pread gives -1 on failure, which would turn into a huge length without the check.
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0),
            "<USB-Fluxmire><LogOpSetting><LimitFiles>5</LimitFiles></LogOpSetting></USB-Fluxmire>");

  EXPECT_EQ(ReadFileBytes(file_), s.document.SaveToString());
  EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"LogSettings.qrx"}));  // no temporary left

  LoadedCaptureSettings reloaded = LoadCaptureSettingsFile(file_);
  ASSERT_EQ(reloaded.state, SettingsFileState::Loaded);
  EXPECT_EQ(reloaded.tree->GetLogOpSetting()->GetUInt(LogOp::LimitFiles), 9u);
  EXPECT_EQ(reloaded.document.SaveToString(), s.document.SaveToString());
}

TEST_F(SettingsFileTest, FailedSaveLeavesTheOldFileIntact) {
  const std::string original = "<USB-Fluxmire><Config><UseDMA>0</UseDMA></Config></USB-Fluxmire>";
  // Each step of a save fails in turn. The hook returns the error number to report for a step, or
  // 0 to let it go on, and the temporary must be gone whichever step failed.
  for (SettingsSaveStep step : {SettingsSaveStep::CreateTemp, SettingsSaveStep::Write, SettingsSaveStep::Sync,
                                SettingsSaveStep::Replace}) {
    SCOPED_TRACE(static_cast<int>(step));
    WriteFileBytes(file_, original);
    LoadedCaptureSettings s = LoadCaptureSettingsFile(file_);
    // The document has to differ from the file, or an unwanted write could go unnoticed.
    ASSERT_TRUE(s.tree->GetConfig()->SetInt(TotalSetting::Config::UseDMA, 1));
    SetSettingsSaveFaultHook([step](SettingsSaveStep at) { return at == step ? ENOSPC : 0; });
    std::string error;
    EXPECT_FALSE(SaveCaptureSettingsFile(s.document, file_, &error));
    EXPECT_EQ(error, std::strerror(ENOSPC));
    EXPECT_EQ(ReadFileBytes(file_), original);
    EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"LogSettings.qrx"}));
    SetSettingsSaveFaultHook({});
  }
  // A folder that does not exist fails too, without creating anything, and says why in the
  // system's words.
  std::string error;
  EXPECT_FALSE(SaveCaptureSettingsFile(pelmor::xml::Document(), folder_ / "missing" / "LogSettings.qrx", &error));
  EXPECT_EQ(error, std::strerror(ENOENT));
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

TEST_F(SettingsFileTest, FolderInThePlaceOfTheFileGivesDefaultsAndStays) {
  // Creating the inner folder makes file_ itself a non-empty directory.
  fs::create_directories(file_ / "inside");
  EXPECT_TRUE(IsUnusableSettingsFile(file_));
  LoadedCaptureSettings s = LoadCaptureSettingsFile(file_);
  EXPECT_EQ(s.state, SettingsFileState::Unreadable);
  ASSERT_TRUE(s.tree);
  EXPECT_EQ(s.tree->GetLogOpSetting()->GetUInt(LogOp::LimitFiles), 3u);

  // It can be neither kept aside nor replaced: the save fails with a reason and leaves it.
  std::string error;
  EXPECT_FALSE(SaveCaptureSettingsFile(s.document, file_, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_directory(file_ / "inside"));
  // Neither a temporary nor a .bad entry may appear beside the folder.
  EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"LogSettings.qrx"}));
}

TEST_F(SettingsFileTest, UnusableFileGivesDefaultsAndIsKeptAsideBeforeANewOneIsWritten) {
  struct Case {
    const char* what;
    std::string bytes;
    SettingsFileState state;
  };
  // The second text is given with its length, 3 + 7 = 10 bytes, because its leading zero byte
  // would otherwise end it at once. The third is well-formed and sets UseDMA to 0, but under a
  // foreign top element, so the value read must still be the default 1.
  const Case cases[] = {
      {"not well-formed", "<USB-Fluxmire><Config></USB-Fluxmire>", SettingsFileState::Unreadable},
      {"not XML", std::string("\x00\x01\xFFgarbage", 10), SettingsFileState::Unreadable},
      {"wrong top element", "<Settings><Config><UseDMA>0</UseDMA></Config></Settings>", SettingsFileState::WrongRoot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the .bad copy of the previous case, which would upset the folder listing.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    WriteFileBytes(file_, c.bytes);

    LoadedCaptureSettings s = LoadCaptureSettingsFile(file_);
    EXPECT_EQ(s.state, c.state);
    EXPECT_FALSE(s.error.empty());
    ASSERT_TRUE(s.tree);
    EXPECT_EQ(s.tree->GetConfig()->GetInt(TotalSetting::Config::UseDMA), 1);
    EXPECT_EQ(s.document.SaveToString(), ReadFileBytes(FixturePath("completed-empty.qrx")));
    EXPECT_EQ(ReadFileBytes(file_), c.bytes);  // loading leaves it alone

    // Saving checks the file it is about to replace and first moves an unusable one to the same
    // name plus .bad. The error argument may be left out.
    ASSERT_TRUE(SaveCaptureSettingsFile(s.document, file_));
    EXPECT_EQ(ReadFileBytes(fs::path(file_.string() + ".bad")), c.bytes);
    EXPECT_EQ(ReadFileBytes(file_), s.document.SaveToString());
    EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"LogSettings.qrx", "LogSettings.qrx.bad"}));

    // The next save of a good file keeps the set-aside copy as it is.
    ASSERT_TRUE(SaveCaptureSettingsFile(s.document, file_));
    // Had the good file been set aside, this would now hold the new document.
    EXPECT_EQ(ReadFileBytes(fs::path(file_.string() + ".bad")), c.bytes);
  }
}

TEST_F(SettingsFileTest, EmptyFileCountsAsNoSettings) {
  WriteFileBytes(file_, "");
  LoadedCaptureSettings s = LoadCaptureSettingsFile(file_);
  // Zero bytes are treated as no file rather than a damaged one, so the save below makes no .bad
  // copy.
  EXPECT_EQ(s.state, SettingsFileState::Missing);
  ASSERT_TRUE(s.tree);
  ASSERT_TRUE(SaveCaptureSettingsFile(s.document, file_));
  EXPECT_EQ(FolderEntries(folder_), (std::vector<std::string>{"LogSettings.qrx"}));
}

}  // namespace
