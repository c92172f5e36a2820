/*
 * Turns the command line into one action on the service's systemd unit and reports the result as
 * lines of text and an exit code. RunServiceCommand reads the switches, then hands over to the
 * create, delete or start/stop method. Each of these makes its own SystemdManager, connects it
 * before anything else and gives up at the first step that fails, with that step's error code in
 * the message. Whether the unit exists and runs is asked of the manager each time; the controller
 * keeps only its configuration and the output stream.
 */
#include "tools/cfgkeeper/controller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <strings.h>

#include "platform/win/user_language.h"

namespace pelmor::cfgkeeper {

namespace {

enum class Action { None, CreateAuto, CreateManual, Delete, Start, Stop, Restart };

// Takes one leading dash and ignores case: "-START" gives Start, while "--start" is compared as
// "-start" and matches nothing. A null argument, a word without a dash and an unknown switch all
// give None, which RunServiceCommand treats as an error.
Action ParseSwitch(const char* arg) {
  if (!arg || arg[0] != '-') return Action::None;
  struct Entry {
    const char* name;
    Action action;
  };
  static const Entry kSwitches[] = {{"create-auto", Action::CreateAuto}, {"create-manual", Action::CreateManual},
                                    {"delete", Action::Delete},          {"start", Action::Start},
                                    {"stop", Action::Stop},              {"restart", Action::Restart}};
  for (const auto& s : kSwitches)
    if (::strcasecmp(arg + 1, s.name) == 0) return s.action;
  return Action::None;
}

// Both write bits must be clear: a root-owned file of mode 0755 passes, one of mode 0775 does not.
bool TrustedByRoot(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

}  // namespace

ControllerConfig DefaultControllerConfig() {
  ControllerConfig config;
  std::error_code ec;
  // Looking beside the running program lets an installation in another folder work without
  // settings. When the link cannot be read, the fixed path stands in and gives
  // /usr/lib/cfgkeeper/cfgkeeper.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  config.daemonPath = (ec ? std::filesystem::path("/usr/lib/cfgkeeper/cfgkeeperctl") : self).parent_path() / "cfgkeeper";
  return config;
}

int CheckServiceProgram(const std::filesystem::path& path) {
  if (!path.is_absolute() || !service::ExecutablePathFitsUnit(path)) return EINVAL;
  struct stat st;
  // lstat looks at the link itself, so a link fails the regular-file test below even when its
  // target would pass.
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EPERM;  // a symbolic link could be pointed elsewhere later
  if (!TrustedByRoot(st)) return EPERM;
  if (::stat(path.parent_path().c_str(), &st) != 0) return errno;
  if (!TrustedByRoot(st)) return EPERM;  // whoever may write the folder may replace the program
  return 0;
}

std::string ServiceUnitText(const ControllerConfig& config) {
  service::UnitDescription unit;
  unit.description = kDisplayName;
  // The description in the language of whoever installs the service.
  unit.comment = win::UserLanguageIsJapanese() ? kServiceDescriptionJapanese : kServiceDescription;
  unit.execStart = config.daemonPath;
  unit.user = config.serviceUser;
  return service::UnitFileText(unit);
}

ServiceController::ServiceController(ControllerConfig config, std::ostream& out)
    : config_(std::move(config)), out_(out) {}

void ServiceController::Line(const char* text) { out_ << text << '\n' << std::flush; }

// `format` must hold exactly one %ld, because `code` is passed on as a long, and must bring its
// own newline, unlike the text given to Line.
void ServiceController::Error(const char* format, long code) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, code);
  out_ << buf << std::flush;
}

int ServiceController::RunServiceCommand(int argc, const char* const argv[]) {
  Action action = Action::None;
  bool allRead = true;
  // Nothing runs until all arguments are read: "-stop oops" stops nothing, and "-stop -start" only
  // starts.
  for (int i = 1; i < argc; ++i) {
    const Action a = ParseSwitch(argv[i]);
    if (a == Action::None) {
      allRead = false;
      break;
    }
    action = a;  // the last switch decides
  }
  if (!allRead || action == Action::None) {
    Line("Illegal argument");
    return kExitBadArguments;
  }
  switch (action) {
    case Action::CreateAuto: return CreateConfigService(true);
    case Action::CreateManual: return CreateConfigService(false);
    case Action::Delete: return DeleteConfigService();
    case Action::Start: return StartStopConfigService(true);
    case Action::Stop: return StartStopConfigService(false);
    case Action::Restart: {
      // Stopping a stopped unit returns kExitOk, so a restart also starts a service that was not
      // running. A failed stop ends here without a start.
      const int rc = StartStopConfigService(false);
      return rc != kExitOk ? rc : StartStopConfigService(true);
    }
    case Action::None: break;
  }
  return kExitBadArguments;
}

