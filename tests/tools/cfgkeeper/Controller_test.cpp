// The controller against a stand-in systemctl that records its calls and plays a unit's state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>

#include "platform/service/systemd.h"
#include "platform/usb/usb.h"
#include "tests/tools/cfgkeeper/CfgKeeperTestSupport.h"
#include "tools/cfgkeeper/controller.h"

using namespace pelmor;
using namespace pelmor::cfgkeeper;
using cfgtest::ReadText;
using cfgtest::ScratchFolder;
using cfgtest::WriteText;

namespace {

// The stand-in: appends its arguments to "calls"; "state" holds what is-active prints (start and
// stop change it); a file "fail-<verb>" makes that verb exit with the number it holds.
const char* kStandIn = R"SH(#!/bin/sh
d=$(dirname "$0")
echo "$*" >> "$d/calls"
if [ -f "$d/fail-$1" ]; then exit "$(cat "$d/fail-$1")"; fi
case "$1" in
  is-active)
    s=$(cat "$d/state" 2>/dev/null || echo inactive)
    echo "$s"
    [ "$s" = active ] && exit 0
    exit 3;;
  start) echo active > "$d/state";;
  stop) echo inactive > "$d/state";;
esac
exit 0
)SH";

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() : dir_("ctl") {
    WriteText(dir_ / "systemctl", kStandIn, 0755);
    std::filesystem::create_directory(dir_ / "units");
    std::filesystem::create_directory(dir_ / "bin");
    WriteText(dir_ / "bin/cfgkeeper", "#!/bin/sh\n", 0755);
    config_.systemd.systemctl = (dir_ / "systemctl").string();
    config_.systemd.unitFolder = dir_ / "units";
    // The mark only has to exist for the controller to take systemd as running, so the unit folder
    // serves. ManagerOrDatabaseUnavailable points it at a missing path to get the opposite.
    config_.systemd.runningMark = dir_ / "units";
    config_.daemonPath = dir_ / "bin/cfgkeeper";
  }

  // What one command printed, its exit code, and the argument line of each systemctl call in the
  // order made.
  struct Outcome {
    std::string out;
    int code;
    std::vector<std::string> calls;
  };
  // Runs one command line through a new controller, so only files in the scratch folder carry over
  // from one Run to the next. The program name is put in front because the controller is handed a
  // full argv.
  Outcome Run(std::vector<std::string> args) {
    args.insert(args.begin(), "cfgkeeperctl");
    std::vector<const char*> argv;
    // These pointers refer to the strings in args, so args must not grow or change until the
    // command has run.
    for (auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out;
    ServiceController controller(config_, out);
    const int code = controller.RunServiceCommand(static_cast<int>(argv.size()), argv.data());
    Outcome o{out.str(), code, {}};
    std::istringstream calls(ReadText(dir_ / "calls"));
    for (std::string line; std::getline(calls, line);) o.calls.push_back(line);
    std::filesystem::remove(dir_ / "calls");
    return o;
  }
  void SetState(const std::string& state) { WriteText(dir_ / "state", state + "\n"); }
  void Fail(const std::string& verb, int code) { WriteText(dir_ / ("fail-" + verb), std::to_string(code)); }
  // Tests look only at whether this file exists or gets replaced, so a bare section heading is
  // enough.
  void InstallUnit() { WriteText(dir_ / "units" / kUnitName, "[Unit]\n"); }
  bool UnitInstalled() { return std::filesystem::exists(dir_ / "units" / kUnitName); }

  ScratchFolder dir_;
  ControllerConfig config_;
};

// Spelled out instead of taken from kUnitName, so the expected calls pin the name that is passed
// to systemctl.
const std::string kUnit = "cfgkeeper.service";

