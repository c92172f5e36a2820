// File functions over POSIX file descriptors: positioned reads and writes, sizes and times,
// mapped views, temporary files, free space, atomic replacement and path helpers.
// Paths are UTF-8. Functions answer HRESULT storage codes or Win32 error codes, as their
// callers expect, so that a full disk can be told apart from other failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <sys/types.h>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

namespace pelmor::win {

// Win32 error codes answered by the functions below.
inline constexpr DWORD kErrorSuccess = 0;
inline constexpr DWORD kErrorFileNotFound = 2;
inline constexpr DWORD kErrorPathNotFound = 3;
inline constexpr DWORD kErrorAccessDenied = 5;
inline constexpr DWORD kErrorNotEnoughMemory = 8;
inline constexpr DWORD kErrorNotSameDevice = 17;
inline constexpr DWORD kErrorWriteFault = 29;
inline constexpr DWORD kErrorReadFault = 30;
inline constexpr DWORD kErrorGenFailure = 31;
inline constexpr DWORD kErrorSharingViolation = 32;
inline constexpr DWORD kErrorFileExists = 80;
inline constexpr DWORD kErrorInvalidParameter = 87;
inline constexpr DWORD kErrorDiskFull = 112;
inline constexpr DWORD kErrorInvalidName = 123;
inline constexpr DWORD kErrorAlreadyExists = 183;

// The Win32 error code closest to an errno value.
DWORD Win32ErrorFromErrno(int error);

// ---- positioned I/O ----

// Reads up to count bytes at offset; *done gets the bytes read (fewer at the end of the file).
// S_OK, or STG_E_READFAULT when the read fails.
HRESULT ReadFileAt(int fd, std::uint64_t offset, void* buffer, std::uint32_t count, std::uint32_t* done);

// Writes count bytes at offset; *done gets the bytes written. S_OK; STG_E_MEDIUMFULL when the
// medium is full (ENOSPC, EDQUOT); STG_E_WRITEFAULT for any other failure.
HRESULT WriteFileAt(int fd, std::uint64_t offset, const void* buffer, std::uint32_t count, std::uint32_t* done);

// Test hook: called before every write of WriteFileAt with the descriptor, the offset and the
// count; a non-zero answer fails the write as if the system had set that errno. An empty
// function removes the hook.
using WriteErrorInjector = std::function<int(int fd, std::uint64_t offset, std::uint32_t count)>;
void SetWriteErrorInjector(WriteErrorInjector injector);

// Sets the file's size (cut or extended with zeros); false on failure.
bool SetFileSize(int fd, std::uint64_t size);
// The file's size; false when it cannot be read.
bool GetFileSize(int fd, std::uint64_t* size);
// Creation (birth time where the file system keeps one, else the last change), last access and
// last write times; false when they cannot be read.
bool GetFileTimes(int fd, FILETIME* created, FILETIME* accessed, FILETIME* written);

// Seconds and nanoseconds since 1970 as a FILETIME (100 ns since 1601).
FILETIME FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds);

// ---- mapped views ----

// The writable mapping of a whole file: the file is made at least `size` bytes long.
// The descriptor stays the caller's; it must be open for reading and writing.
struct FileMapping {
  int fd = -1;
  std::uint64_t size = 0;
};
// Fills *mapping; false (errno kept) when the file cannot be extended to `size`.
bool CreateFileMapping(int fd, std::uint64_t size, FileMapping* mapping);
// Maps [offset, offset + length) of the mapping for writing. The offset must be a multiple of
// the page size and the range must lie inside the mapping's size; null on failure.
void* MapViewOfFile(const FileMapping& mapping, std::uint64_t offset, std::size_t length);
// Unmaps a view made by MapViewOfFile; false on failure.
bool UnmapViewOfFile(void* view, std::size_t length);

// ---- temporary files and deletion ----

// The system temporary folder: $TMPDIR when set and a folder, else "/tmp".
std::string GetTempFolder();

// Creates a new, empty, private (mode 0600) file "<folder>/<prefix><mark>XXXXXX.tmp" whose name
// is chosen by the system at creation (never predicted first, so nobody can take it in between).
// Only the first three characters of prefix are used; <mark> is the instance's mark
// (instance_files.h), and the folder is listed under it first. *path gets the full name. With
// fdOut the file stays open (close-on-exec) and its descriptor goes there; otherwise it is closed.
// Answers 0 or a Win32 error code.
DWORD CreateTempFile(std::string_view folder, std::string_view prefix, std::string* path, int* fdOut = nullptr);

// The absolute form of a path against the current folder (no links resolved), so that a file
// can still be found after the process changes its working folder. Empty for an empty path.
std::string AbsolutePath(std::string_view path);

// Deletes a file; 0 or a Win32 error code.
DWORD DeleteFile(const char* path);

// Free space of the file system holding path, in bytes: for the calling user, total, and
// free in all. False when the file system cannot be queried.
bool GetDiskFreeSpaceEx(const char* path, std::uint64_t* freeForCaller, std::uint64_t* total,
                        std::uint64_t* totalFree);

// ---- modes of the files a user saves ----

// The mode of a new file the user saves (a log, its cache, an export, a VBUS log, a class
// setting): 0666 less the process's umask, as other programs make them. Temp and working files
// keep the 0600 they are made with until they become such a file.
mode_t NewUserFileMode();

// The mode for a file the user saves at `target` through a temp file renamed there: that of the
// regular file it replaces, else NewUserFileMode().
mode_t SavedFileMode(const char* target);

// ---- atomic replacement ----

// Moves `existing` to `target`, replacing a target that exists. On one file system a single
// rename(2) does it, so the target is at every moment either the old or the new file. Across
// file systems the source is copied into a ReplacingFile (replacing_file.h, "tmp" prefix) that
// replaces the target once complete; then the source is deleted. When any step fails the
// target keeps its old contents and no temporary file is left.
// Equal names answer 0 and touch nothing. Answers 0 or a Win32 error code.
DWORD MoveFileReplacing(const char* existing, const char* target);

// Test hook: when it answers true for (existing, target), MoveFileReplacing takes the path for
// different file systems as if rename(2) had failed with EXDEV. An empty function removes it.
using CrossDeviceInjector = std::function<bool(const char* existing, const char* target)>;
void SetCrossDeviceInjector(CrossDeviceInjector injector);

// ---- path helpers ----

// True when a file or folder exists under path.
bool PathFileExists(const char* path);
// The path with the extension of its last component (from its last '.') replaced by ext, or
// ext appended when there is none. ext includes its dot (".uvd").
std::string PathRenameExtension(std::string_view path, std::string_view ext);
// The folder part of path without the trailing separator ("/" for a file in the root, "."
// for a bare name).
std::string PathRemoveFileSpec(std::string_view path);
// path and name joined with one '/'.
std::string PathAppend(std::string_view path, std::string_view name);

}  // namespace pelmor::win
