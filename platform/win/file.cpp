#include "platform/win/file.h"

#include "platform/win/instance_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace pelmor::win {
namespace {

std::mutex g_hookLock;
WriteErrorInjector g_writeInjector;  // guarded by g_hookLock

int InjectedWriteError(int fd, std::uint64_t offset, std::uint32_t count) {
  WriteErrorInjector f;
  {
    std::lock_guard g(g_hookLock);
    if (!g_writeInjector) return 0;
    f = g_writeInjector;
  }
  return f(fd, offset, count);
}

// The space reserve: one per process.
struct SpaceReserve {
  std::mutex lock;
  int fd = -1;          // guarded by lock
  dev_t device = 0;     // guarded by lock
  std::string path;     // guarded by lock
  std::string folder;   // guarded by lock
  std::atomic<bool> spent{false};
};

SpaceReserve& Reserve() {
  static SpaceReserve* const reserve = new SpaceReserve;  // lives to the end of the process
  return *reserve;
}

// Under the reserve's lock.
void CloseReserve(SpaceReserve& r) {
  if (r.fd < 0) return;
  ::close(r.fd);
  ::unlink(r.path.c_str());
  r.fd = -1;
  r.path.clear();
  r.folder.clear();
}

// A write into fd found its medium full: when the reserve lies on the same file system and is
// not spent yet, its room goes back to the file system and the write may be tried again.
bool UseSpaceReserve(int fd) {
  SpaceReserve& r = Reserve();
  if (r.spent.load()) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  std::lock_guard g(r.lock);
  if (r.fd < 0 || r.spent.load() || st.st_dev != r.device) return false;
  if (!SetFileSize(r.fd, 0)) return false;
  r.spent.store(true);
  return true;
}

}  // namespace

DWORD Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kErrorAccessDenied;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EXDEV:
      return kErrorNotSameDevice;
    case EEXIST:
      return kErrorFileExists;
    case EINVAL:
      return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case ENAMETOOLONG:
      return kErrorInvalidName;
    case EWOULDBLOCK:
      return kErrorSharingViolation;
    case EIO:
      return kErrorWriteFault;
    default:
      return kErrorGenFailure;
  }
}

HRESULT ReadFileAt(int fd, std::uint64_t offset, void* buffer, std::uint32_t count, std::uint32_t* done) {
  std::uint32_t total = 0;
  HRESULT hr = S_OK;
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
    hr = STG_E_READFAULT;
  } else {
    auto* p = static_cast<char*>(buffer);
    while (total < count) {
      const ssize_t n = ::pread(fd, p + total, count - total, static_cast<off_t>(offset + total));
      if (n < 0) {
        if (errno == EINTR) continue;
        hr = STG_E_READFAULT;
        break;
      }
      if (n == 0) break;  // end of file
      total += static_cast<std::uint32_t>(n);
    }
  }
  if (done) *done = total;
  return hr;
}

HRESULT WriteFileAt(int fd, std::uint64_t offset, const void* buffer, std::uint32_t count, std::uint32_t* done) {
  std::uint32_t total = 0;
  HRESULT hr = S_OK;
  auto* p = static_cast<const char*>(buffer);
  int error = 0;
  bool usedReserve = false;
  if (offset > static_cast<std::uint64_t>(INT64_MAX) - count) {
    error = EFBIG;
  } else {
    while (total < count) {
      if (const int injected = InjectedWriteError(fd, offset + total, count - total)) {
        error = injected;
        break;
      }
      const ssize_t n = ::pwrite(fd, p + total, count - total, static_cast<off_t>(offset + total));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n == 0 ? ENOSPC : errno;  // nothing taken: no room left
        // A full medium gives the reserve's room back once, and the rest is tried again.
        if ((error == ENOSPC || error == EDQUOT) && !usedReserve && UseSpaceReserve(fd)) {
          usedReserve = true;
          error = 0;
          continue;
        }
        break;
      }
      total += static_cast<std::uint32_t>(n);
    }
  }
  if (error) hr = (error == ENOSPC || error == EDQUOT) ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
  if (done) *done = total;
  return hr;
}

void SetWriteErrorInjector(WriteErrorInjector injector) {
  std::lock_guard g(g_hookLock);
  g_writeInjector = std::move(injector);
}

bool SetFileSize(int fd, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(INT64_MAX)) return false;
  while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool GetFileSize(int fd, std::uint64_t* size) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

FILETIME FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds) {
  constexpr std::int64_t kEpochDifference = 11644473600;  // seconds from 1601 to 1970
  const std::int64_t ticks = (seconds + kEpochDifference) * 10000000 + nanoseconds / 100;
  const auto u = static_cast<std::uint64_t>(ticks < 0 ? 0 : ticks);
  return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

bool GetFileTimes(int fd, FILETIME* created, FILETIME* accessed, FILETIME* written) {
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  const auto conv = [](const struct statx_timestamp& t) { return FileTimeFromUnix(t.tv_sec, t.tv_nsec); };
  if (created) *created = conv((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime);
  if (accessed) *accessed = conv(sx.stx_atime);
  if (written) *written = conv(sx.stx_mtime);
  return true;
}

bool CreateFileMapping(int fd, std::uint64_t size, FileMapping* mapping) {
  std::uint64_t current = 0;
  if (!GetFileSize(fd, &current)) return false;
  if (current < size && !SetFileSize(fd, size)) return false;
  mapping->fd = fd;
  mapping->size = size;
  return true;
}

void* MapViewOfFile(const FileMapping& mapping, std::uint64_t offset, std::size_t length) {
  static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  if (mapping.fd < 0 || length == 0 || offset % page != 0 || offset > mapping.size ||
      length > mapping.size - offset)
    return nullptr;
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, mapping.fd, static_cast<off_t>(offset));
  return p == MAP_FAILED ? nullptr : p;
}

bool UnmapViewOfFile(void* view, std::size_t length) { return view && ::munmap(view, length) == 0; }

std::string GetTempFolder() {
  if (const char* dir = std::getenv("TMPDIR"); dir && *dir) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return dir;
  }
  return "/tmp";
}

