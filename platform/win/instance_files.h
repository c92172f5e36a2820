// This instance's mark on its temporary files (CreateTempFile puts it into every name, right
// after the three-letter prefix: "<prefix><mark>XXXXXX.tmp"), the removal of what ended
// instances left behind, and the space reserve of a temp folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/types.h"

namespace pelmor::win {

// ---- files of this instance ----
//
// Every temporary file carries the instance's mark: eight hexadecimal digits, random per
// process, right after the three-letter prefix. While the instance runs it holds its lock file
// "files-<mark>.lock" in the instances folder, locked (flock) for the whole life of the process; a
// killed instance's lock is released by the system. The lock file lists the folders the
// instance made marked files in, one a line. A copy of the lock file, held the same way, lies in
// the kept instances folder, which a logout or a reboot does not empty. A later instance finds
// ended instances by lock files it can lock, in either folder, and removes their marked files in
// the folders listed; a running instance's files are never touched, since its locks cannot be
// taken.

// This instance's mark.
const std::string& InstanceMark();
// The per-user folder of the lock files: $XDG_RUNTIME_DIR/pelmor, or /tmp/pelmor-<uid> without
// it; made private (0700) when missing. Empty when it cannot be made or is not the user's own.
std::string InstancesFolder();
// The per-user folder of the lock files' copies: $XDG_STATE_HOME/pelmor, or
// ~/.local/state/pelmor without it; made private (0700) when missing. Empty when it cannot be
// made or is not the user's own.
std::string KeptInstancesFolder();
// Makes sure this instance's lock is held and lists folder; 0 or a Win32 error code.
DWORD MarkFolderForInstance(std::string_view folder);
// Removes the marked files of every instance that no longer runs, in the folders its lock file
// lists, and then its lock files. Answers how many files were removed.
std::size_t RemoveFilesOfEndedInstances();
// Removes this instance's own marked files in the folders it marked, and its lock files (the
// end of the program: nothing of it is used any more). Runs by itself when the process exits.
void RemoveOwnInstanceFiles();

// ---- space reserve ----
//
// A file of reserved (allocated) space in a folder, held back for this program's own writes:
// when a write of WriteFileAt finds the medium holding the reserve full, the reserve is given
// up and the write is tried again, so that what the program is writing at the moment another
// program fills the disk still lands whole and what depends on it can be finished. From then on
// the reserve counts as spent (SpaceReserveSpent) until it is armed again.

// Allocates `bytes` of reserve in folder (a marked temporary file, "rsv" prefix); a reserve in
// another folder is given up first, a spent one in the same folder is filled again. 0 or a
// Win32 error code: kErrorDiskFull when the room is not there (nothing is then held),
// kErrorAccessDenied and others when the folder takes no files.
DWORD ArmSpaceReserve(std::string_view folder, std::uint64_t bytes);
// True when a write used the reserve since it was last armed; *folder (may be null) gets the
// reserve's folder.
bool SpaceReserveSpent(std::string* folder = nullptr);
// Gives the reserve up and removes its file.
void DropSpaceReserve();

// The absolute form of a path against the current folder (no links resolved), so that a file
// can still be found after the process changes its working folder. Empty for an empty path.
std::string AbsolutePath(std::string_view path);

// Deletes a file; 0 or a Win32 error code.
DWORD DeleteFile(const char* path);

// Free space of the file system holding path, in bytes: for the calling user, total, and
// free in all. False when the file system cannot be queried.
bool GetDiskFreeSpaceEx(const char* path, std::uint64_t* freeForCaller, std::uint64_t* total,
                        std::uint64_t* totalFree);

}  // namespace pelmor::win
