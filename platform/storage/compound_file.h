// The compound-file engine behind the storage objects: header, sector allocation table (FAT),
// its index (DIFAT), the mini stream with its own table, and the directory.
//
// On-disk layout (little-endian throughout):
//   header      first sector (512 bytes used; a version-4 file reserves 4096)
//   sector n    at file offset (n + 1) * sector size; 512 bytes (version 3) or 4096 (version 4)
//   FAT         one u32 per sector: next sector of its chain, ENDOFCHAIN, FREESECT, FATSECT,
//               DIFSECT; FAT sectors are listed in the header (first 109) and in DIFAT sectors
//   directory   chain of 128-byte entries; entry 0 is the root; each storage's children form
//               a binary search tree (red-black) ordered by name length, then upper-cased name
//   mini stream streams below 4096 bytes live in 64-byte mini sectors inside the root entry's
//               stream, chained by the mini FAT
//
// Everything is kept in memory while a file is open: the FAT, the mini FAT, the directory and,
// for every stream, its sector chain, so reading, seeking and appending never walk a chain.
// Metadata changes are written back by Flush (Commit, last release).
//
// All members need the caller to hold Lock(), except Create and Open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/objidl.h"
#include "platform/win/sync.h"

namespace pelmor::storage::detail {

inline constexpr std::uint32_t kMaxRegSect = 0xFFFFFFFAu;
inline constexpr std::uint32_t kDifSect = 0xFFFFFFFCu;
inline constexpr std::uint32_t kFatSect = 0xFFFFFFFDu;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
inline constexpr std::uint32_t kFreeSect = 0xFFFFFFFFu;
inline constexpr std::uint32_t kNoStream = 0xFFFFFFFFu;
inline constexpr std::uint32_t kMiniCutoff = 4096;
inline constexpr std::uint32_t kMiniSectorSize = 64;
inline constexpr std::size_t kMaxNameChars = 31;

enum : std::uint8_t { kTypeEmpty = 0, kTypeStorage = 1, kTypeStream = 2, kTypeRoot = 5 };

struct DirEntry {
  // Stored fields.
  std::u16string name;
  std::uint8_t type = kTypeEmpty;
  std::uint8_t color = 1;  // 0 red, 1 black
  std::uint32_t left = kNoStream;
  std::uint32_t right = kNoStream;
  std::uint32_t child = kNoStream;
  CLSID clsid{};
  std::uint32_t stateBits = 0;
  std::uint64_t ctime = 0;
  std::uint64_t mtime = 0;
  std::uint32_t start = kEndOfChain;
  std::uint64_t size = 0;

  // Kept while the file is open.
  std::uint32_t parent = kNoStream;
  std::vector<std::uint32_t> kids;   // storages: children, sorted by CompareNames
  std::vector<std::uint32_t> chain;  // streams and root: sectors (mini sectors for small streams)
  std::uint32_t openCount = 0;       // open storage / stream objects on this entry
  std::uint32_t generation = 0;      // raised when the entry is destroyed: old handles are reverted
};

// Order of names within a storage: shorter first, then by upper-cased UTF-16 unit.
int CompareNames(std::u16string_view a, std::u16string_view b);

// True for a name a storage element may have (1..31 units, none of / \ : !).
bool IsValidElementName(std::u16string_view name);

std::uint64_t CurrentFileTime();

class CompoundFile {
 public:
  struct Options {
    int version = 4;  // 3 (512-byte sectors) or 4 (4096-byte sectors), for new files
  };

  // Creates a new compound file at path; an existing file is replaced unless failIfExists.
  static HRESULT Create(const std::string& path, DWORD mode, bool failIfExists, bool deleteOnRelease,
                        const Options& options, std::shared_ptr<CompoundFile>* out);
  // Opens and checks an existing file; a damaged file is refused.
  static HRESULT Open(const std::string& path, DWORD mode, std::shared_ptr<CompoundFile>* out);

  ~CompoundFile();
  CompoundFile(const CompoundFile&) = delete;
  CompoundFile& operator=(const CompoundFile&) = delete;

  win::CriticalSection& Lock() { return lock_; }
  bool ReadOnly() const { return readOnly_; }
  DWORD Mode() const { return mode_; }
  const std::string& Path() const { return path_; }
  int Version() const { return version_; }

  DirEntry& Entry(std::uint32_t index) { return entries_[index]; }
  std::uint32_t EntryCount() const { return static_cast<std::uint32_t>(entries_.size()); }
  void TouchEntry(std::uint32_t index);