DWORD CreateTempFile(std::string_view folder, std::string_view prefix, std::string* path, int* fdOut) {
  const std::string_view where = folder.empty() ? std::string_view(".") : folder;
  // Listed before the file exists, so that no kill leaves it unlisted; a folder that cannot be
  // listed still takes the file (it is then only removed by its maker).
  MarkFolderForInstance(where);
  std::string name(where);
  if (name.back() != '/') name += '/';
  name += prefix.substr(0, 3);
  name += InstanceMark();
  name += "XXXXXX.tmp";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  // mkostemps opens with O_CREAT | O_EXCL and mode 0600: the name belongs to us once it exists.
  const int fd = ::mkostemps(buf.data(), 4, O_CLOEXEC);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  if (path) path->assign(buf.data());
  if (fdOut)
    *fdOut = fd;
  else
    ::close(fd);
  return kErrorSuccess;
}

std::string AbsolutePath(std::string_view path) {
  if (path.empty()) return {};
  std::error_code ec;
  auto abs = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return std::string(path);
  return abs.lexically_normal().string();
}

DWORD DeleteFile(const char* path) {
  if (!path || !*path) return kErrorInvalidParameter;
  return ::unlink(path) == 0 ? kErrorSuccess : Win32ErrorFromErrno(errno);
}

bool GetDiskFreeSpaceEx(const char* path, std::uint64_t* freeForCaller, std::uint64_t* total,
                        std::uint64_t* totalFree) {
  struct statvfs vfs;
  if (!path || ::statvfs(path, &vfs) != 0) return false;
  const std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  if (freeForCaller) *freeForCaller = static_cast<std::uint64_t>(vfs.f_bavail) * unit;
  if (total) *total = static_cast<std::uint64_t>(vfs.f_blocks) * unit;
  if (totalFree) *totalFree = static_cast<std::uint64_t>(vfs.f_bfree) * unit;
  return true;
}

// ---- space reserve ----

DWORD ArmSpaceReserve(std::string_view folder, std::uint64_t bytes) {
  SpaceReserve& r = Reserve();
  std::string where = AbsolutePath(folder.empty() ? std::string_view(".") : folder);
  while (where.size() > 1 && where.back() == '/') where.pop_back();
  std::lock_guard g(r.lock);
  if (r.fd >= 0 && r.folder != where) CloseReserve(r);
  if (r.fd >= 0) {
    // A reserve whose file was removed (its folder deleted or emptied) holds room nowhere the
    // program writes: it is let go without touching whatever now has its name, and the folder is
    // tried anew.
    struct stat held, named;
    if (::fstat(r.fd, &held) != 0 || ::stat(r.path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev) {
      ::close(r.fd);
      r.fd = -1;
      r.path.clear();
      r.folder.clear();
    }
  }
  if (r.fd < 0) {
    std::string path;
    int fd = -1;
    if (const DWORD e = CreateTempFile(where, "rsv", &path, &fd)) return e;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const DWORD e = Win32ErrorFromErrno(errno);
      ::close(fd);
      ::unlink(path.c_str());
      return e;
    }
    r.fd = fd;
    r.device = st.st_dev;
    r.path = std::move(path);
    r.folder = where;
  }
  if (bytes > static_cast<std::uint64_t>(INT64_MAX)) return kErrorInvalidParameter;
  int rc;
  while ((rc = ::posix_fallocate(r.fd, 0, static_cast<off_t>(bytes))) == EINTR) {
  }
  if (rc != 0) {
    // What part of the room was taken is given back: a reserve is all or nothing.
    SetFileSize(r.fd, 0);
    r.spent.store(true);
    return Win32ErrorFromErrno(rc);
  }
  r.spent.store(false);
  return kErrorSuccess;
}

bool SpaceReserveSpent(std::string* folder) {
  SpaceReserve& r = Reserve();
  if (!r.spent.load()) return false;
  std::lock_guard g(r.lock);
  if (r.fd < 0 || !r.spent.load()) return false;
  if (folder) *folder = r.folder;
  return true;
}

void DropSpaceReserve() {
  SpaceReserve& r = Reserve();
  std::lock_guard g(r.lock);
  CloseReserve(r);
  r.spent.store(false);
}

mode_t NewUserFileMode() {
  // The umask is read from the process status: setting it to read it back would race with
  // files other threads create meanwhile.
  mode_t mask = 022;
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[128];
    unsigned value = 0;
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value & 0777);
        break;
      }
    std::fclose(status);
  }
  return 0666 & ~mask;
}

mode_t SavedFileMode(const char* target) {
  struct stat old {};
  if (target && ::stat(target, &old) == 0 && S_ISREG(old.st_mode)) return old.st_mode & 07777;
  return NewUserFileMode();
}

}  // namespace pelmor::win
