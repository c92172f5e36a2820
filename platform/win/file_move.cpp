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
#include "platform/win/replacing_file.h"

namespace pelmor::win {
namespace {

std::mutex g_injectorLock;
CrossDeviceInjector g_crossDevice;  // guarded by g_injectorLock

// Copies the hook under the lock and calls the copy after releasing it, so a hook that itself
// calls SetCrossDeviceInjector does not deadlock on the non-recursive mutex.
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
  // Answers the result of close(2), or 0 when nothing was open. Resetting fd_ keeps the destructor
  // from closing the number again, which by then may belong to another file.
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
    // ReadFileAt fills the chunk unless the file ends, so zero bytes with success means the end: a
    // 2.5 MiB file takes reads of 1, 1, 0.5 and 0 MiB.
    if (got == 0) return kErrorSuccess;
    std::uint32_t put = 0;
    const HRESULT hr = WriteFileAt(to, offset, buf.get(), got, &put);
    if (hr == STG_E_MEDIUMFULL) return kErrorDiskFull;
    if (FAILED(hr)) return kErrorWriteFault;
    // WriteFileAt succeeds only after writing all of got, so both files advance by the same
    // amount.
    offset += got;
  }
}

// Copies existing into a new file that replaces the target once complete; the target is
// untouched until then.
DWORD CopyAcross(const char* existing, const char* target) {
  Fd src(::open(existing, O_RDONLY | O_CLOEXEC));
  if (src.Get() < 0) return Win32ErrorFromErrno(errno);
  struct stat st;
  if (::fstat(src.Get(), &st) != 0) return Win32ErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return kErrorAccessDenied;

  ReplacingFile file;
  if (const DWORD e = file.Open(target, "tmp", st.st_mode & 07777)) return e;
  if (const DWORD e = CopyContents(src.Get(), file.Fd())) return e;
  // The source is deleted only after Commit has succeeded, so a failure at any earlier step leaves
  // it in place.
  if (const DWORD e = file.Commit()) return e;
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
  // Equal names must stop here: CopyAcross ends by unlinking existing, which would then be the
  // target itself.
  if (std::strcmp(existing, target) == 0) return kErrorSuccess;
  if (!InjectCrossDevice(existing, target)) {
    if (std::rename(existing, target) == 0) return kErrorSuccess;
    if (errno != EXDEV) return Win32ErrorFromErrno(errno);
  }
  return CopyAcross(existing, target);
}

}  // namespace pelmor::win
