#include "application/winapp/logdoc/LogSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "application/winapp/foundation/streams/StreamBase.h"
#include "platform/win/file.h"
#include "platform/win/instance_files.h"
#include "platform/win/replacing_file.h"

namespace logfile {
namespace {

ssize_t SystemPwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  return ::pwrite(fd, buffer, count, offset);
}
int SystemFallocate(int fd, off_t offset, off_t length) { return ::posix_fallocate(fd, offset, length); }

// Writes all bytes or fails with errno (ENOSPC for a short write that made no progress).
bool WriteAll(const SaveIo& io, int fd, const std::uint8_t* p, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = io.pwrite(fd, p, n, at);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
    at += w;
  }
  return true;
}

// An advisory write lock on the whole file, held by this open file description.
bool LockForWriting(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Writes all bytes; a full disk asks whether to try again. 0, or the errno of the failure
// (ECANCELED when the user gave up at the question).
int WriteAskingOnFullDisk(const SaveIo& io, const SaveCallbacks& callbacks, int fd, const std::uint8_t* p,
                          std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = io.pwrite(fd, p, n, at);
    if (w > 0) {
      p += w;
      n -= static_cast<std::size_t>(w);
      at += w;
      continue;
    }
    const int e = w < 0 ? errno : ENOSPC;
    if (e == EINTR) continue;
    if (e != ENOSPC && e != EDQUOT) return e;
    if (!callbacks.askRetryDiskFull || !callbacks.askRetryDiskFull()) return ECANCELED;
  }
  return 0;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

const SaveIo& DefaultSaveIo() {
  static const SaveIo io{&SystemPwrite, &SystemFallocate};
  return io;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ReplaceExtension(const std::string& path, const std::string& ext) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) return path.substr(0, dot) + ext;
  return path + ext;
}

SaveOutcome WriteLogFileReplacing(const std::vector<std::uint8_t>& head, IStream* atoms, const std::string& target,
                                  const SaveCallbacks& callbacks, const SaveIo& io) {
  SaveOutcome out;
  std::uint64_t size = 0;
  if (!atoms || head.empty() || GetStreamSize(atoms, &size) != S_OK) {
    out.error = EINVAL;
    return out;
  }
  // What killed instances left behind (here too, when one was killed while saving) goes first.
  // The new log has no name until it is complete (a killed save leaves nothing), and then
  // replaces the target in one step.
  pelmor::win::RemoveFilesOfEndedInstances();
  // A replaced file keeps its permissions; a new one gets those of a new file of the user's.
  pelmor::win::ReplacingFile file;
  if (file.Open(target, "kvv", pelmor::win::SavedFileMode(target.c_str())) != 0) {
    out.error = file.Errno();
    return out;
  }
  auto fail = [&](SaveResult r, int error) {
    file.Discard();
    out.result = r;
    out.error = error;
    return out;
  };
  if (!LockForWriting(file.Fd())) return fail(SaveResult::Failed, errno);

  // Space first: a full disk is found before any data is written.
  const std::uint64_t total = head.size() + size;
  for (;;) {
    const int rc = io.fallocate(file.Fd(), 0, static_cast<off_t>(total));
    if (rc == 0) break;
    if (rc == EOPNOTSUPP || rc == EINVAL) break;  // no reservation here: writes report a full disk
    if (rc != ENOSPC && rc != EDQUOT) return fail(SaveResult::Failed, rc);
    if (!callbacks.askRetryDiskFull || !callbacks.askRetryDiskFull()) return fail(SaveResult::Cancelled, ENOSPC);
  }
  auto failWrite = [&](int e) { return fail(e == ECANCELED ? SaveResult::Cancelled : SaveResult::Failed, e); };
  if (int e = WriteAskingOnFullDisk(io, callbacks, file.Fd(), head.data(), head.size(), 0)) return failWrite(e);

  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kCopyWindow]);
  if (!buffer) return fail(SaveResult::Failed, ENOMEM);
  if (atoms->Seek(StreamOffset(0), STREAM_SEEK_SET, nullptr) != S_OK) return fail(SaveResult::Failed, EIO);
  std::uint64_t copied = 0;
  if (callbacks.progress && !callbacks.progress(0, size)) return fail(SaveResult::Cancelled, 0);
  while (copied < size) {
    const ULONG n = static_cast<ULONG>(std::min<std::uint64_t>(kCopyWindow, size - copied));
    ULONG got = 0;
    while (got < n) {
      ULONG r = 0;
      if (FAILED(atoms->Read(buffer.get() + got, n - got, &r)) || r == 0) return fail(SaveResult::Failed, EIO);
      got += r;
    }
    if (int e = WriteAskingOnFullDisk(io, callbacks, file.Fd(), buffer.get(), n, static_cast<off_t>(head.size() + copied)))
      return failWrite(e);
    copied += n;
    if (callbacks.progress && !callbacks.progress(copied, size)) return fail(SaveResult::Cancelled, 0);
  }
  if (file.Commit() != 0) return fail(SaveResult::Failed, file.Errno());
  out.result = SaveResult::Saved;
  return out;
}

bool RewriteHeadInPlace(const std::string& path, const std::vector<std::uint8_t>& head, int* error,
                        const SaveIo& io) {
  auto failed = [&](int e) {
    if (error) *error = e;
    return false;
  };
  Fd file;
  file.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (file.fd < 0) return failed(errno);
  if (!LockForWriting(file.fd)) return failed(errno);
  std::vector<std::uint8_t> old(head.size());
  if (::pread(file.fd, old.data(), old.size(), 0) != static_cast<ssize_t>(old.size())) return failed(EIO);
  const ssize_t w = io.pwrite(file.fd, head.data(), head.size(), 0);
  if (w != static_cast<ssize_t>(head.size())) {
    const int e = w < 0 ? errno : ENOSPC;
    if (w > 0) WriteAll(DefaultSaveIo(), file.fd, old.data(), static_cast<std::size_t>(w), 0);  // put the old head back
    return failed(e);
  }
  if (::fsync(file.fd) != 0) return failed(errno);
  return true;
}

}  // namespace logfile
