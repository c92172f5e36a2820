#include "platform/storage/compound_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/storage/storage.h"
#include "platform/win/file.h"

namespace pelmor::storage {

namespace {
std::mutex g_hookMutex;
WriteFaultHook g_writeHook;
}  // namespace

void SetWriteFaultHook(WriteFaultHook hook) {
  std::lock_guard g(g_hookMutex);
  g_writeHook = std::move(hook);
}

namespace detail {

namespace {

constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::size_t kHeaderFields = 512;
constexpr std::size_t kHeaderDifat = 109;
constexpr std::uint32_t kDirEntrySize = 128;

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint64_t Get64(const std::uint8_t* p) { return std::uint64_t(Get32(p)) | (std::uint64_t(Get32(p + 4)) << 32); }
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  Put32(p, static_cast<std::uint32_t>(v));
  Put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

void GetGuid(const std::uint8_t* p, GUID* g) {
  g->Data1 = Get32(p);
  g->Data2 = Get16(p + 4);
  g->Data3 = Get16(p + 6);
  std::memcpy(g->Data4, p + 8, 8);
}
void PutGuid(std::uint8_t* p, const GUID& g) {
  Put32(p, g.Data1);
  Put16(p + 4, g.Data2);
  Put16(p + 6, g.Data3);
  std::memcpy(p + 8, g.Data4, 8);
}

char16_t UpperUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  return c;
}

HRESULT OpenError(int err) {
  switch (err) {
    case ENOENT: return STG_E_FILENOTFOUND;
    case ENOTDIR: return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS: return STG_E_ACCESSDENIED;
    case EMFILE:
    case ENFILE: return STG_E_TOOMANYOPENFILES;
    case ENOMEM: return STG_E_INSUFFICIENTMEMORY;
    case EEXIST: return STG_E_FILEALREADYEXISTS;
    default: return STG_E_ACCESSDENIED;
  }
}

// Takes the advisory lock that matches the share mode of an open.
HRESULT LockForShare(int fd, DWORD mode) {
  const DWORD share = mode & 0x70;
  int op = 0;
  if (share == STGM_SHARE_EXCLUSIVE || share == STGM_SHARE_DENY_READ)
    op = LOCK_EX;
  else if (share == STGM_SHARE_DENY_WRITE)
    op = LOCK_SH;
  if (op == 0) return S_OK;
  while (flock(fd, op | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return STG_E_SHAREVIOLATION;
    // File systems without advisory locks: open unshared-checked rather than not at all.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return S_OK;
    return STG_E_LOCKVIOLATION;
  }
  return S_OK;
}

const std::uint8_t kZeros[65536] = {};

}  // namespace

int CompareNames(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char16_t x = UpperUnit(a[i]);
    const char16_t y = UpperUnit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool IsValidElementName(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxNameChars) return false;
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || c == 0) return false;
  return true;
}

std::uint64_t CurrentFileTime() {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<std::uint64_t>(ns / 100) + 116444736000000000ull;
}

// ---------------------------------------------------------------------------------------------
// Opening and creating

HRESULT CompoundFile::Create(const std::string& path, DWORD mode, bool failIfExists, bool deleteOnRelease,
                             const Options& options, std::shared_ptr<CompoundFile>* out) {
  if (options.version != 3 && options.version != 4) return STG_E_INVALIDPARAMETER;
  int flags = O_RDWR | O_CREAT | O_CLOEXEC;
  if (failIfExists) flags |= O_EXCL;
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return OpenError(errno);
  std::shared_ptr<CompoundFile> f(new CompoundFile());
  f->fd_ = fd;
  f->path_ = path;
  f->mode_ = mode;
  f->readOnly_ = false;
  HRESULT hr = LockForShare(fd, mode);
  if (SUCCEEDED(hr)) {
    // Only an existing file with contents is cut (a truncation also makes some file systems
    // flush the whole file when it is closed).
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_size != 0 && ::ftruncate(fd, 0) != 0)) hr = STG_E_WRITEFAULT;
  }
  if (SUCCEEDED(hr)) {
    f->version_ = options.version;
    f->sectorSize_ = options.version == 3 ? 512 : 4096;
    hr = f->InitNew();
  }
  if (FAILED(hr)) {
    // A file this call made is not left behind half-written (the destructor closes it).
    if (failIfExists || deleteOnRelease) ::unlink(path.c_str());
    return hr;
  }
  f->deleteOnRelease_ = deleteOnRelease;
  *out = std::move(f);
  return S_OK;
}

