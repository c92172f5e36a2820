// Compound files, sub-storages and streams opened and created with the same modes everywhere,
// and the file-name functions used when a file is saved under its final name.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/objidl.h"
#include "platform/win/file.h"

// Modes of the compound files and their elements.
inline constexpr DWORD kStorageOpenMode = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;                 // 0x12
inline constexpr DWORD kStorageCreateMode = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;  // 0x1012

// Opens a compound file (UTF-16 name).
HRESULT OpenStorageFile(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                        IStorage** out);
// Creates a compound file (UTF-16 name).
HRESULT CreateStorageFile(const OLECHAR* name, DWORD mode, DWORD reserved, IStorage** out);
// Creates (mode 0x1012) or opens (mode 0x12) the sub-storage `name` of parent.
HRESULT CreateOrOpenSubStorage(IStorage* parent, const OLECHAR* name, IStorage** out, bool create);
// Creates (mode 0x1012) or opens (mode 0x12) the stream `name` of parent.
HRESULT CreateOrOpenStream(IStorage* parent, const OLECHAR* name, IStream** out, bool create);

// Moves a file onto a name that may exist, atomically; 0 or a Win32 error code.
using pelmor::win::MoveFileReplacing;

// The path with its extension replaced by ext (with its dot), or ext appended.
inline std::string RenameExtension(std::string_view path, std::string_view ext) {
  return pelmor::win::PathRenameExtension(path, ext);
}
// True when something exists under path.
inline bool PathExists(const char* path) { return pelmor::win::PathFileExists(path); }
