#include "platform/service/systemd.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace pelmor::service {

std::string DefaultSystemctl() {
  for (const char* p : {"/usr/bin/systemctl", "/bin/systemctl"})
    if (::access(p, X_OK) == 0) return p;
  return "/usr/bin/systemctl";
}

UnitState ParseUnitState(const std::string& text) {
  std::string s = text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  if (s == "active") return UnitState::Active;
  if (s == "reloading") return UnitState::Reloading;
  if (s == "activating") return UnitState::Activating;
  if (s == "deactivating") return UnitState::Deactivating;
  if (s == "inactive") return UnitState::Inactive;
  if (s == "failed") return UnitState::Failed;
  return UnitState::Unknown;
}

bool ExecutablePathFitsUnit(const std::filesystem::path& path) {
  for (const unsigned char c : path.string())
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '\\') return false;
  return true;
}

namespace {

// The program of an ExecStart line: quoted, so that a space stays inside the path, and with '%'
// doubled, so that systemd expands no specifier in it.
std::string ExecStartProgram(const std::filesystem::path& path) {
  std::string t = "\"";
  for (const char c : path.string()) {
    t += c;
    if (c == '%') t += '%';
  }
  return t + "\"";
}

}  // namespace

std::string UnitFileText(const UnitDescription& unit) {
  std::string t;
  if (!unit.comment.empty()) t += "# " + unit.comment + "\n";
  t += "[Unit]\n";
  t += "Description=" + unit.description + "\n";
  t += "\n[Service]\n";
  t += "Type=simple\n";
  t += "ExecStart=" + ExecStartProgram(unit.execStart) + "\n";
  if (!unit.user.empty()) {
    t += "User=" + unit.user + "\n";
    t += "Group=" + unit.user + "\n";
  }
  t += "TimeoutStopSec=10\n";
  if (unit.hardened) {
    t += "NoNewPrivileges=yes\n";
    t += "ProtectSystem=strict\n";
    t += "ProtectHome=yes\n";
    t += "PrivateTmp=yes\n";
    t += "RestrictAddressFamilies=AF_UNIX AF_NETLINK\n";
  }
  t += "\n[Install]\n";
  t += "WantedBy=multi-user.target\n";
  return t;
}

SystemdManager::SystemdManager(SystemdConfig config) : config_(std::move(config)) {
  if (config_.systemctl.empty()) config_.systemctl = DefaultSystemctl();
}

SystemdManager::~SystemdManager() { Unlock(); }

int SystemdManager::Connect() {
  struct stat st;
  if (::stat(config_.runningMark.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ESRCH;
  if (::stat(config_.systemctl.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || ::access(config_.systemctl.c_str(), X_OK) != 0) return EACCES;
  if (::stat(config_.unitFolder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return 0;
}

int SystemdManager::Lock() {
  if (lockFd_ >= 0) return 0;
  int fd = ::open(config_.unitFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    return e;
  }
  lockFd_ = fd;
  return 0;
}

void SystemdManager::Unlock() {
  if (lockFd_ >= 0) {
    ::close(lockFd_);  // releases the lock
    lockFd_ = -1;
  }
}

bool SystemdManager::UnitExists(const std::string& unit) const {
  struct stat st;
  return ::lstat((config_.unitFolder / unit).c_str(), &st) == 0;
}

int SystemdManager::WriteUnit(const std::string& unit, const std::string& text) {
  const auto path = config_.unitFolder / unit;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  ::fchmod(fd, 0644);  // whatever the umask
  std::size_t done = 0;
  int error = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (error) ::unlink(path.c_str());
  return error;
}

int SystemdManager::RemoveUnit(const std::string& unit) {
  return ::unlink((config_.unitFolder / unit).c_str()) == 0 ? 0 : errno;
}

int SystemdManager::Run(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> argvStore;
  argvStore.push_back(config_.systemctl);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  if (output && ::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, config_.systemctl.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    ::close(pipeFds[1]);
    if (rc == 0) {
      char buf[512];
      for (;;) {
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (output->size() < 65536) output->append(buf, static_cast<std::size_t>(n));
      }
    }
    ::close(pipeFds[0]);
  }
  if (rc != 0) return rc;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return errno;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

UnitState SystemdManager::Query(const std::string& unit, int* error) {
  std::string out;
  const int rc = Run({"is-active", unit}, &out);
  // is-active answers non-zero for every state but active; its output names the state.
  const UnitState state = ParseUnitState(out);
  if (error) *error = state == UnitState::Unknown ? (rc != 0 ? rc : EPROTO) : 0;
  return state;
}

}  // namespace pelmor::service