HRESULT CompoundFile::InitNew() {
  const std::uint32_t perFat = sectorSize_ / 4;
  // Sector 0: the first FAT sector; sector 1: the first directory sector.
  fat_.assign(perFat, kFreeSect);
  fatDirty_.assign(1, true);
  fat_[0] = kFatSect;
  fat_[1] = kEndOfChain;
  difat_ = {0};
  freeHint_ = 2;
  highWater_ = 2;
  dirChain_ = {1};
  entries_.assign(sectorSize_ / kDirEntrySize, DirEntry{});
  dirDirty_.assign(1, true);
  DirEntry& root = entries_[0];
  root.name = u"Root Entry";
  root.type = kTypeRoot;
  root.color = 1;
  headerDirty_ = true;
  physicalEnd_ = 0;
  // The whole header sector is written once so that a version-4 file has its 4096 bytes.
  std::vector<std::uint8_t> header(sectorSize_, 0);
  BuildHeader(header.data());
  HRESULT hr = WriteAt(0, header.data(), header.size());
  if (FAILED(hr)) return hr;
  headerDirty_ = false;
  ready_ = true;
  return Flush();
}

HRESULT CompoundFile::Open(const std::string& path, DWORD mode, std::shared_ptr<CompoundFile>* out) {
  const bool write = (mode & 3) != STGM_READ;
  const int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return OpenError(errno);
  std::shared_ptr<CompoundFile> f(new CompoundFile());
  f->fd_ = fd;
  f->path_ = path;
  f->mode_ = mode;
  f->readOnly_ = !write;
  HRESULT hr = LockForShare(fd, mode);
  if (FAILED(hr)) return hr;
  hr = f->Load();
  if (FAILED(hr)) return hr;
  *out = std::move(f);
  return S_OK;
}

CompoundFile::~CompoundFile() {
  if (fd_ >= 0) {
    if (ready_ && !readOnly_ && !deleteOnRelease_) Flush();
    ::close(fd_);
    if (deleteOnRelease_) ::unlink(path_.c_str());
  }
}