TEST_F(ControllerTest, CommandTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service program must be root's";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool installed;
    const char* state;
    std::map<std::string, int> fail;
    std::string out;
    int code;
    std::vector<std::string> calls;
    // Shows which failures undo the work: a failed enable leaves no unit file, but a failed start
    // after the creation keeps it, and a failed disable keeps it too.
    bool installedAfter;
  } cases[] = {
      {"no argument", {}, true, "active", {}, "Illegal argument\n", 1, {}, true},
      {"switch without dash", {"start"}, true, "inactive", {}, "Illegal argument\n", 1, {}, true},
      {"unknown switch", {"-start", "-bogus"}, true, "inactive", {}, "Illegal argument\n", 1, {}, true},
      {"dash alone", {"-"}, true, "inactive", {}, "Illegal argument\n", 1, {}, true},
      {"case does not matter", {"-Start"}, true, "inactive", {}, "Service is started.\n", 0,
       {"is-active " + kUnit, "start " + kUnit}, true},
      {"last switch wins", {"-stop", "-start"}, true, "inactive", {}, "Service is started.\n", 0,
       {"is-active " + kUnit, "start " + kUnit}, true},
      {"start while running", {"-start"}, true, "active", {}, "Service is already started.\n", 0,
       {"is-active " + kUnit}, true},
      {"start while starting", {"-START"}, true, "activating", {}, "Service is already started.\n", 0,
       {"is-active " + kUnit}, true},
      {"start fails", {"-start"}, true, "failed", {{"start", 5}}, "Service starting was failed (5).\n", 2,
       {"is-active " + kUnit, "start " + kUnit}, true},
      {"stop", {"-stop"}, true, "active", {}, "Service is stopped.\n", 0, {"is-active " + kUnit, "stop " + kUnit}, true},
      {"stop while stopped", {"-stop"}, true, "inactive", {}, "Service is already stopped.\n", 0,
       {"is-active " + kUnit}, true},
      {"stop while stopping", {"-stop"}, true, "deactivating", {}, "Service is already stopped.\n", 0,
       {"is-active " + kUnit}, true},
      {"stop fails", {"-stop"}, true, "active", {{"stop", 1}}, "Service stopping was failed (1).\n", 2,
       {"is-active " + kUnit, "stop " + kUnit}, true},
      {"state unreadable", {"-stop"}, true, "???", {}, "Service querying was failed (3).\n", 2,
       {"is-active " + kUnit}, true},
      {"start of a service not installed", {"-start"}, false, "inactive", {}, "Service opening was failed (2).\n", 2,
       {}, false},
      {"restart", {"-restart"}, true, "active", {}, "Service is stopped.\nService is started.\n", 0,
       {"is-active " + kUnit, "stop " + kUnit, "is-active " + kUnit, "start " + kUnit}, true},
      {"restart with a failing start", {"-restart"}, true, "active", {{"start", 1}},
       "Service is stopped.\nService starting was failed (1).\n", 2,
       {"is-active " + kUnit, "stop " + kUnit, "is-active " + kUnit, "start " + kUnit}, true},
      {"restart with a failing stop", {"-restart"}, true, "active", {{"stop", 1}},
       "Service stopping was failed (1).\n", 2, {"is-active " + kUnit, "stop " + kUnit}, true},
      {"create-auto", {"-create-auto"}, false, "inactive", {}, "Service is created.\nService is started.\n", 0,
       {"daemon-reload", "enable " + kUnit, "start " + kUnit}, true},
      {"create-manual", {"-create-manual"}, false, "inactive", {}, "Service is created.\n", 0, {"daemon-reload"}, true},
      {"create on an existing service", {"-create-auto"}, true, "inactive", {}, "Service creation was failed (17).\n",
       2, {}, true},
      {"create with enable failing", {"-create-auto"}, false, "inactive", {{"enable", 1}},
       "Service creation was failed (1).\n", 2, {"daemon-reload", "enable " + kUnit, "daemon-reload"}, false},
      {"create then start fails", {"-create-auto"}, false, "inactive", {{"start", 1}},
       "Service is created.\nService starting was failed (1).\n", 2,
       {"daemon-reload", "enable " + kUnit, "start " + kUnit}, true},
      {"delete stopped", {"-delete"}, true, "inactive", {}, "Service is deleted.\n", 0,
       {"is-active " + kUnit, "disable " + kUnit, "daemon-reload"}, false},
      {"delete running", {"-delete"}, true, "active", {}, "Service is stopped.\nService is deleted.\n", 0,
       {"is-active " + kUnit, "stop " + kUnit, "disable " + kUnit, "daemon-reload"}, false},
      {"delete with failing disable", {"-delete"}, true, "inactive", {{"disable", 1}},
       "Service deletion was failed (1).\n", 2, {"is-active " + kUnit, "disable " + kUnit}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one fixture, so whatever an earlier row left must go first. A leftover unit
    // file would turn a creation into error 17.
    std::filesystem::remove(dir_ / "units" / kUnitName);
    // A fail file left from an earlier row would break the rows after it. The state needs no
    // removal, since SetState overwrites it for each row.
    for (const char* verb : {"start", "stop", "enable", "disable", "daemon-reload", "is-active"})
      std::filesystem::remove(dir_ / (std::string("fail-") + verb));
    if (c.installed) InstallUnit();
    SetState(c.state);
    for (const auto& [verb, code] : c.fail) Fail(verb, code);
    const auto o = Run(c.args);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.calls, c.calls);
    EXPECT_EQ(UnitInstalled(), c.installedAfter);
  }
}

