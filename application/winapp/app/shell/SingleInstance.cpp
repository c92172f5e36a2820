#include "application/winapp/app/shell/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace shell {
namespace {

constexpr int kIoTimeoutMs = 3000;

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

std::string ErrnoText() { return std::strerror(errno); }

// The address of a socket file. A path too long for the address is reached through a
// descriptor of its folder, held open while the address is in use.
class SocketAddress {
 public:
  SocketAddress() = default;
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;
  ~SocketAddress() {
    if (folderFd_ >= 0) ::close(folderFd_);
  }

  bool Make(const std::string& path, std::string* error) {
    std::memset(&addr_, 0, sizeof addr_);
    addr_.sun_family = AF_UNIX;
    const std::size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash + 1 >= path.size()) {
      SetError(error, "\"" + path + "\" is not a socket file path");
      return false;
    }
    if (path.size() < sizeof addr_.sun_path) {
      std::memcpy(addr_.sun_path, path.data(), path.size());
      return true;
    }
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    folderFd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd_ < 0) {
      SetError(error, "cannot open " + folder + ": " + ErrnoText());
      return false;
    }
    const std::string reach = "/proc/self/fd/" + std::to_string(folderFd_) + path.substr(slash);
    if (reach.size() >= sizeof addr_.sun_path) {
      SetError(error, "the socket name " + path.substr(slash + 1) + " is too long for a socket address");
      return false;
    }
    std::memcpy(addr_.sun_path, reach.data(), reach.size());
    return true;
  }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t Size() const { return sizeof addr_; }

 private:
  sockaddr_un addr_{};
  int folderFd_ = -1;
};

// Reads or writes exactly n bytes, waiting at most kIoTimeoutMs for each step.
bool Transfer(int fd, void* data, std::size_t n, bool write) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    pollfd pfd{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    const int r = ::poll(&pfd, 1, kIoTimeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const ssize_t done = write ? ::send(fd, p, n, MSG_NOSIGNAL) : ::recv(fd, p, n, 0);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

bool PeerUid(int fd, uid_t* uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  *uid = cred.uid;
  return true;
}

}  // namespace

bool PrepareRuntimeFolder(std::string* folder, std::string* error) {
  std::string base;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  struct stat runtime {};
  if (xdg && xdg[0] == '/' && ::stat(xdg, &runtime) == 0 && S_ISDIR(runtime.st_mode))
    base = std::string(xdg) + "/pelmor";
  else
    base = "/tmp/pelmor-" + std::to_string(::getuid());
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
    SetError(error, "cannot create " + base + ": " + std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (::lstat(base.c_str(), &st) != 0) {
    SetError(error, "cannot read " + base + ": " + std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    SetError(error, base + " is not a private folder of this user");
    return false;
  }
  *folder = base;
  return true;
}

std::string InstanceKey(const std::string& name, const std::string& display) {
  if (display.empty()) return name;
  std::string key = display;
  if (const std::size_t colon = key.rfind(':'); colon != std::string::npos) {
    if (const std::size_t dot = key.find('.', colon); dot != std::string::npos) key.erase(dot);
  }
  std::replace(key.begin(), key.end(), '/', '_');
  return name + "@" + key;
}

std::string InstanceSocketPath(const std::string& folder, const std::string& name) {
  if (name.size() <= kMaxSocketStem) return folder + "/" + name + ".sock";
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 0x100000001b3ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return folder + "/" + hex + ".sock";
}

InstanceLock::~InstanceLock() { Release(); }

bool InstanceLock::Acquire(const std::string& folder, const std::string& name) {
  Release();
  const std::string path = folder + "/" + name + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void InstanceLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

InstanceServer::~InstanceServer() { Stop(); }

bool InstanceServer::Start(const std::string& socketPath, Handler handler, uid_t allowedUid, std::string* error) {
  Stop();
  SocketAddress addr;
  if (!addr.Make(socketPath, error)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetError(error, "cannot make a local socket: " + ErrnoText());
    return false;
  }
  ::unlink(socketPath.c_str());  // a socket left by an instance that ended without cleaning up
  const mode_t old = ::umask(077);
  const bool bound = ::bind(fd, addr.Get(), addr.Size()) == 0;
  ::umask(old);
  if (!bound || ::listen(fd, 8) != 0) {
    SetError(error, "cannot listen on " + socketPath + ": " + ErrnoText());
    ::close(fd);
    if (bound) ::unlink(socketPath.c_str());
    return false;
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    SetError(error, "cannot make the channel's wake-up event: " + ErrnoText());
    ::close(fd);
    ::unlink(socketPath.c_str());
    return false;
  }
  path_ = socketPath;
  handler_ = std::move(handler);
  allowedUid_ = allowedUid;
  listenFd_ = fd;
  wakeFd_ = wake;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void InstanceServer::Stop() {
  if (listenFd_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
  ::close(wakeFd_);
  ::unlink(path_.c_str());
  listenFd_ = wakeFd_ = -1;
  handler_ = nullptr;
}

void InstanceServer::Run() {
  for (;;) {
    pollfd pfds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int r = ::poll(pfds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (pfds[1].revents & POLLIN)) return;
    if (!(pfds[0].revents & POLLIN)) continue;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    Serve(client);
    ::close(client);
  }
}

void InstanceServer::Serve(int client) {
  uid_t uid = 0;
  if (!PeerUid(client, &uid) || uid != allowedUid_) {
    ++refused_;
    return;
  }
  std::uint32_t header[3] = {};
  if (!Transfer(client, header, sizeof header, false) || header[0] != kHandOverMagic || header[1] > 1 ||
      header[2] > kMaxHandOverPath) {
    ++refused_;
    return;
  }
  const auto kind = static_cast<HandOverKind>(header[1]);
  std::string path(header[2], '\0');
  if (!path.empty() && !Transfer(client, path.data(), path.size(), false)) {
    ++refused_;
    return;
  }
  if (kind == HandOverKind::OpenFile &&
      (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)) {
    ++refused_;
    return;
  }
  if (kind == HandOverKind::Raise && !path.empty()) {
    ++refused_;
    return;
  }
  const std::uint32_t reply = handler_ && handler_(kind, path) ? 1 : 0;
  std::uint32_t copy = reply;
  Transfer(client, &copy, sizeof copy, true);
}

HandOverResult SendToRunningInstance(const std::string& socketPath, HandOverKind kind, const std::string& path,
                                     std::uint32_t* reply, std::string* error) {
  if (path.size() > kMaxHandOverPath) return HandOverResult::Refused;
  SocketAddress addr;
  if (!addr.Make(socketPath, error)) return HandOverResult::NoChannel;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetError(error, "cannot make a local socket: " + ErrnoText());
    return HandOverResult::NoChannel;
  }
  if (::connect(fd, addr.Get(), addr.Size()) != 0) {
    ::close(fd);
    return HandOverResult::NoInstance;
  }
  uid_t uid = 0;
  if (!PeerUid(fd, &uid) || uid != ::getuid()) {  // never talk to another user's listener
    ::close(fd);
    return HandOverResult::Refused;
  }
  std::uint32_t header[3] = {kHandOverMagic, static_cast<std::uint32_t>(kind), static_cast<std::uint32_t>(path.size())};
  std::string message(reinterpret_cast<const char*>(header), sizeof header);
  message += path;
  std::uint32_t answer = 0;
  const bool ok = Transfer(fd, message.data(), message.size(), true) && Transfer(fd, &answer, sizeof answer, false);
  ::close(fd);
  if (!ok) return HandOverResult::Refused;
  if (reply) *reply = answer;
  return HandOverResult::Delivered;
}

}  // namespace shell