// Reads the header, the tables and the directory, and checks every chain: each sector may
// belong to one chain only, which also catches loops. Nothing here recurses or runs longer
// than the file's sector count allows.
HRESULT CompoundFile::Load() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return STG_E_READFAULT;
  const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
  physicalEnd_ = fileSize;
  std::uint8_t h[kHeaderFields] = {};
  if (fileSize < sizeof(kSignature)) return STG_E_FILEALREADYEXISTS;
  HRESULT hr = ReadAt(0, h, std::min<std::uint64_t>(fileSize, kHeaderFields));
  if (FAILED(hr)) return hr;
  if (std::memcmp(h, kSignature, sizeof(kSignature)) != 0) return STG_E_FILEALREADYEXISTS;
  if (fileSize < kHeaderFields) return STG_E_INVALIDHEADER;

  const std::uint16_t major = Get16(h + 26);
  const std::uint16_t shift = Get16(h + 30);
  if (Get16(h + 28) != 0xFFFE) return STG_E_INVALIDHEADER;
  if (major == 3 && shift == 9)
    sectorSize_ = 512;
  else if (major == 4 && shift == 12)
    sectorSize_ = 4096;
  else
    return STG_E_INVALIDHEADER;
  version_ = major;
  if (Get16(h + 32) != 6 || Get32(h + 56) != kMiniCutoff) return STG_E_INVALIDHEADER;
  if (fileSize < sectorSize_) return STG_E_INVALIDHEADER;

  const std::uint32_t perFat = sectorSize_ / 4;
  fileSectors_ = (fileSize + sectorSize_ - 1) / sectorSize_ - 1;
  if (fileSectors_ > kMaxRegSect) fileSectors_ = kMaxRegSect;
  highWater_ = static_cast<std::uint32_t>(fileSectors_);

  // FAT sector locations: 109 in the header, the rest in the DIFAT chain.
  const std::uint32_t fatCount = Get32(h + 44);
  if (fatCount == 0 || fatCount > fileSectors_) return STG_E_INVALIDHEADER;
  difat_.clear();
  for (std::size_t i = 0; i < kHeaderDifat && difat_.size() < fatCount; ++i) difat_.push_back(Get32(h + 76 + 4 * i));
  std::uint32_t difatNext = Get32(h + 68);
  std::vector<std::uint8_t> sector(sectorSize_);
  while (difat_.size() < fatCount) {
    if (difatNext >= fileSectors_ || difatSectors_.size() >= fileSectors_) return STG_E_INVALIDHEADER;
    difatSectors_.push_back(difatNext);
    hr = ReadAt(SectorOffset(difatNext), sector.data(), sectorSize_);
    if (FAILED(hr)) return hr;
    for (std::uint32_t i = 0; i + 1 < perFat && difat_.size() < fatCount; ++i) difat_.push_back(Get32(&sector[4 * i]));
    difatNext = Get32(&sector[4 * (perFat - 1)]);
  }

  std::vector<bool> owner(fileSectors_, false);  // set when a sector already belongs to something
  auto claim = [&](std::uint32_t s) {
    if (s >= fileSectors_ || owner[s]) return false;
    owner[s] = true;
    return true;
  };
  for (std::uint32_t s : difat_)
    if (!claim(s)) return STG_E_INVALIDHEADER;
  for (std::uint32_t s : difatSectors_)
    if (!claim(s)) return STG_E_INVALIDHEADER;

  fat_.assign(std::size_t(fatCount) * perFat, kFreeSect);
  fatDirty_.assign(fatCount, false);
  for (std::uint32_t i = 0; i < fatCount; ++i) {
    hr = ReadAt(SectorOffset(difat_[i]), sector.data(), sectorSize_);
    if (FAILED(hr)) return hr;
    for (std::uint32_t j = 0; j < perFat; ++j) fat_[std::size_t(i) * perFat + j] = Get32(&sector[4 * j]);
  }

  // Walks one chain of regular sectors, claiming each; damage ends the open.
  auto walk = [&](std::uint32_t start, std::vector<std::uint32_t>* chain) -> HRESULT {
    chain->clear();
    std::uint32_t s = start;
    while (s != kEndOfChain) {
      if (s >= fat_.size() || !claim(s)) return STG_E_READFAULT;
      chain->push_back(s);
      s = fat_[s];
    }
    return S_OK;
  };

  hr = walk(Get32(h + 48), &dirChain_);
  if (FAILED(hr)) return hr;
  if (dirChain_.empty()) return STG_E_INVALIDHEADER;
  const std::uint32_t perDir = sectorSize_ / kDirEntrySize;
  if (std::uint64_t(dirChain_.size()) * perDir > kNoStream) return STG_E_READFAULT;
  entries_.assign(dirChain_.size() * perDir, DirEntry{});
  dirDirty_.assign(dirChain_.size(), false);
  for (std::size_t i = 0; i < dirChain_.size(); ++i) {
    hr = ReadAt(SectorOffset(dirChain_[i]), sector.data(), sectorSize_);
    if (FAILED(hr)) return hr;
    for (std::uint32_t j = 0; j < perDir; ++j) {
      const std::uint8_t* p = &sector[j * kDirEntrySize];
      DirEntry& e = entries_[i * perDir + j];
      e.type = p[66];
      if (e.type != kTypeStorage && e.type != kTypeStream && e.type != kTypeRoot) {
        e.type = kTypeEmpty;
        continue;
      }
      const std::uint16_t nameBytes = Get16(p + 64);
      if (nameBytes > 64 || (nameBytes & 1)) return STG_E_READFAULT;
      for (std::uint32_t k = 0; k < nameBytes / 2u; ++k) {
        const char16_t c = Get16(p + 2 * k);
        if (c == 0) break;
        e.name.push_back(c);
      }
      e.color = p[67];
      e.left = Get32(p + 68);
      e.right = Get32(p + 72);
      e.child = Get32(p + 76);
      GetGuid(p + 80, &e.clsid);
      e.stateBits = Get32(p + 96);
      e.ctime = Get64(p + 100);
      e.mtime = Get64(p + 108);
      e.start = Get32(p + 116);
      e.size = Get64(p + 120);
      // Old writers left garbage in the high half of version-3 sizes.
      if (version_ == 3) e.size &= 0xFFFFFFFFu;
    }
  }
  DirEntry& root = entries_[0];
  if (root.type != kTypeRoot) return STG_E_READFAULT;

  // Mini FAT and the mini stream (the root entry's stream).
  hr = walk(Get32(h + 60), &miniFatChain_);
  if (FAILED(hr)) return hr;
  miniFat_.assign(miniFatChain_.size() * perFat, kFreeSect);
  miniFatDirty_.assign(miniFatChain_.size(), false);
  for (std::size_t i = 0; i < miniFatChain_.size(); ++i) {
    hr = ReadAt(SectorOffset(miniFatChain_[i]), sector.data(), sectorSize_);
    if (FAILED(hr)) return hr;
    for (std::uint32_t j = 0; j < perFat; ++j) miniFat_[i * perFat + j] = Get32(&sector[4 * j]);
  }
  if (root.size > std::uint64_t(fileSectors_) * sectorSize_) return STG_E_READFAULT;
  if (root.size == 0) {
    root.start = kEndOfChain;
  } else {
    hr = walk(root.start, &root.chain);
    if (FAILED(hr)) return hr;
    if (std::uint64_t(root.chain.size()) * sectorSize_ < root.size) return STG_E_READFAULT;
  }
  const std::uint64_t miniCount = (root.size + kMiniSectorSize - 1) / kMiniSectorSize;
  if (miniCount > miniFat_.size()) return STG_E_READFAULT;
  miniCount_ = static_cast<std::uint32_t>(miniCount);
  std::vector<std::uint8_t> miniOwner(miniCount_, 0);

  // The directory tree, without recursion: every entry is reached at most once.
  std::vector<std::uint8_t> seen(entries_.size(), 0);
  seen[0] = 1;
  std::vector<std::uint32_t> storages = {0};
  std::vector<std::uint32_t> stack;
  while (!storages.empty()) {
    const std::uint32_t parent = storages.back();
    storages.pop_back();
    stack.clear();
    if (entries_[parent].child != kNoStream) stack.push_back(entries_[parent].child);
    while (!stack.empty()) {
      const std::uint32_t i = stack.back();
      stack.pop_back();
      if (i >= entries_.size() || seen[i]) return STG_E_READFAULT;
      seen[i] = 1;
      DirEntry& e = entries_[i];
      if (e.type != kTypeStorage && e.type != kTypeStream) return STG_E_READFAULT;
      e.parent = parent;
      entries_[parent].kids.push_back(i);
      if (e.left != kNoStream) stack.push_back(e.left);
      if (e.right != kNoStream) stack.push_back(e.right);
      if (e.type == kTypeStorage) {
        storages.push_back(i);
        continue;
      }
      // Stream: its chain must cover its size.
      if (e.size == 0) continue;
      if (IsMini(i, e.size)) {
        std::uint32_t s = e.start;
        const std::uint64_t need = (e.size + kMiniSectorSize - 1) / kMiniSectorSize;
        while (e.chain.size() < need) {
          if (s >= miniCount_ || miniOwner[s]) return STG_E_READFAULT;
          miniOwner[s] = 1;
          e.chain.push_back(s);
          s = miniFat_[s];
        }
      } else {
        if (e.size > std::uint64_t(fileSectors_) * sectorSize_) return STG_E_READFAULT;
        hr = walk(e.start, &e.chain);
        if (FAILED(hr)) return hr;
        if (std::uint64_t(e.chain.size()) * sectorSize_ < e.size) return STG_E_READFAULT;
      }
    }
  }
  // Kids in name order; unreachable entries are left alone (never reused).
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    DirEntry& e = entries_[i];
    if (!seen[i]) continue;
    std::stable_sort(e.kids.begin(), e.kids.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return CompareNames(entries_[a].name, entries_[b].name) < 0; });
  }

  if (!readOnly_) {
    // Protect the table sectors from reuse even if the file marked them otherwise.
    for (std::uint32_t s : difat_)
      if (fat_[s] != kFatSect) SetFat(s, kFatSect);
    for (std::uint32_t s : difatSectors_)
      if (fat_[s] != kDifSect) SetFat(s, kDifSect);
  }
  freeHint_ = 0;
  miniFreeHint_ = 0;
  ready_ = true;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Raw I/O

