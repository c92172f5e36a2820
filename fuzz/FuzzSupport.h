// Helpers shared by the packet-database fuzz targets and their seed writer: the start-up, the
// abort that marks a broken invariant, memory streams over input bytes, compound files in memory
// and reading a stream back whole.
#pragma once

#include <sys/mman.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "platform/com/comptr.h"
#include "platform/storage/storage.h"
#include "platform/win/report.h"

namespace fuzzsupport {

// Start-up of a target: reports go nowhere and the database classes are registered.
inline void StartUp() {
  pelmor::win::SetReporter([](pelmor::win::ReportKind, const std::string&) {});
  UsbDB::RegisterUsbDbClasses();
}

// A broken invariant: stops the run so the fuzzer keeps the input.
inline void Check(bool ok) {
  if (!ok) std::abort();
}

// A stream over the bytes (not copied); null when it cannot be made.
inline ComPtr<IStream> StreamOn(const std::uint8_t* d, std::size_t n) {
  ComPtr<IMemoryStream> s;
  if (!CreateMemoryStreamOnBytes(d, static_cast<ULONG>(n), &s)) return {};
  return ComPtr<IStream>(s.Get());
}

// A new, empty compound file that lives in memory: one of three anonymous memory files (slots
// 0 to 2), made at the first call and reached by path through their descriptors, so no input
// writes to the disk. What was made on a slot must be released before the slot is used again.
inline HRESULT CreateScratchStorage(int slot, IStorage** out) {
  static const std::array<std::string, 3> paths = [] {
    std::array<std::string, 3> made;
    for (std::string& path : made)
      if (const int fd = ::memfd_create("fuzz-storage", MFD_CLOEXEC); fd >= 0)
        path = "/proc/self/fd/" + std::to_string(fd);
    return made;
  }();
  const std::string& path = paths[static_cast<std::size_t>(slot) % paths.size()];
  if (path.empty()) return E_FAIL;
  return pelmor::storage::CreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, out);
}

// The whole stream from its start; empty when it is longer than `limit` or cannot be read.
inline std::vector<std::uint8_t> ReadAllOf(IStream* s,
                                           std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) {
  STATSTG st{};
  std::vector<std::uint8_t> bytes;
  if (FAILED(s->Stat(&st, STATFLAG_NONAME)) || st.cbSize.QuadPart > limit) return bytes;
  bytes.resize(static_cast<std::size_t>(st.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  ULONG got = 0;
  if (FAILED(s->Seek(zero, STREAM_SEEK_SET, nullptr)) ||
      (!bytes.empty() && FAILED(s->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got))))
    got = 0;
  bytes.resize(got);
  return bytes;
}

// The snapshot's saved form; saving must succeed.
inline std::vector<std::uint8_t> SavedBytes(IUsbDBSnapshot* snap,
                                            std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) {
  ComPtr<IMemoryStream> out;
  Check(CreateMemoryStream(&out));
  Check(snap->Save(out.Get()) == S_OK);
  return ReadAllOf(out.Get(), limit);
}

}  // namespace fuzzsupport
