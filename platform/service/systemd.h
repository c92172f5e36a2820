// System services under systemd: a unit file written to, and removed from, the unit folder, and
// the unit enabled, started, stopped and queried through systemctl.
//
// systemctl runs with an argument vector (no shell); its command and the unit folder are settings
// so that tests can put a stand-in in their place. Every operation answers 0 on success, else a
// code: systemctl's exit status, or an errno value when the step never reached systemctl.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pelmor::service {

struct SystemdConfig {
  std::string systemctl;  // absolute path of the command; empty: the system's systemctl
  std::filesystem::path unitFolder = "/etc/systemd/system";
  // A folder that is there only while systemd manages the system (as its own tools check).
  std::filesystem::path runningMark = "/run/systemd/system";
};

// The system's systemctl (/usr/bin/systemctl, else /bin/systemctl).
std::string DefaultSystemctl();

enum class UnitState { Active, Reloading, Activating, Deactivating, Inactive, Failed, Unknown };
UnitState ParseUnitState(const std::string& text);

// Whether systemd can run the program at this absolute path: it refuses executable names that
// hold control characters, quotes or backslashes.
bool ExecutablePathFitsUnit(const std::filesystem::path& path);

// What goes into a unit file.
struct UnitDescription {
  std::string description;         // Description=
  std::string comment;             // a comment line at the top; may be empty
  std::filesystem::path execStart;  // absolute, and ExecutablePathFitsUnit
  std::string user;                // User= and Group=; empty: root
  bool hardened = true;            // NoNewPrivileges, ProtectSystem=strict and friends
};
std::string UnitFileText(const UnitDescription& unit);

class SystemdManager {
 public:
  explicit SystemdManager(SystemdConfig config);
  ~SystemdManager();
  SystemdManager(const SystemdManager&) = delete;
  SystemdManager& operator=(const SystemdManager&) = delete;

  // Whether the manager can be reached: systemd manages the system (ESRCH when not), the command
  // is an executable file and the unit folder a folder.
  int Connect();
  // Takes an exclusive lock on the unit folder (against a second controller), held until Unlock
  // or destruction; EWOULDBLOCK while another holds it.
  int Lock();
  void Unlock();

  bool UnitExists(const std::string& unit) const;
  // Creates the unit file (mode 0644); EEXIST when it exists already.
  int WriteUnit(const std::string& unit, const std::string& text);
  int RemoveUnit(const std::string& unit);

  // systemctl with these arguments; *output (when given) receives its standard output.
  int Run(const std::vector<std::string>& args, std::string* output = nullptr);
  int DaemonReload() { return Run({"daemon-reload"}); }
  int Enable(const std::string& unit) { return Run({"enable", unit}); }
  int Disable(const std::string& unit) { return Run({"disable", unit}); }
  int Start(const std::string& unit) { return Run({"start", unit}); }
  int Stop(const std::string& unit) { return Run({"stop", unit}); }
  // The state `systemctl is-active` reports; *error is set when it could not be read.
  UnitState Query(const std::string& unit, int* error);

  const SystemdConfig& config() const { return config_; }

 private:
  SystemdConfig config_;
  int lockFd_ = -1;
};

}  // namespace pelmor::service