HRESULT CompoundFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    const ssize_t n = ::pread(fd_, p, count, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return STG_E_READFAULT;
    }
    if (n == 0) {
      // Past the end of the file: sectors allocated but not yet written read as zeros.
      std::memset(p, 0, count);
      return S_OK;
    }
    p += n;
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return S_OK;
}

HRESULT CompoundFile::WriteAt(std::uint64_t offset, const void* buffer, std::size_t count) {
  {
    std::lock_guard g(g_hookMutex);
    if (g_writeHook) {
      const int err = g_writeHook(offset, count);
      if (err != 0) return err == ENOSPC || err == EDQUOT ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
    }
  }
  // Through the file layer, so that a write finding the medium full may use the space reserve
  // held there for this program's own writes.
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  const std::uint64_t end = offset + count;
  while (count > 0) {
    const auto step = static_cast<std::uint32_t>(std::min<std::size_t>(count, 1u << 30));
    std::uint32_t done = 0;
    const HRESULT hr = pelmor::win::WriteFileAt(fd_, offset, p, step, &done);
    if (FAILED(hr)) return hr;
    p += step;
    offset += step;
    count -= step;
  }
  physicalEnd_ = std::max(physicalEnd_, end);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Allocation tables

void CompoundFile::SetFat(std::uint32_t index, std::uint32_t value) {
  fat_[index] = value;
  fatDirty_[index / (sectorSize_ / 4)] = true;
}

void CompoundFile::SetMiniFat(std::uint32_t index, std::uint32_t value) {
  miniFat_[index] = value;
  miniFatDirty_[index / (sectorSize_ / 4)] = true;
}

HRESULT CompoundFile::AllocSector(std::uint32_t* out) {
  const std::uint32_t perFat = sectorSize_ / 4;
  for (;;) {
    for (; freeHint_ < fat_.size(); ++freeHint_) {
      if (fat_[freeHint_] == kFreeSect) {
        const std::uint32_t s = freeHint_++;
        SetFat(s, kEndOfChain);
        highWater_ = std::max(highWater_, s + 1);
        *out = s;
        return S_OK;
      }
    }
    // The table is full: add a FAT sector (it describes itself), and a DIFAT sector when the
    // header's 109 slots and the existing DIFAT sectors are used up.
    const std::uint64_t base = fat_.size();
    if (base + perFat > kMaxRegSect) return STG_E_MEDIUMFULL;
    fat_.resize(base + perFat, kFreeSect);
    fatDirty_.push_back(true);
    const auto fatSector = static_cast<std::uint32_t>(base);
    fat_[fatSector] = kFatSect;
    difat_.push_back(fatSector);
    highWater_ = std::max(highWater_, fatSector + 1);
    headerDirty_ = true;
    if (difat_.size() > kHeaderDifat) difatDirty_ = true;
    if (difat_.size() > kHeaderDifat + difatSectors_.size() * (perFat - 1)) {
      const std::uint32_t d = fatSector + 1;
      fat_[d] = kDifSect;
      difatSectors_.push_back(d);
      highWater_ = std::max(highWater_, d + 1);
    }
  }
}

HRESULT CompoundFile::AllocMiniSector(std::uint32_t* out) {
  for (; miniFreeHint_ < miniCount_; ++miniFreeHint_) {
    if (miniFat_[miniFreeHint_] == kFreeSect) {
      const std::uint32_t s = miniFreeHint_++;
      SetMiniFat(s, kEndOfChain);
      *out = s;
      return S_OK;
    }
  }
  const std::uint32_t perFat = sectorSize_ / 4;
  const std::uint32_t s = miniCount_;
  if (s >= kMaxRegSect) return STG_E_MEDIUMFULL;
  if (s >= miniFat_.size()) {
    // One more mini FAT sector.
    std::uint32_t start = miniFatChain_.empty() ? kEndOfChain : miniFatChain_.front();
    HRESULT hr = AppendSectors(miniFatChain_, &start, 1, false);
    if (FAILED(hr)) return hr;
    miniFat_.resize(miniFat_.size() + perFat, kFreeSect);
    miniFatDirty_.push_back(true);
    headerDirty_ = true;
  }
  // The mini stream grows by one mini sector; its container (the root's chain) follows.
  DirEntry& root = entries_[0];
  const std::uint64_t newSize = std::uint64_t(s + 1) * kMiniSectorSize;
  const std::uint64_t needSectors = (newSize + sectorSize_ - 1) / sectorSize_;
  if (root.chain.size() < needSectors) {
    HRESULT hr = AppendSectors(root.chain, &root.start, needSectors - root.chain.size(), false);
    if (FAILED(hr)) return hr;
  }
  root.size = newSize;
  MarkDirDirty(0);
  miniCount_ = s + 1;
  miniFreeHint_ = miniCount_;
  SetMiniFat(s, kEndOfChain);
  *out = s;
  return S_OK;
}

HRESULT CompoundFile::AppendSectors(std::vector<std::uint32_t>& chain, std::uint32_t* start, std::size_t count,
                                    bool mini) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t s = 0;
    HRESULT hr = mini ? AllocMiniSector(&s) : AllocSector(&s);
    if (FAILED(hr)) return hr;
    if (chain.empty())
      *start = s;
    else if (mini)
      SetMiniFat(chain.back(), s);
    else
      SetFat(chain.back(), s);
    chain.push_back(s);
  }
  return S_OK;
}

