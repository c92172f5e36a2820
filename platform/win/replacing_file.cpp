#include "platform/win/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>

#include "platform/win/file.h"
#include "platform/win/instance_files.h"

namespace pelmor::win {
namespace {

std::mutex g_hookLock;
UnnamedFileInjector g_unnamedInjector;  // guarded by g_hookLock
ReplaceObserver g_observer;             // guarded by g_hookLock

int InjectedUnnamedError(const std::string& folder) {
  UnnamedFileInjector f;
  {
    std::lock_guard g(g_hookLock);
    f = g_unnamedInjector;
  }
  return f ? f(folder) : 0;
}

void Observe(const ReplacingFile& file) {
  ReplaceObserver f;
  {
    std::lock_guard g(g_hookLock);
    f = g_observer;
  }
  if (f) f(file);
}

// The errors of a file system (or a kernel) that makes no unnamed files.
bool RefusesUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// An unnamed file in folder; -1 with errno set when there is none.
int OpenUnnamed(const std::string& folder) {
  if (const int e = InjectedUnnamedError(folder)) {
    errno = e;
    return -1;
  }
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // The file is named later through its entry under /proc; without /proc it could not be.
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (::access(self, F_OK) != 0) {
    ::close(fd);
    errno = EOPNOTSUPP;
    return -1;
  }
  return fd;
}

// Gives the unnamed file fd the name path; false with errno set when it cannot.
bool NameUnnamed(int fd, const std::string& path) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// A name for a temp file of this instance in folder, "<prefix><mark>XXXXXX.tmp", as
// CreateTempFile makes them.
std::string TempName(const std::string& folder, const std::string& prefix) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mutex lock;
  static std::mt19937_64 random{std::random_device{}()};
  std::string name = folder;
  if (name.back() != '/') name += '/';
  name += prefix;
  name += InstanceMark();
  std::lock_guard g(lock);
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name + ".tmp";
}

}  // namespace

void SetUnnamedFileInjector(UnnamedFileInjector injector) {
  std::lock_guard g(g_hookLock);
  g_unnamedInjector = std::move(injector);
}

void SetReplaceObserver(ReplaceObserver observer) {
  std::lock_guard g(g_hookLock);
  g_observer = std::move(observer);
}

ReplacingFile::~ReplacingFile() { Discard(); }

DWORD ReplacingFile::Fail(int error) {
  Discard();
  errno_ = error ? error : EIO;
  errno = errno_;
  return Win32ErrorFromErrno(errno_);
}

DWORD ReplacingFile::Open(std::string_view target, std::string_view prefix, mode_t mode) {
  Discard();
  errno_ = 0;
  target_ = std::string(target);
  folder_ = PathRemoveFileSpec(target_);
  prefix_ = std::string(prefix.substr(0, 3));
  if (target_.empty()) return Fail(EINVAL);
  int fd = OpenUnnamed(folder_);
  if (fd < 0) {
    if (!RefusesUnnamedFiles(errno)) return Fail(errno);
    std::string temp;
    errno = 0;
    if (const DWORD e = CreateTempFile(folder_, prefix_, &temp, &fd); e != 0 || fd < 0) return Fail(errno);
    temp_ = std::move(temp);
  }
  fd_ = fd;
  if (::fchmod(fd_, mode) != 0) return Fail(errno);
  return kErrorSuccess;
}

DWORD ReplacingFile::Commit() {
  if (fd_ < 0) return Fail(EBADF);
  Observe(*this);
  if (::fsync(fd_) != 0) return Fail(errno);
  if (temp_.empty()) {
    // Named as a temp file of the instance for the moment before the rename, so that a kill
    // right then leaves a file that a later start removes.
    MarkFolderForInstance(folder_);
    for (int tries = 0;; ++tries) {
      std::string name = TempName(folder_, prefix_);
      if (NameUnnamed(fd_, name)) {
        temp_ = std::move(name);
        break;
      }
      if (errno != EEXIST || tries == 100) return Fail(errno);
    }
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Fail(errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return Fail(errno);
  temp_.clear();
  // The new entry made durable; a failure here does not undo the replacement.
  const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return kErrorSuccess;
}

void ReplacingFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

DWORD WriteFileReplacing(std::string_view target, std::string_view bytes, std::string_view prefix, mode_t mode) {
  ReplacingFile file;
  if (const DWORD e = file.Open(target, prefix, mode)) return e;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(file.Fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : ENOSPC;
      file.Discard();
      errno = e;
      return Win32ErrorFromErrno(e);
    }
    done += static_cast<std::size_t>(n);
  }
  return file.Commit();
}

}  // namespace pelmor::win
