// Every file the program writes by replacing an older one goes through one kind of file: complete
// but not yet in place, it has no name, so that the folder holds the old file and nothing else
// (what a kill at that moment would leave). Afterwards the folder holds the new file alone, with
// the mode its kind of file gets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "application/winapp/app/shell/ShellRegistration.h"
#include "application/winapp/devicemodel/ClassSettingFile.h"
#include "application/winapp/logdoc/LogSave.h"
#include "application/winapp/logview/export/ExportOutput.h"
#include "application/winapp/search/ui/FindHistory.h"
#include "application/winapp/settings/SettingsFile.h"
#include "application/winapp/vbus/VbusLogDoc.h"
#include "application/winapp/vbus/VbusStore.h"
#include "platform/win/file.h"
#include "platform/win/profile/profile.h"
#include "platform/win/replacing_file.h"
#include "platform/xml/dom.h"
#include "tests/support/testutil.h"

namespace {

namespace fs = std::filesystem;

// Which permission bits the finished file must have. The old target is set to 0640 before each
// write, so KeptFromOld expects 0640, Private 0600 and OfSource 0604, the mode given to the
// working file that is moved in; NewUserFile expects whatever NewUserFileMode() returns.
enum class Mode { KeptFromOld, Private, NewUserFile, OfSource };

// Snapshot taken by the observer during a write: whether the new file still had no name, which
// names the target's folder held, and what the target contained at that moment.
struct Seen {
  bool unnamed = false;
  std::vector<std::string> files;
  std::string target;
};

TEST(ReplaceWriters, EveryReplacedFileIsWrittenWithoutANameUntilItTakesTheTargetsPlace) {
  testutil::ScratchFolder scratch("replace-writers");
  const std::string settingsXml = "<?xml version=\"1.0\"?>\n<USB-Fluxmire/>\n";
  const std::vector<std::uint8_t> head(32768, 0x11), records(100000, 0x22);
  struct Case {
    const char* name;
    const char* file;  // the target, in a folder of its own
    std::string old;   // its contents before
    Mode mode;
    // Runs the real writer against the target and returns whether it reported success. Some of
    // these lambdas hold references to the test's locals, so they must not outlive the test body.
    std::function<bool(const fs::path& target)> write;
  };
  const Case cases[] = {
      {"text and CSV export", "rows.txt", "old rows", Mode::KeptFromOld,
       [](const fs::path& target) {
         return logexport::ExportToFile(target.string(), false, false, 4096, [](logexport::FileWriter& out, bool*) {
                  return out.Write("rows\r\n", 6);
                }).ok;
       }},
      {"log saved as", "log.plg", "old log", Mode::KeptFromOld,
       [&](const fs::path& target) {
         ComPtr<IStream> atoms = testutil::MemoryStreamOn(records.data(), records.size());
         return logfile::WriteLogFileReplacing(head, atoms.Get(), target.string(), {}).result ==
                logfile::SaveResult::Saved;
       }},
      {"VBUS log saved as", "power.vbl", "old samples", Mode::KeptFromOld,
       [&](const fs::path& target) {
         // The store's work file is created in the scratch folder, not beside the target, so it
         // cannot show up in the listing of the target's folder.
         VbusStore store;
         const std::vector<std::uint8_t> sample = {0x05, 0xC9, 1, 0, 2, 0};
         return store.CreateWork(scratch.Path()) == 0 && store.Append(sample.data(), sample.size()) == 0 &&
                store.Save(target.string(), {}) == VbusStore::kSaved;
       }},
      {"VBUS log's CSV export", "power.csv", "old samples", Mode::KeptFromOld,
       [&](const fs::path& target) {
         CVbusLogDoc doc;
         const std::vector<std::uint8_t> sample = {0x05, 0xC9, 1, 0, 2, 0};
         return doc.Store().CreateWork(scratch.Path()) == 0 && doc.Store().Append(sample.data(), sample.size()) == 0 &&
                doc.ExportCsvTo(target.string(), nullptr) == 0;
       }},
      {"capture settings", "settings.xml", settingsXml, Mode::Private,
       [](const fs::path& target) {
         return SaveCaptureSettingsFile(pelmor::xml::Document::FromString("<USB-Fluxmire><a/></USB-Fluxmire>"), target);
       }},
      {"class setting", "device.ucs", "old setting", Mode::KeptFromOld,
       [](const fs::path& target) {
         ComPtr<UsbDB::IClassInfo_Device> device;
         return UsbDB::CreateClassInfoDevice(3, nullptr, &device) && UsbDB::ExportClassSetting(device.Get(), target);
       }},
      {"find history", "history.dat", "old history", Mode::Private,
       [](const fs::path& target) { return search::ui::SaveFindHistory(target, {}); }},
      {"profile", "profile.ini", "[Old]\nkey=1\n", Mode::Private,
       [](const fs::path& target) {
         // The profile path stays set after this call, so it must go back to the default. The
         // result is taken before that, so it covers only the write and flush to the target.
         pelmor::win::SetProfilePath(target.string());
         const bool ok = pelmor::win::WriteProfileString("Test", "value", "new") && pelmor::win::FlushProfile();
         pelmor::win::SetProfilePath(pelmor::win::DefaultProfilePath());
         return ok;
       }},
      {"desktop entry", "pelmor.desktop", "old entry", Mode::NewUserFile,
       [](const fs::path& target) {
         // The entry lies in <data home>/applications.
         return RegisterShellFileTypes(target.parent_path().parent_path(), "/opt/pelmor", "Pelmor",
                                       {{"Pelmor.Document", "Pelmor log", "plg"}});
       }},
      {"cache moved from another file system", "log.uvd", "old cache", Mode::OfSource,
       [&](const fs::path& target) {
         // The source gets 0604 while the old target has 0640, so the final mode shows which of
         // the two files it was taken from.
         const std::string working = scratch.File("kvd-working.tmp");
         testutil::WriteText(working, "new cache");
         ::chmod(working.c_str(), 0604);
         // Both files lie under the scratch folder, so the injector answers true for every pair of
         // paths to make the move count as one between file systems. It is cleared before
         // returning, or later moves would be treated the same way.
         pelmor::win::SetCrossDeviceInjector([](const char*, const char*) { return true; });
         const bool ok = pelmor::win::MoveFileReplacing(working.c_str(), target.c_str()) == 0;
         pelmor::win::SetCrossDeviceInjector({});
         return ok;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own folder, so the listings below see only that case's files. The last
    // part must be "applications", because the desktop entry case passes the grandparent of the
    // target as data home and expects its entry there.
    const fs::path folder = scratch / c.name / "applications";
    fs::create_directories(folder);
    const fs::path target = folder / c.file;
    testutil::WriteText(target, c.old);
    // 0640 differs from both 0600 and 0604, so a mode wrongly kept from the old file is told apart
    // from the private and source modes.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    std::map<std::string, Seen> seen;  // by file name
    // Called from within the write below. Snapshots are keyed by file name because one writer may
    // replace several files, and emplace ignores a later snapshot under the same name.
    pelmor::win::SetReplaceObserver([&](const pelmor::win::ReplacingFile& file) {
      const fs::path at(file.Target());
      std::vector<std::string> files;
      for (const auto& e : fs::directory_iterator(at.parent_path())) files.push_back(e.path().filename().string());
      // The first write of each file (the profile is written again as its path changes back).
      seen.emplace(at.filename().string(), Seen{file.Unnamed(), files, testutil::ReadText(at)});
    });
    const bool written = c.write(target);
    // The observer refers to this iteration's map, so it is removed before any ASSERT can leave
    // the test; otherwise a later replacement would call it with a dangling reference.
    pelmor::win::SetReplaceObserver({});
    ASSERT_TRUE(written);
    // Checked before the lookup, since operator[] would insert an empty snapshot for a missing
    // name.
    ASSERT_EQ(seen.count(c.file), 1u) << "not written through a replacing file";
    const Seen& s = seen[c.file];
    EXPECT_TRUE(s.unnamed);
    EXPECT_EQ(s.files, std::vector<std::string>{c.file});
    EXPECT_EQ(s.target, c.old);
    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(folder)) after.push_back(e.path().filename().string());
    EXPECT_EQ(after, std::vector<std::string>{c.file});
    // The writers produce different formats, so the check is only that the old contents are gone.
    EXPECT_NE(testutil::ReadText(target), c.old);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    const mode_t want = c.mode == Mode::KeptFromOld  ? 0640
                        : c.mode == Mode::Private    ? 0600
                        : c.mode == Mode::OfSource   ? 0604
                                                     : pelmor::win::NewUserFileMode();
    // The mask drops the file type bits of st_mode but keeps the set-id and sticky bits, so a
    // stray one of those fails too.
    EXPECT_EQ(st.st_mode & 07777, want);
  }
}

}  // namespace