void CompoundFile::TruncateChain(std::vector<std::uint32_t>& chain, std::uint32_t* start, std::size_t keep,
                                 bool mini) {
  if (keep >= chain.size()) return;
  for (std::size_t i = keep; i < chain.size(); ++i) {
    if (mini) {
      SetMiniFat(chain[i], kFreeSect);
      miniFreeHint_ = std::min(miniFreeHint_, chain[i]);
    } else {
      SetFat(chain[i], kFreeSect);
      freeHint_ = std::min(freeHint_, chain[i]);
    }
  }
  chain.resize(keep);
  if (keep == 0) {
    *start = kEndOfChain;
  } else if (mini) {
    SetMiniFat(chain.back(), kEndOfChain);
  } else {
    SetFat(chain.back(), kEndOfChain);
  }
}

// ---------------------------------------------------------------------------------------------
// Stream data

HRESULT CompoundFile::ChainIo(const std::vector<std::uint32_t>& chain, bool mini, std::uint64_t offset,
                              std::uint8_t* data, std::size_t count, bool write) {
  const std::uint64_t unit = mini ? kMiniSectorSize : sectorSize_;
  while (count > 0) {
    std::size_t k = static_cast<std::size_t>(offset / unit);
    const std::uint64_t within = offset % unit;
    if (k >= chain.size()) return write ? STG_E_WRITEFAULT : STG_E_READFAULT;
    // Extend the run over physically consecutive sectors.
    const std::uint32_t first = chain[k];
    std::uint64_t run = unit - within;
    std::size_t j = k + 1;
    while (run < count && j < chain.size() && chain[j] == chain[j - 1] + 1) {
      run += unit;
      ++j;
    }
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(run, count));
    HRESULT hr;
    if (mini) {
      const std::uint64_t inner = std::uint64_t(first) * kMiniSectorSize + within;
      hr = ChainIo(entries_[0].chain, false, inner, data, take, write);
    } else {
      const std::uint64_t at = SectorOffset(first) + within;
      hr = write ? WriteAt(at, data, take) : ReadAt(at, data, take);
    }
    if (FAILED(hr)) return hr;
    data += take;
    offset += take;
    count -= take;
  }
  return S_OK;
}

// Zeroes [from, to) of a stream. Regular sectors at or past the physical end of the file read
// as zeros already and are skipped, so growing a stream at the end of the file costs nothing.
HRESULT CompoundFile::ZeroRange(const std::vector<std::uint32_t>& chain, bool mini, std::uint64_t from,
                                std::uint64_t to) {
  const std::uint64_t unit = mini ? kMiniSectorSize : sectorSize_;
  while (from < to) {
    const std::size_t k = static_cast<std::size_t>(from / unit);
    const std::uint64_t within = from % unit;
    const std::uint64_t take = std::min<std::uint64_t>({unit - within, to - from, sizeof(kZeros)});
    if (mini || SectorOffset(chain[k]) < physicalEnd_) {
      HRESULT hr = ChainIo(chain, mini, from, const_cast<std::uint8_t*>(kZeros), static_cast<std::size_t>(take), true);
      if (FAILED(hr)) return hr;
    }
    from += take;
  }
  return S_OK;
}