  // Children of a storage.
  std::uint32_t Find(std::uint32_t storage, std::u16string_view name) const;  // kNoStream if absent
  HRESULT AddEntry(std::uint32_t storage, std::u16string_view name, std::uint8_t type, std::uint32_t* out);
  HRESULT DestroyEntry(std::uint32_t storage, std::uint32_t entry);
  HRESULT RenameEntry(std::uint32_t storage, std::uint32_t entry, std::u16string_view newName);

  // Stream data. Reads past the end give fewer bytes.
  HRESULT ReadStream(std::uint32_t entry, std::uint64_t offset, void* buffer, std::size_t count, std::size_t* done);
  HRESULT WriteStream(std::uint32_t entry, std::uint64_t offset, const void* buffer, std::size_t count);
  HRESULT SetStreamSize(std::uint32_t entry, std::uint64_t size);

  // Writes changed metadata (directory, tables, header) to the file.
  HRESULT Flush();

 private:
  CompoundFile() = default;

  // Raw file access.
  HRESULT ReadAt(std::uint64_t offset, void* buffer, std::size_t count);
  HRESULT WriteAt(std::uint64_t offset, const void* buffer, std::size_t count);
  std::uint64_t SectorOffset(std::uint32_t sector) const { return (std::uint64_t(sector) + 1) * sectorSize_; }

  HRESULT Load();
  HRESULT WalkChain(std::uint32_t start, std::uint64_t needUnits, bool mini, std::vector<std::uint32_t>* chain);
  HRESULT InitNew();

  // Tables.
  void SetFat(std::uint32_t index, std::uint32_t value);
  void SetMiniFat(std::uint32_t index, std::uint32_t value);
  HRESULT AllocSector(std::uint32_t* out);
  HRESULT AllocMiniSector(std::uint32_t* out);
  HRESULT AppendSectors(std::vector<std::uint32_t>& chain, std::uint32_t* start, std::size_t count,
                        bool mini);
  void TruncateChain(std::vector<std::uint32_t>& chain, std::uint32_t* start, std::size_t keep, bool mini);

  // Stream data on sector chains.
  bool IsMini(std::uint32_t entry, std::uint64_t size) const { return entry != 0 && size < kMiniCutoff; }
  HRESULT ChainIo(const std::vector<std::uint32_t>& chain, bool mini, std::uint64_t offset, std::uint8_t* data,
                  std::size_t count, bool write);
  HRESULT ZeroRange(const std::vector<std::uint32_t>& chain, bool mini, std::uint64_t from, std::uint64_t to);
  HRESULT Resize(std::uint32_t entry, std::uint64_t size, std::uint64_t zeroEnd);

  // Directory.
  void RebuildTree(std::uint32_t storage);
  void MarkDirDirty(std::uint32_t index);
  void SerializeEntry(std::uint32_t index, std::uint8_t* out) const;
  void BuildHeader(std::uint8_t* out) const;

  win::CriticalSection lock_;
  int fd_ = -1;
  std::string path_;
  DWORD mode_ = 0;
  bool readOnly_ = true;
  bool deleteOnRelease_ = false;
  bool ready_ = false;  // loaded or initialised: metadata may be written back

  int version_ = 4;
  std::uint32_t sectorSize_ = 4096;
  std::uint64_t fileSectors_ = 0;   // sectors present in the file when it was opened
  std::uint64_t physicalEnd_ = 0;   // bytes known to exist in the file
  std::uint32_t highWater_ = 0;     // one past the highest sector ever used

  std::vector<std::uint32_t> fat_;
  std::vector<bool> fatDirty_;           // per FAT sector
  std::vector<std::uint32_t> difat_;     // FAT sector locations
  std::vector<std::uint32_t> difatSectors_;
  std::uint32_t freeHint_ = 0;

  std::vector<std::uint32_t> miniFat_;
  std::vector<bool> miniFatDirty_;
  std::vector<std::uint32_t> miniFatChain_;
  std::uint32_t miniCount_ = 0;  // mini sectors in the mini stream
  std::uint32_t miniFreeHint_ = 0;

  std::vector<DirEntry> entries_;
  std::vector<bool> dirDirty_;  // per directory sector
  std::vector<std::uint32_t> dirChain_;
  std::uint32_t dirFreeHint_ = 1;

  bool headerDirty_ = false;
  bool difatDirty_ = false;
};

}  // namespace pelmor::storage::detail
