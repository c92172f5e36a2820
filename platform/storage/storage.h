// Compound-file storage: structured storage (IStorage / IStream / IEnumSTATSTG) kept in one
// file in the compound file binary format, so files move unchanged to and from Windows.
//
// New files are written as version 4 (4096-byte sectors); versions 3 and 4 are read.
// Only direct mode is offered: every write goes to the file at once and Commit only flushes.
// Each open file has one lock; its storages and streams may be used from different threads.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/com/hresult.h"
#include "platform/com/objidl.h"

// Creates a compound file. name is a UTF-16 path (null with STGM_DELETEONRELEASE makes a
// scratch file in the temporary folder). Without STGM_CREATE an existing file gives
// STG_E_FILEALREADYEXISTS. STGM_DELETEONRELEASE deletes the file when the last storage or
// stream of it is released. Modes: STGM_READWRITE (or STGM_WRITE) with a share mode;
// STGM_TRANSACTED, STGM_CONVERT and STGM_SIMPLE are refused with STG_E_INVALIDFLAG.
HRESULT StgCreateDocfile(const OLECHAR* name, DWORD mode, DWORD reserved, IStorage** out);

// Opens an existing compound file (read-only with STGM_READ, else read/write).
// A file that is not a valid compound file gives STG_E_FILEALREADYEXISTS (not a compound
// file at all), STG_E_INVALIDHEADER or STG_E_READFAULT (damaged); a missing file gives
// STG_E_FILENOTFOUND. priority and exclude must be null.
HRESULT StgOpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                       IStorage** out);

// S_OK when the file starts with the compound-file signature, S_FALSE when not,
// STG_E_FILENOTFOUND / STG_E_ACCESSDENIED when it cannot be read.
HRESULT StgIsStorageFile(const OLECHAR* name);

namespace pelmor::storage {

// UTF-8 path forms of the two calls above, for callers that hold narrow paths.
HRESULT CreateDocfile(const char* utf8Path, DWORD mode, IStorage** out);
HRESULT OpenDocfile(const char* utf8Path, DWORD mode, IStorage** out);

// CreateDocfile writing the given format version: 3 (512-byte sectors, the older format that
// every reader knows, streams up to 2 GB) or 4 (4096-byte sectors, the default).
HRESULT CreateDocfileVersion(const char* utf8Path, DWORD mode, int version, IStorage** out);

// Test hook: called before every write to a compound file with the file offset and byte
// count; a non-zero answer is taken as the errno of a failed write (ENOSPC gives
// STG_E_MEDIUMFULL, anything else STG_E_WRITEFAULT). An empty function removes the hook.
using WriteFaultHook = std::function<int(std::uint64_t offset, std::size_t count)>;
void SetWriteFaultHook(WriteFaultHook hook);

}  // namespace pelmor::storage