HRESULT CompoundFile::Resize(std::uint32_t index, std::uint64_t size, std::uint64_t zeroEnd) {
  DirEntry& e = entries_[index];
  const std::uint64_t old = e.size;
  if (size == old) return S_OK;
  // Version 3 keeps sizes in 32 bits and allows streams up to 2 GB.
  const std::uint64_t maxSize = version_ == 3 ? 0x80000000ull : std::uint64_t(kMaxRegSect) * sectorSize_;
  if (size > maxSize) return STG_E_MEDIUMFULL;
  const bool oldMini = IsMini(index, old);
  const bool newMini = IsMini(index, size);
  const std::uint64_t unit = newMini ? kMiniSectorSize : sectorSize_;
  const std::size_t need = static_cast<std::size_t>((size + unit - 1) / unit);
  HRESULT hr = S_OK;
  if (oldMini != newMini) {
    // Move the kept bytes between the mini stream and regular sectors.
    const std::uint64_t keep = std::min(old, size);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(keep));
    if (keep) {
      hr = ChainIo(e.chain, oldMini, 0, bytes.data(), bytes.size(), false);
      if (FAILED(hr)) return hr;
    }
    std::vector<std::uint32_t> fresh;
    std::uint32_t freshStart = kEndOfChain;
    hr = AppendSectors(fresh, &freshStart, need, newMini);
    if (SUCCEEDED(hr) && keep) hr = ChainIo(fresh, newMini, 0, bytes.data(), bytes.size(), true);
    if (SUCCEEDED(hr)) hr = ZeroRange(fresh, newMini, keep, std::min(zeroEnd, size));
    if (FAILED(hr)) {
      TruncateChain(fresh, &freshStart, 0, newMini);
      return hr;
    }
    TruncateChain(e.chain, &e.start, 0, oldMini);
    e.chain = std::move(fresh);
    e.start = freshStart;
  } else if (size > old) {
    if (e.chain.size() < need) {
      hr = AppendSectors(e.chain, &e.start, need - e.chain.size(), newMini);
      if (FAILED(hr)) {
        TruncateChain(e.chain, &e.start, static_cast<std::size_t>((old + unit - 1) / unit), newMini);
        MarkDirDirty(index);
        return hr;
      }
    }
    hr = ZeroRange(e.chain, newMini, old, std::min(zeroEnd, size));
    if (FAILED(hr)) return hr;
  } else {
    TruncateChain(e.chain, &e.start, need, newMini);
  }
  if (size == 0) e.start = kEndOfChain;
  e.size = size;
  MarkDirDirty(index);
  return S_OK;
}

HRESULT CompoundFile::ReadStream(std::uint32_t index, std::uint64_t offset, void* buffer, std::size_t count,
                                 std::size_t* done) {
  *done = 0;
  const DirEntry& e = entries_[index];
  if (offset >= e.size || count == 0) return S_OK;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, e.size - offset));
  HRESULT hr = ChainIo(e.chain, IsMini(index, e.size), offset, static_cast<std::uint8_t*>(buffer), n, false);
  if (FAILED(hr)) return hr;
  *done = n;
  return S_OK;
}

HRESULT CompoundFile::WriteStream(std::uint32_t index, std::uint64_t offset, const void* buffer, std::size_t count) {
  if (count == 0) return S_OK;
  const std::uint64_t end = offset + count;
  if (end < offset) return STG_E_MEDIUMFULL;
  if (end > entries_[index].size) {
    HRESULT hr = Resize(index, end, offset);
    if (FAILED(hr)) return hr;
  }
  const DirEntry& e = entries_[index];
  return ChainIo(e.chain, IsMini(index, e.size), offset, const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(buffer)),
                 count, true);
}

HRESULT CompoundFile::SetStreamSize(std::uint32_t index, std::uint64_t size) { return Resize(index, size, size); }

// ---------------------------------------------------------------------------------------------
// Directory

void CompoundFile::MarkDirDirty(std::uint32_t index) { dirDirty_[index / (sectorSize_ / kDirEntrySize)] = true; }

void CompoundFile::TouchEntry(std::uint32_t index) { MarkDirDirty(index); }

std::uint32_t CompoundFile::Find(std::uint32_t storage, std::u16string_view name) const {
  const auto& kids = entries_[storage].kids;
  auto it = std::lower_bound(kids.begin(), kids.end(), name, [&](std::uint32_t k, std::u16string_view n) {
    return CompareNames(entries_[k].name, n) < 0;
  });
  if (it != kids.end() && CompareNames(entries_[*it].name, name) == 0) return *it;
  return kNoStream;
}