int ServiceController::CreateConfigService(bool startNow) {
  service::SystemdManager manager(config_.systemd);
  if (int e = manager.Connect()) {
    Error("Service control manager opening was failed. (%ld)\n", e);
    return kExitFailure;
  }
  if (int e = manager.Lock()) {
    Error("Service database cannot lock. (%ld)\n", e);
    return kExitFailure;
  }
  // From here to Unlock, errors are gathered in `e` instead of returned at once, so that the lock
  // is given back on failure too.
  int e = CheckServiceProgram(config_.daemonPath);
  if (!e) e = manager.WriteUnit(kUnitName, ServiceUnitText(config_));
  if (!e) {
    e = manager.DaemonReload();
    if (!e && startNow) e = manager.Enable(kUnitName);
    if (e) {  // leave nothing half made behind
      // The results of the clean-up are dropped, so `e` keeps the error that made it necessary.
      manager.RemoveUnit(kUnitName);
      manager.DaemonReload();
    }
  }
  manager.Unlock();
  if (e) {
    Error("Service creation was failed (%ld).\n", e);
    return kExitFailure;
  }
  Line("Service is created.");
  if (startNow) {
    // A failed start gives kExitFailure but leaves the unit installed and enabled.
    if (int s = manager.Start(kUnitName)) {
      Error("Service starting was failed (%ld).\n", s);
      return kExitFailure;
    }
    Line("Service is started.");
  }
  return kExitOk;
}

int ServiceController::DeleteConfigService() {
  service::SystemdManager manager(config_.systemd);
  if (int e = manager.Connect()) {
    Error("Service control manager cannot open (%ld).\n", e);
    return kExitFailure;
  }
  if (!manager.UnitExists(kUnitName)) {
    Error("Service opening was failed (%ld).\n", ENOENT);
    return kExitFailure;
  }
  int e = 0;
  const auto state = manager.Query(kUnitName, &e);
  if (e) {
    Error("Service querying was failed (%ld).\n", e);
    return kExitFailure;
  }
  if (state == service::UnitState::Active || state == service::UnitState::Reloading) {
    if (int s = manager.Stop(kUnitName)) {
      Error("Service stopping was failed (%ld).\n", s);
      return kExitFailure;
    }
    Line("Service is stopped.");
  }
  // Each step runs only if the one before it succeeded, so `e` holds the first failure. The reload
  // comes last, to make systemd notice that the unit file is gone.
  e = manager.Disable(kUnitName);
  if (!e) e = manager.RemoveUnit(kUnitName);
  if (!e) e = manager.DaemonReload();
  if (e) {
    Error("Service deletion was failed (%ld).\n", e);
    return kExitFailure;
  }
  Line("Service is deleted.");
  return kExitOk;
}

int ServiceController::StartStopConfigService(bool start) {
  service::SystemdManager manager(config_.systemd);
  if (int e = manager.Connect()) {
    Error("Service control manager cannot open (%ld).\n", e);
    return kExitFailure;
  }
  if (!manager.UnitExists(kUnitName)) {
    Error("Service opening was failed (%ld).\n", ENOENT);
    return kExitFailure;
  }
  int e = 0;
  const auto state = manager.Query(kUnitName, &e);
  if (e) {
    Error("Service querying was failed (%ld).\n", e);
    return kExitFailure;
  }
  using service::UnitState;
  if (start) {
    // A unit already in the wanted state counts as success, which makes repeated calls harmless. A
    // Failed unit is not in this list and goes on to Start.
    if (state == UnitState::Active || state == UnitState::Activating || state == UnitState::Reloading) {
      Line("Service is already started.");
      return kExitOk;
    }
    if (int s = manager.Start(kUnitName)) {
      Error("Service starting was failed (%ld).\n", s);
      return kExitFailure;
    }
    Line("Service is started.");
    return kExitOk;
  }
  if (state == UnitState::Inactive || state == UnitState::Failed || state == UnitState::Deactivating) {
    Line("Service is already stopped.");
    return kExitOk;
  }
  if (int s = manager.Stop(kUnitName)) {
    Error("Service stopping was failed (%ld).\n", s);
    return kExitFailure;
  }
  Line("Service is stopped.");
  return kExitOk;
}

}  // namespace pelmor::cfgkeeper
