// The console controller of the unit configuration service: installs, removes, starts and stops
// it under systemd. One switch names the action, each step writes one line, and the exit code
// tells the result: 0 success, 1 bad arguments, 2 failure.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "platform/service/systemd.h"

namespace pelmor::cfgkeeper {

inline constexpr const char* kUnitName = "cfgkeeper.service";
inline constexpr const char* kDisplayName = "Delmora Configuration manager";
inline constexpr const char* kServiceDescription =
    "This service manages the configuration state of the Delmora QV-318T2 analyzer unit.";
inline constexpr const char* kServiceDescriptionJapanese =
    "このサービスはDelmora QV-318T2アナライザーユニットの構成状態を管理します。";
// The system user the service runs as (created by the package, see dist/).
inline constexpr const char* kServiceUser = "cfgkeeper";

inline constexpr int kExitOk = 0;
inline constexpr int kExitBadArguments = 1;
inline constexpr int kExitFailure = 2;

struct ControllerConfig {
  service::SystemdConfig systemd;
  std::filesystem::path daemonPath;  // the service program; absolute
  std::string serviceUser = kServiceUser;
};

// The service program beside the running controller, the system's systemctl and unit folder.
ControllerConfig DefaultControllerConfig();

// 0 when `path` is an absolute path that a unit file can name, to a regular file that only root
// can change (file and folder owned by root and not writable by group or others); else an errno
// value (EINVAL for a path no unit can run, EPERM for a wrong owner or mode).
int CheckServiceProgram(const std::filesystem::path& path);

std::string ServiceUnitText(const ControllerConfig& config);

class ServiceController {
 public:
  ServiceController(ControllerConfig config, std::ostream& out);

  int RunServiceCommand(int argc, const char* const argv[]);
  int CreateConfigService(bool startNow);
  int DeleteConfigService();
  int StartStopConfigService(bool start);

 private:
  void Line(const char* text);
  void Error(const char* format, long code);

  ControllerConfig config_;
  std::ostream& out_;
};

}  // namespace pelmor::cfgkeeper