// Lays the children out as a balanced search tree: levels that are full are black, the nodes
// of an incomplete last level red, which keeps the red-black rules (equal black height, no
// red node with a red child).
void CompoundFile::RebuildTree(std::uint32_t storage) {
  const auto& kids = entries_[storage].kids;
  const std::size_t n = kids.size();
  int fullDepth = 0;
  while ((std::size_t(2) << fullDepth) - 1 <= n) ++fullDepth;  // largest d with 2^d - 1 <= n
  struct Span {
    std::size_t lo, hi;
    int depth;
    std::uint32_t* link;
  };
  std::vector<Span> work;
  work.push_back({0, n, 0, &entries_[storage].child});
  while (!work.empty()) {
    const Span s = work.back();
    work.pop_back();
    if (s.lo >= s.hi) {
      *s.link = kNoStream;
      continue;
    }
    const std::size_t mid = s.lo + (s.hi - s.lo) / 2;
    const std::uint32_t node = kids[mid];
    *s.link = node;
    DirEntry& e = entries_[node];
    e.color = s.depth < fullDepth ? 1 : 0;
    MarkDirDirty(node);
    work.push_back({s.lo, mid, s.depth + 1, &e.left});
    work.push_back({mid + 1, s.hi, s.depth + 1, &e.right});
  }
  MarkDirDirty(storage);
}

HRESULT CompoundFile::AddEntry(std::uint32_t storage, std::u16string_view name, std::uint8_t type,
                               std::uint32_t* out) {
  std::uint32_t index = kNoStream;
  for (; dirFreeHint_ < entries_.size(); ++dirFreeHint_) {
    if (entries_[dirFreeHint_].type == kTypeEmpty) {
      index = dirFreeHint_++;
      break;
    }
  }
  if (index == kNoStream) {
    const std::uint32_t perDir = sectorSize_ / kDirEntrySize;
    if (entries_.size() + perDir > kMaxRegSect) return STG_E_MEDIUMFULL;
    std::uint32_t start = dirChain_.front();
    HRESULT hr = AppendSectors(dirChain_, &start, 1, false);
    if (FAILED(hr)) return hr;
    index = static_cast<std::uint32_t>(entries_.size());
    entries_.resize(entries_.size() + perDir);
    dirDirty_.push_back(true);
    headerDirty_ = true;
    dirFreeHint_ = index + 1;
  }
  DirEntry& e = entries_[index];
  const std::uint32_t generation = e.generation;
  e = DirEntry{};
  e.generation = generation;
  e.name.assign(name);
  e.type = type;
  e.parent = storage;
  if (type == kTypeStorage) e.ctime = e.mtime = CurrentFileTime();
  auto& kids = entries_[storage].kids;
  auto it = std::lower_bound(kids.begin(), kids.end(), name, [&](std::uint32_t k, std::u16string_view n) {
    return CompareNames(entries_[k].name, n) < 0;
  });
  kids.insert(it, index);
  RebuildTree(storage);
  *out = index;
  return S_OK;
}

HRESULT CompoundFile::DestroyEntry(std::uint32_t storage, std::uint32_t entry) {
  // Free the subtree without recursion.
  std::vector<std::uint32_t> work = {entry};
  while (!work.empty()) {
    const std::uint32_t i = work.back();
    work.pop_back();
    DirEntry& e = entries_[i];
    for (std::uint32_t k : e.kids) work.push_back(k);
    if (e.type == kTypeStream) TruncateChain(e.chain, &e.start, 0, IsMini(i, e.size));
    const std::uint32_t generation = e.generation + 1;
    e = DirEntry{};
    e.generation = generation;
    MarkDirDirty(i);
    dirFreeHint_ = std::min(dirFreeHint_, i);
  }
  auto& kids = entries_[storage].kids;
  kids.erase(std::remove(kids.begin(), kids.end(), entry), kids.end());
  RebuildTree(storage);
  return S_OK;
}

HRESULT CompoundFile::RenameEntry(std::uint32_t storage, std::uint32_t entry, std::u16string_view newName) {
  auto& kids = entries_[storage].kids;
  kids.erase(std::remove(kids.begin(), kids.end(), entry), kids.end());
  entries_[entry].name.assign(newName);
  auto it = std::lower_bound(kids.begin(), kids.end(), newName, [&](std::uint32_t k, std::u16string_view n) {
    return CompareNames(entries_[k].name, n) < 0;
  });
  kids.insert(it, entry);
  RebuildTree(storage);
  return S_OK;
}

