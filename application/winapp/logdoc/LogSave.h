// Writing a log file safely. A new file is written as a "kvv" temp file carrying the instance's
// mark in the target's folder (created exclusively, mode 0600), its space reserved first, synced,
// and renamed over the target only when complete: the old file is never harmed, and a save that
// fails removes its temp file. A head rewritten in place is written in one write and synced, and
// the old bytes are put back when the write comes up short. The file is locked (advisory, per
// open file) only while it is written.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/objidl.h"

namespace logfile {

// What the user is asked and shown while saving; both may be empty (no question: cancel; no
// progress: never cancelled).
struct SaveCallbacks {
  // The disk is full: true to try again (Retry), false to give up (Cancel).
  std::function<bool()> askRetryDiskFull;
  // copied of total atom bytes are written; false when the user cancelled.
  std::function<bool(std::uint64_t copied, std::uint64_t total)> progress;
};

// The system calls that write, replaceable so that tests can make the disk full at a chosen byte.
struct SaveIo {
  ssize_t (*pwrite)(int fd, const void* buffer, std::size_t count, off_t offset);
  int (*fallocate)(int fd, off_t offset, off_t length);  // posix_fallocate's contract
};
const SaveIo& DefaultSaveIo();

enum class SaveResult {
  Saved,
  Cancelled,  // the user cancelled (at the disk-full question or in the progress)
  Failed,     // nothing was changed at the target and no temp file is left; errno-like reason in `error`
};

struct SaveOutcome {
  SaveResult result = SaveResult::Failed;
  int error = 0;
};

// Bytes of the atom data copied per step.
inline constexpr std::uint32_t kCopyWindow = 8u << 20;

// Writes head + the atom stream (from its position 0, its whole size) into a new file that
// replaces `target` once complete (pelmor::win::ReplacingFile): nothing is left beside the
// target when the save fails or the program is killed.
SaveOutcome WriteLogFileReplacing(const std::vector<std::uint8_t>& head, IStream* atoms, const std::string& target,
                                  const SaveCallbacks& callbacks, const SaveIo& io = DefaultSaveIo());

// Overwrites the first head.size() bytes of the existing file at `path`. False (errno in *error)
// when the file cannot be opened, locked or written; a short write is undone.
bool RewriteHeadInPlace(const std::string& path, const std::vector<std::uint8_t>& head, int* error,
                        const SaveIo& io = DefaultSaveIo());

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path);

// `path` with its extension (after the last '.' of the last component) replaced by `ext`
// (".uvd"); appended when there is none.
std::string ReplaceExtension(const std::string& path, const std::string& ext);

}  // namespace logfile
