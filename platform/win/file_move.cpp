// Atomic replacement of a file, on one file system and across file systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/win/file.h"

namespace pelmor::win {
namespace {

std::mutex g_injectorLock;
CrossDeviceInjector g_crossDevice;  // guarded by g_injectorLock

bool InjectCrossDevice(const char* existing, const char* target) {
  CrossDeviceInjector f;
  {
    std::lock_guard g(g_injectorLock);
    if (!g_crossDevice) return false;
    f = g_crossDevice;
  }
  return f(existing, target);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  int Close() {
    int r = 0;
    if (fd_ >= 0) r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

// Copies the whole of `from` into `to`; 0 or a Win32 error code.
DWORD CopyContents(int from, int to) {
  constexpr std::uint32_t kChunk = 1u << 20;
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kChunk]);
  if (!buf) return kErrorNotEnoughMemory;
  std::uint64_t offset = 0;
  for (;;) {
    std::uint32_t got = 0;
    if (FAILED(ReadFileAt(from, offset, buf.get(), kChunk, &got))) return kErrorReadFault;
    if (got == 0) return kErrorSuccess;
    std::uint32_t put = 0;
    const HRESULT hr = WriteFileAt(to, offset, buf.get(), got, &put);
    if (hr == STG_E_MEDIUMFULL) return kErrorDiskFull;
    if (FAILED(hr)) return kErrorWriteFault;
    offset += got;
  }
}

// Copies existing to a new temporary file in the target's folder, flushes it and renames it
// onto the target. The target is untouched until the final rename.
DWORD CopyAcross(const char* existing, const char* target) {
  Fd src(::open(existing, O_RDONLY | O_CLOEXEC));
  if (src.Get() < 0) return Win32ErrorFromErrno(errno);
  struct stat st;
  if (::fstat(src.Get(), &st) != 0) return Win32ErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return kErrorAccessDenied;

  const std::string folder = PathRemoveFileSpec(target);
  std::string temp;
  int tempFd = -1;
  if (const DWORD e = CreateTempFile(folder, "tmp", &temp, &tempFd)) return e;
  Fd dst(tempFd);
  DWORD error = CopyContents(src.Get(), dst.Get());
  if (!error && ::fchmod(dst.Get(), st.st_mode & 07777) != 0) error = Win32ErrorFromErrno(errno);
  if (!error && ::fsync(dst.Get()) != 0) error = Win32ErrorFromErrno(errno);
  if (dst.Close() != 0 && !error) error = Win32ErrorFromErrno(errno);
  if (!error && std::rename(temp.c_str(), target) != 0) error = Win32ErrorFromErrno(errno);
  if (error) {
    ::unlink(temp.c_str());
    return error;
  }
  // Make the new directory entry durable too; a failure here does not undo the move.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() >= 0) ::fsync(dir.Get());
  ::unlink(existing);
  return kErrorSuccess;
}

}  // namespace

void SetCrossDeviceInjector(CrossDeviceInjector injector) {
  std::lock_guard g(g_injectorLock);
  g_crossDevice = std::move(injector);
}

DWORD MoveFileReplacing(const char* existing, const char* target) {
  if (!existing || !target || !*existing || !*target) return kErrorInvalidParameter;
  if (std::strcmp(existing, target) == 0) return kErrorSuccess;
  if (!InjectCrossDevice(existing, target)) {
    if (std::rename(existing, target) == 0) return kErrorSuccess;
    if (errno != EXDEV) return Win32ErrorFromErrno(errno);
  }
  return CopyAcross(existing, target);
}

}  // namespace pelmor::win