void CompoundFile::SerializeEntry(std::uint32_t index, std::uint8_t* p) const {
  std::memset(p, 0, kDirEntrySize);
  const DirEntry& e = entries_[index];
  if (e.type == kTypeEmpty) {
    Put32(p + 68, kNoStream);
    Put32(p + 72, kNoStream);
    Put32(p + 76, kNoStream);
    return;
  }
  const std::size_t chars = std::min(e.name.size(), kMaxNameChars);
  for (std::size_t i = 0; i < chars; ++i) Put16(p + 2 * i, static_cast<std::uint16_t>(e.name[i]));
  Put16(p + 64, static_cast<std::uint16_t>((chars + 1) * 2));
  p[66] = e.type;
  p[67] = e.color;
  Put32(p + 68, e.left);
  Put32(p + 72, e.right);
  Put32(p + 76, e.child);
  PutGuid(p + 80, e.clsid);
  Put32(p + 96, e.stateBits);
  Put64(p + 100, e.ctime);
  Put64(p + 108, e.mtime);
  // Storages keep zeros here; an empty stream (or mini stream) starts at ENDOFCHAIN.
  if (e.type == kTypeStorage) return;
  Put32(p + 116, e.size == 0 ? kEndOfChain : e.start);
  Put64(p + 120, e.size);
}

void CompoundFile::BuildHeader(std::uint8_t* h) const {
  std::memset(h, 0, kHeaderFields);
  std::memcpy(h, kSignature, sizeof(kSignature));
  Put16(h + 24, 0x003E);
  Put16(h + 26, static_cast<std::uint16_t>(version_));
  Put16(h + 28, 0xFFFE);
  Put16(h + 30, version_ == 3 ? 9 : 12);
  Put16(h + 32, 6);
  Put32(h + 40, version_ == 3 ? 0 : static_cast<std::uint32_t>(dirChain_.size()));
  Put32(h + 44, static_cast<std::uint32_t>(difat_.size()));
  Put32(h + 48, dirChain_.front());
  Put32(h + 52, 0);
  Put32(h + 56, kMiniCutoff);
  Put32(h + 60, miniFatChain_.empty() ? kEndOfChain : miniFatChain_.front());
  Put32(h + 64, static_cast<std::uint32_t>(miniFatChain_.size()));
  Put32(h + 68, difatSectors_.empty() ? kEndOfChain : difatSectors_.front());
  Put32(h + 72, static_cast<std::uint32_t>(difatSectors_.size()));
  for (std::size_t i = 0; i < kHeaderDifat; ++i) Put32(h + 76 + 4 * i, i < difat_.size() ? difat_[i] : kFreeSect);
}

HRESULT CompoundFile::Flush() {
  if (readOnly_ || !ready_) return S_OK;
  const std::uint32_t perFat = sectorSize_ / 4;
  const std::uint32_t perDir = sectorSize_ / kDirEntrySize;
  std::vector<std::uint8_t> sector(sectorSize_);
  HRESULT hr = S_OK;
  for (std::size_t i = 0; i < dirChain_.size(); ++i) {
    if (!dirDirty_[i]) continue;
    for (std::uint32_t j = 0; j < perDir; ++j)
      SerializeEntry(static_cast<std::uint32_t>(i * perDir + j), &sector[j * kDirEntrySize]);
    hr = WriteAt(SectorOffset(dirChain_[i]), sector.data(), sectorSize_);
    if (FAILED(hr)) return hr;
    dirDirty_[i] = false;
  }
  for (std::size_t i = 0; i < miniFatChain_.size(); ++i) {
    if (!miniFatDirty_[i]) continue;
    for (std::uint32_t j = 0; j < perFat; ++j) Put32(&sector[4 * j], miniFat_[i * perFat + j]);
    hr = WriteAt(SectorOffset(miniFatChain_[i]), sector.data(), sectorSize_);
    if (FAILED(hr)) return hr;
    miniFatDirty_[i] = false;
  }
  for (std::size_t i = 0; i < difat_.size(); ++i) {
    if (!fatDirty_[i]) continue;
    for (std::uint32_t j = 0; j < perFat; ++j) Put32(&sector[4 * j], fat_[i * perFat + j]);
    hr = WriteAt(SectorOffset(difat_[i]), sector.data(), sectorSize_);
    if (FAILED(hr)) return hr;
    fatDirty_[i] = false;
  }
  if (difatDirty_) {
    std::size_t next = kHeaderDifat;
    for (std::size_t i = 0; i < difatSectors_.size(); ++i) {
      for (std::uint32_t j = 0; j + 1 < perFat; ++j, ++next)
        Put32(&sector[4 * j], next < difat_.size() ? difat_[next] : kFreeSect);
      Put32(&sector[4 * (perFat - 1)], i + 1 < difatSectors_.size() ? difatSectors_[i + 1] : kEndOfChain);
      hr = WriteAt(SectorOffset(difatSectors_[i]), sector.data(), sectorSize_);
      if (FAILED(hr)) return hr;
    }
    difatDirty_ = false;
  }
  // Every allocated sector must exist in full, even if nothing was written to it yet.
  const std::uint64_t needed = SectorOffset(highWater_);
  if (physicalEnd_ < needed) {
    if (::ftruncate(fd_, static_cast<off_t>(needed)) != 0) return errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
    physicalEnd_ = needed;
  }
  if (headerDirty_) {
    std::uint8_t h[kHeaderFields];
    BuildHeader(h);
    hr = WriteAt(0, h, sizeof(h));
    if (FAILED(hr)) return hr;
    headerDirty_ = false;
  }
  return S_OK;
}

}  // namespace detail
}  // namespace pelmor::storage