// Looks for whole settings in the generated text. The newline at the end of most of them makes
// sure that the value ends there and is not just the start of a longer one.
TEST_F(ControllerTest, CreatedUnitRunsTheServiceProgramAsItsOwnUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service program must be root's";
  ASSERT_EQ(Run({"-create-manual"}).code, 0);
  const std::string unit = ReadText(dir_ / "units" / kUnitName);
  EXPECT_NE(unit.find("ExecStart=\"" + (dir_ / "bin/cfgkeeper").string() + "\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Description=Delmora Configuration manager\n"), std::string::npos);
  EXPECT_NE(unit.find("User=cfgkeeper\n"), std::string::npos);
  EXPECT_NE(unit.find("NoNewPrivileges=yes\n"), std::string::npos);
  EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "units" / kUnitName).c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: everybody may read the unit
  // file, only its owner may write it.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A service program anybody but root could change must not be run by the system.
TEST_F(ControllerTest, RefusesAServiceProgramRootDoesNotAloneControl) {
  if (::geteuid() != 0) GTEST_SKIP() << "ownership checks need root";
  const auto program = dir_ / "bin/cfgkeeper";
  // Each row starts from a program and folder that would be accepted and spoils one thing, so the
  // refusal can have only that cause.
  struct Case {
    const char* what;
    std::function<void()> prepare;
  } cases[] = {
      {"group-writable", [&] { ::chmod(program.c_str(), 0775); }},
      {"world-writable", [&] { ::chmod(program.c_str(), 0757); }},
      {"other owner", [&] { ASSERT_EQ(::chown(program.c_str(), 1234, 1234), 0); }},
      {"folder others may write", [&] { ::chmod((dir_ / "bin").c_str(), 0777); }},
      {"symbolic link", [&] {
         // The real program keeps its owner and mode under the new name, so the link itself is the
         // only reason left to refuse.
         std::filesystem::rename(program, dir_ / "bin/real");
         std::filesystem::create_symlink(dir_ / "bin/real", program);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The row before may have changed modes or the owner, or put a link in the program's place, so
    // the folder is built anew.
    std::filesystem::remove_all(dir_ / "bin");
    // The umask decides the mode of a new folder; under 002 it would be 0775, which the group may
    // write. The mode is therefore set outright afterwards.
    std::filesystem::create_directory(dir_ / "bin");
    ::chmod((dir_ / "bin").c_str(), 0755);
    WriteText(program, "#!/bin/sh\n", 0755);
    c.prepare();
    const auto o = Run({"-create-auto"});
    // 1 is EPERM. The refusal comes before anything is written or systemctl is asked, so there are
    // no calls and no unit file.
    EXPECT_EQ(o.out, "Service creation was failed (1).\n");
    EXPECT_EQ(o.code, 2);
    EXPECT_TRUE(o.calls.empty());
    EXPECT_FALSE(UnitInstalled());
  }
  config_.daemonPath = "bin/cfgkeeper";  // not absolute
  // 22 is EINVAL: a relative path is a bad setting, reported differently from a program that fails
  // the ownership checks.
  EXPECT_EQ(Run({"-create-auto"}).out, "Service creation was failed (22).\n");
}

// The service program may sit in a folder whose name has a space or a '%'; systemd must run that
// very program. A name systemd refuses to run (quotes, backslashes, control characters) is refused
// before anything is written.
TEST_F(ControllerTest, ServiceProgramFolderNamesInTheUnitFile) {
  const bool root = ::geteuid() == 0;  // an accepted program must be root's
  struct Case {
    std::string folder;
    // In a unit file systemd replaces % sequences, and %% stands for one percent sign, so folder
    // "50%n" must appear as "50%%n". A space needs no change because the whole path is in quotes.
    const char* execStartFolder;  // as the unit file names it; null: refused
  } cases[] = {
      {"with space", "with space"},
      {"50%n", "50%%n"},
      {"tab\tname", nullptr},
      {"line\nExecStartPre=x", nullptr},
      {"quo\"te", nullptr},
      {"apo'strophe", nullptr},
      {"back\\slash", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // Without root only the accepted names are left out. The refused ones still run and must give
    // EINVAL, so the name has to be checked before the owner, which would be wrong here as well.
    if (c.execStartFolder && !root) continue;
    // An accepted row leaves its unit file behind, and the next creation would then fail because
    // the service exists.
    std::filesystem::remove(dir_ / "units" / kUnitName);
    const auto folder = dir_ / c.folder;
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    WriteText(folder / "cfgkeeper", "#!/bin/sh\n", 0755);
    config_.daemonPath = folder / "cfgkeeper";
    const auto o = Run({"-create-manual"});
    if (!c.execStartFolder) {
      EXPECT_EQ(o.out, "Service creation was failed (" + std::to_string(EINVAL) + ").\n");
      EXPECT_EQ(o.code, 2);
      EXPECT_TRUE(o.calls.empty());
      EXPECT_FALSE(UnitInstalled());
      continue;
    }
    ASSERT_EQ(o.out, "Service is created.\n");
    const std::string unit = ReadText(dir_ / "units" / kUnitName);
    const std::string want = "ExecStart=\"" + (dir_ / c.execStartFolder / "cfgkeeper").string() + "\"\n";
    EXPECT_NE(unit.find(want), std::string::npos) << unit;
  }
}

TEST_F(ControllerTest, ManagerOrDatabaseUnavailable) {
  // The missing program gives 2 (ENOENT). The create commands word this error differently from the
  // other commands, so both forms are checked.
  config_.systemd.systemctl = (dir_ / "no-such-systemctl").string();
  EXPECT_EQ(Run({"-create-auto"}).out, "Service control manager opening was failed. (2)\n");
  EXPECT_EQ(Run({"-delete"}).out, "Service control manager cannot open (2).\n");
  const auto o = Run({"-start"});
  EXPECT_EQ(o.out, "Service control manager cannot open (2).\n");
  EXPECT_EQ(o.code, 2);

  // On a system that systemd does not manage, each command says so in its one line, and
  // systemctl is never asked (it would add its own complaints).
  config_.systemd.systemctl = (dir_ / "systemctl").string();
  config_.systemd.runningMark = dir_ / "no-systemd";
  const std::string esrch = std::to_string(ESRCH);
  for (const auto& [command, line] :
       {std::pair{"-create-auto", "Service control manager opening was failed. (" + esrch + ")\n"},
        std::pair{"-create-manual", "Service control manager opening was failed. (" + esrch + ")\n"},
        std::pair{"-delete", "Service control manager cannot open (" + esrch + ").\n"},
        std::pair{"-start", "Service control manager cannot open (" + esrch + ").\n"},
        std::pair{"-stop", "Service control manager cannot open (" + esrch + ").\n"}}) {
    SCOPED_TRACE(command);
    const auto none = Run({command});
    EXPECT_EQ(none.out, line);
    EXPECT_TRUE(none.calls.empty());
    EXPECT_NE(none.code, 0);
  }
  EXPECT_FALSE(UnitInstalled());
  // With the mark still missing, the command would end with ESRCH before it tried the lock.
  config_.systemd.runningMark = dir_ / "units";

  // A second controller holds the unit folder.
  service::SystemdManager other(config_.systemd);
  // Nothing releases this lock before the test ends. Both managers live in one process, so the
  // lock must keep them apart even there, and the second must fail at once with EWOULDBLOCK
  // instead of waiting.
  ASSERT_EQ(other.Lock(), 0);
  const auto locked = Run({"-create-manual"});
  EXPECT_EQ(locked.out, "Service database cannot lock. (" + std::to_string(EWOULDBLOCK) + ")\n");
  EXPECT_EQ(locked.code, 2);
  EXPECT_FALSE(UnitInstalled());
}

// The unit file describes the service in the language of whoever installs it: the first of
// LC_ALL, LC_MESSAGES and LANG that is set decides.
TEST(ControllerUnitText, DescriptionInTheInstallersLanguage) {
  const char* const names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // An empty optional means the variable was not set, which differs from set to an empty string.
  // The values are copied because setenv and unsetenv may invalidate what getenv returned.
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* v = std::getenv(name);
    saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  // Null means unset, "" means set but empty. LC_ALL "C" beats a Japanese LANG, so the text is
  // English. An empty LC_ALL counts as not set, so LC_MESSAGES decides in the last row, and its
  // eucJP encoding does not keep the text from being Japanese.
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* description;
  } cases[] = {
      {nullptr, nullptr, "ja_JP.UTF-8", kServiceDescriptionJapanese},
      {nullptr, nullptr, "en_US.UTF-8", kServiceDescription},
      {nullptr, nullptr, nullptr, kServiceDescription},
      {"C", nullptr, "ja_JP.UTF-8", kServiceDescription},
      {"", "ja_JP.eucJP", "en_US.UTF-8", kServiceDescriptionJapanese},
  };
  ControllerConfig config;
  config.daemonPath = "/usr/lib/cfgkeeper/cfgkeeper";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const char* values[] = {c.lcAll, c.lcMessages, c.lang};
    for (int i = 0; i < 3; ++i) {
      if (values[i])
        ::setenv(names[i], values[i], 1);
      else
        ::unsetenv(names[i]);
    }
    // The localized text is expected in a comment line of the unit file, not in its Description=
    // setting.
    EXPECT_NE(ServiceUnitText(config).find(std::string("# ") + c.description + "\n"), std::string::npos);
  }
  // The checks in the loop do not end the test when they fail, so the environment is put back for
  // later tests in this process.
  for (const auto& [name, value] : saved) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

// One trailing newline is optional. Anything but a single known word gives Unknown, so "active"
// followed by another line does not pass for active.
TEST(SystemdUnitState, ParsesIsActiveOutput) {
  using service::UnitState;
  EXPECT_EQ(service::ParseUnitState("active\n"), UnitState::Active);
  EXPECT_EQ(service::ParseUnitState("inactive\n"), UnitState::Inactive);
  EXPECT_EQ(service::ParseUnitState("failed"), UnitState::Failed);
  EXPECT_EQ(service::ParseUnitState("deactivating\n"), UnitState::Deactivating);
  EXPECT_EQ(service::ParseUnitState(""), UnitState::Unknown);
  EXPECT_EQ(service::ParseUnitState("active\nmore\n"), UnitState::Unknown);
}

}  // namespace

// The generated udev rule must grant the service's user access to the default unit ids.
TEST(Dist, UdevRuleMatchesTheDefaultUnitAndServiceUser) {
  const std::string rule = ReadText(PELMOR_UDEV_RULE);
  const std::string id = pelmor::usb::FormatUsbId(pelmor::usb::kDefaultUnitId);
  // The formatted id has four characters for the vendor, one separator and then the product, hence
  // the cuts at 0 to 4 and from 5.
  EXPECT_NE(rule.find("ATTR{idVendor}==\"" + id.substr(0, 4) + "\""), std::string::npos);
  EXPECT_NE(rule.find("ATTR{idProduct}==\"" + id.substr(5) + "\""), std::string::npos);
  EXPECT_NE(rule.find(std::string("GROUP=\"") + kServiceUser + "\""), std::string::npos);
  const std::string users = ReadText(std::filesystem::path(PELMOR_SOURCE_DIR) / "tools/cfgkeeper/dist/cfgkeeper.sysusers");
  // A "u" line makes systemd-sysusers create the user and a group of the same name, which the
  // rule's GROUP relies on. The space after the name rules out a longer name that merely starts
  // the same.
  EXPECT_NE(users.find(std::string("u ") + kServiceUser + " "), std::string::npos);
}
