// A file written whole before it takes the place of another: every file the program replaces
// (exports, saved logs, the cache moved across file systems, settings and history files) is
// written through it. While it is written it has no name: it is an unnamed file of the target's
// file system (O_TMPFILE), so that a process killed meanwhile leaves nothing behind, under any
// name, and the target keeps its old bytes. Only when complete is it flushed to disk, given a
// name in the target's folder and renamed over the target in one step. Where the file system
// makes no unnamed files it is written as a temp file of the instance
// ("<prefix><mark>XXXXXX.tmp", CreateTempFile) instead, which a later start removes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/com/types.h"

namespace pelmor::win {

class ReplacingFile {
 public:
  ReplacingFile() = default;
  // A file not committed is discarded.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Makes the new file in target's folder, with `mode` (0600 for private files, SavedFileMode
  // or NewUserFileMode for the user's). Only the first three characters of prefix are used,
  // for the temp file's name. A file opened before is discarded first. 0 or a Win32 error
  // code; errno and Errno() hold the cause.
  DWORD Open(std::string_view target, std::string_view prefix, mode_t mode);

  // The descriptor, open for reading and writing (close-on-exec); -1 when none is open. It stays
  // this object's: the caller never closes it.
  int Fd() const { return fd_; }
  const std::string& Target() const { return target_; }
  // True while the new file has no name in the folder.
  bool Unnamed() const { return fd_ >= 0 && temp_.empty(); }

  // Flushes the file to disk, puts it in the target's place (the target is at every moment
  // either its old file or the new one) and makes that folder entry durable. 0 or a Win32 error
  // code (errno and Errno() hold the cause); after a failure the target is as it was and the
  // new file is gone.
  DWORD Commit();

  // Closes and removes the new file; the target stays as it was.
  void Discard();

  // The errno of the last failure of Open or Commit; 0 when none failed.
  int Errno() const { return errno_; }

 private:
  DWORD Fail(int error);

  std::string target_;
  std::string folder_;
  std::string prefix_;
  std::string temp_;  // the file's name while it has one
  int fd_ = -1;
  int errno_ = 0;
};

// Writes `bytes` as the whole new contents of target, through a ReplacingFile. 0 or a Win32
// error code; errno holds the cause.
DWORD WriteFileReplacing(std::string_view target, std::string_view bytes, std::string_view prefix, mode_t mode);

// Test hook: while it answers an errno value other than 0 for a folder, the file system there
// is taken to refuse unnamed files with that error. An empty function removes it.
using UnnamedFileInjector = std::function<int(const std::string& folder)>;
void SetUnnamedFileInjector(UnnamedFileInjector injector);

// Test hook: called by Commit with the file, complete but not yet in the target's place. An
// empty function removes it.
using ReplaceObserver = std::function<void(const ReplacingFile& file)>;
void SetReplaceObserver(ReplaceObserver observer);

}  // namespace pelmor::win
