// Storage, stream and enumerator objects over the compound-file engine, and the entry points.
#include "platform/storage/storage.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/storage/compound_file.h"

namespace pelmor::storage {
namespace {

using detail::CompoundFile;
using detail::DirEntry;
using detail::kNoStream;
using detail::kTypeStorage;
using detail::kTypeStream;
using win::CriticalSectionLock;

// The low nibble of a mode holds the access value and the next nibble the sharing value, so each
// can be masked out and compared as one number. The flag bits above them are tested separately by
// each entry point.
constexpr DWORD kAccessMask = 0x0000000F;
constexpr DWORD kShareMask = 0x000000F0;
constexpr DWORD kStgMoveMove = 0;
constexpr DWORD kStgMoveCopy = 1;
// Copies move at most 1 MiB per round, which bounds both the buffer and the time the file's lock
// is held for one read.
constexpr std::size_t kCopyChunk = 1 << 20;

// Access and share bits must be one of the defined values.
HRESULT CheckAccessShare(DWORD mode) {
  // STGM_READ, STGM_WRITE and STGM_READWRITE are 0, 1 and 2, so an access nibble of 3 or more is
  // refused. The share values run from 0x00 to 0x40 in steps of 0x10, so 0x40 passes and 0x50
  // fails.
  if ((mode & kAccessMask) > STGM_READWRITE) return STG_E_INVALIDFLAG;
  if ((mode & kShareMask) > STGM_SHARE_DENY_NONE) return STG_E_INVALIDFLAG;
  return S_OK;
}

// STGM_READ is zero and has no bit of its own to test, so the whole access nibble has to be
// compared.
bool WantsWrite(DWORD mode) { return (mode & kAccessMask) != STGM_READ; }

// Splits a 64-bit time into two halves: 0x0000000100000002 gives a low part of 2 and a high part
// of 1. FromFileTime joins them again without loss.
FILETIME ToFileTime(std::uint64_t t) {
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}
std::uint64_t FromFileTime(const FILETIME& t) { return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Returns a terminated copy that the receiver must release with CoTaskMemFree, or null when
// allocation fails. The extra unit is for the terminator, so a 4-unit name takes 5 units.
LPOLESTR TaskString(std::u16string_view text) {
  auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!p) return nullptr;
  std::copy(text.begin(), text.end(), p);
  p[text.size()] = 0;
  return p;
}

// The scan stops one unit past the limit, so an overlong name still looks overlong without being
// read to its end. A 40-unit name gives a view of 32 units, which CheckName refuses, and a 31-unit
// name comes through whole. The view points into the caller's string and must not outlive it.
std::u16string_view NameView(const OLECHAR* name) {
  if (!name) return {};
  std::size_t n = 0;
  while (name[n] && n <= detail::kMaxNameChars) ++n;
  return std::u16string_view(name, n);
}

// Element names: 1..31 units; a longer name is refused, not cut.
HRESULT CheckName(const OLECHAR* name) {
  if (!name) return STG_E_INVALIDNAME;
  return detail::IsValidElementName(NameView(name)) ? S_OK : STG_E_INVALIDNAME;
}

// Fixes a relative path to the current directory at the time of the call, so a later change of
// directory does not alter which file the stored path means. With "/data" as current directory,
// "a/b" becomes "/data/a/b"; the slash test avoids a doubled one when that directory is "/". If
// getcwd fails, the path is returned as given.
std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char buf[4096];
  if (!::getcwd(buf, sizeof(buf))) return path;
  std::string out(buf);
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out + path;
}

// Base of the three object kinds: a counted reference and a handle on one directory entry.
class ElementHandle {
 protected:
  // `generation` is the entry's generation, read under the lock when the element was opened.
  ElementHandle(std::shared_ptr<CompoundFile> file, std::uint32_t entry, std::uint32_t generation, DWORD mode,
                bool counted)
      : file_(std::move(file)), entry_(entry), generation_(generation), mode_(mode), counted_(counted) {}
  // Gives back the open count that was raised when the handle was made. If the generations differ,
  // the entry was destroyed meanwhile and its count no longer belongs to this handle, so it is
  // left alone. The guard is a local of the body and therefore unlocks before file_ is destroyed,
  // which matters when this handle holds the last reference to the file and its lock.
  ~ElementHandle() {
    if (!counted_) return;
    CriticalSectionLock g(file_->Lock());
    DirEntry& e = file_->Entry(entry_);
    if (e.generation == generation_ && e.openCount > 0) --e.openCount;
  }
  // STG_E_REVERTED once the element was destroyed; call with the lock held.
  HRESULT Alive() const { return file_->Entry(entry_).generation == generation_ ? S_OK : STG_E_REVERTED; }
  // Both levels must allow writing: the file as a whole and the mode this particular object was
  // opened with.
  bool Writable() const { return !file_->ReadOnly() && WantsWrite(mode_); }

  // Shared ownership keeps the engine alive until the last object on it is gone, so a stream stays
  // usable after the root storage object has been released.
  std::shared_ptr<CompoundFile> file_;
  std::uint32_t entry_;
  std::uint32_t generation_;
  DWORD mode_;
  // False for the root storage, whose entry takes no part in the exclusive-open count. When it is
  // true, whoever constructs the object must already have raised openCount under the lock.
  bool counted_;
  // A new object starts with one reference, which belongs to the caller that receives the pointer,
  // so the creating methods do not call AddRef.
  std::atomic<ULONG> refs_{1};
};

// A full copy of what Stat would report for one child. Since it holds no entry index or reference,
// an enumerator can use it without the file's lock and after the child has been destroyed.
struct EnumItem {
  std::u16string name;
  DWORD type;
  std::uint64_t size;
  std::uint64_t ctime, mtime;
  CLSID clsid;
  DWORD stateBits;
};

// Walks a fixed snapshot of a storage's children. The list is const and shared between clones, and
// only the position is separate, so elements added, renamed or destroyed after EnumElements do not
// show up here.
class EnumObject final : public IEnumSTATSTG {
 public:
  EnumObject(std::shared_ptr<const std::vector<EnumItem>> items, std::size_t pos) : items_(std::move(items)), pos_(pos) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IEnumSTATSTG) {
      *out = static_cast<IEnumSTATSTG*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT Next(ULONG count, STATSTG* elements, ULONG* fetched) override {
    if (!elements) return STG_E_INVALIDPOINTER;
    // Without a fetched count, a caller asking for several elements could not tell how many were
    // filled in. For a single element the return code alone says it.
    if (count > 1 && !fetched) return STG_E_INVALIDPARAMETER;
    ULONG n = 0;
    while (n < count && pos_ < items_->size()) {
      const EnumItem& it = (*items_)[pos_];
      STATSTG& s = elements[n];
      // Clearing the element first leaves the fields not set below, such as the access time and
      // the mode, at zero.
      std::memset(&s, 0, sizeof(s));
      s.pwcsName = TaskString(it.name);
      if (!s.pwcsName) {
        for (ULONG k = 0; k < n; ++k) CoTaskMemFree(elements[k].pwcsName);
        if (fetched) *fetched = 0;
        return STG_E_INSUFFICIENTMEMORY;
      }
      s.type = it.type;
      s.cbSize.QuadPart = it.size;
      s.ctime = ToFileTime(it.ctime);
      s.mtime = ToFileTime(it.mtime);
      s.clsid = it.clsid;
      s.grfStateBits = it.stateBits;
      ++n;
      ++pos_;
    }
    if (fetched) *fetched = n;
    // S_FALSE reports a short batch, not an error. With 3 items left and a count of 5, three
    // elements are filled, fetched becomes 3 and S_FALSE is returned; the next call fetches 0.
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // The position is never moved past the list's size, so this subtraction cannot wrap. Skipping
    // 5 with 3 left goes to the end and returns S_FALSE.
    const std::size_t left = items_->size() - pos_;
    pos_ += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  // The clone starts at the current position and then moves independently of this enumerator.
  HRESULT Clone(IEnumSTATSTG** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = new (std::nothrow) EnumObject(items_, pos_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Private, so that an object cannot be put on the stack or deleted from outside; its life ends
  // in Release.
  ~EnumObject() = default;
  std::shared_ptr<const std::vector<EnumItem>> items_;
  std::size_t pos_;
  std::atomic<ULONG> refs_{1};
};

// A stream object adds only a seek position to the handle. The data and size live in the shared
// directory entry, so clones see each other's writes at once. Each call that touches the entry
// takes the file's lock and then checks Alive, because the element may have been destroyed since
// the previous call.
class StreamObject final : public IStream, private ElementHandle {
 public:
  StreamObject(std::shared_ptr<CompoundFile> file, std::uint32_t entry, std::uint32_t generation, DWORD mode,
               std::uint64_t pos = 0)
      : ElementHandle(std::move(file), entry, generation, mode, true), pos_(pos) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IStream || iid == IID_ISequentialStream) {
      *out = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // Reading at or past the end is a success with zero bytes, so callers must look at the read
  // count and not at the result code to find the end. The position advances by what was really
  // read.
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer && count) return STG_E_INVALIDPOINTER;
    CriticalSectionLock g(file_->Lock());
    HRESULT hr = Alive();
    if (FAILED(hr)) return hr;
    std::size_t done = 0;
    hr = file_->ReadStream(entry_, pos_, buffer, count, &done);
    if (FAILED(hr)) return hr;
    pos_ += done;
    if (read) *read = static_cast<ULONG>(done);
    return S_OK;
  }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (written) *written = 0;
    if (!buffer && count) return STG_E_INVALIDPOINTER;
    CriticalSectionLock g(file_->Lock());
    HRESULT hr = Alive();
    if (FAILED(hr)) return hr;
    if (!Writable()) return STG_E_ACCESSDENIED;
    hr = file_->WriteStream(entry_, pos_, buffer, count);
    if (FAILED(hr)) return hr;
    // The engine reports no partial count, so a write is treated as all or nothing: after a
    // failure the position stays put and written remains 0.
    pos_ += count;
    if (written) *written = count;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    CriticalSectionLock g(file_->Lock());
    HRESULT hr = Alive();
    if (FAILED(hr)) return hr;
    std::int64_t base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<std::int64_t>(pos_); break;
      case STREAM_SEEK_END: base = static_cast<std::int64_t>(file_->Entry(entry_).size); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    std::int64_t target = 0;
    // Only a negative or overflowing target is refused, and the position then keeps its old value.
    // In a 100-byte stream, STREAM_SEEK_END with -20 gives 80 and with -120 fails. With +50 it
    // gives 150, as positions past the end are allowed.
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    pos_ = static_cast<std::uint64_t>(target);
    if (newPosition) newPosition->QuadPart = pos_;
    return S_OK;
  }
  // Changes the length only. The seek position stays where it is, even if the stream now ends
  // before it.
  HRESULT SetSize(ULARGE_INTEGER newSize) override {
    CriticalSectionLock g(file_->Lock());
    HRESULT hr = Alive();
    if (FAILED(hr)) return hr;
    if (!Writable()) return STG_E_ACCESSDENIED;
    return file_->SetStreamSize(entry_, newSize.QuadPart);
  }
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (read) read->QuadPart = 0;
    if (written) written->QuadPart = 0;
    if (!target) return STG_E_INVALIDPOINTER;
    // The count may be far larger than the stream, for instance the maximum value to mean "up to
    // the end", so the buffer is capped by the chunk size and not sized from the request. A count
    // of 0 gives an empty buffer, and the loop does not run.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(count.QuadPart, kCopyChunk)));
    std::uint64_t totalRead = 0, totalWritten = 0;
    HRESULT hr = S_OK;
    while (totalRead < count.QuadPart) {
      std::size_t got = 0;
      {
        CriticalSectionLock g(file_->Lock());
        // The lock is dropped between rounds, so the stream can be destroyed in the middle of a
        // copy; the check has to be repeated for each chunk.
        hr = Alive();
        if (FAILED(hr)) break;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), count.QuadPart - totalRead));
        hr = file_->ReadStream(entry_, pos_, buf.data(), want, &got);
        if (FAILED(hr)) break;
        pos_ += got;
      }
      // The end of the source is not an error: hr is still S_OK here, and the totals tell the
      // caller that less than count was copied.
      if (got == 0) break;
      totalRead += got;
      // The target's lock is taken without holding ours, so two files copying into each other
      // cannot deadlock.
      ULONG put = 0;
      hr = target->Write(buf.data(), static_cast<ULONG>(got), &put);
      totalWritten += put;
      if (FAILED(hr) || put != got) break;
    }
    // The totals are filled in on failure too, so the caller can see how far the copy got.
    if (read) read->QuadPart = totalRead;
    if (written) written->QuadPart = totalWritten;
    return hr;
  }
  HRESULT Commit(DWORD) override {
    CriticalSectionLock g(file_->Lock());
    HRESULT hr = Alive();
    if (FAILED(hr)) return hr;
    return file_->Flush();
  }
  // Transacted mode is refused when elements and files are created or opened, so there are no
  // pending changes to drop. Data already written stays written.
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    CriticalSectionLock g(file_->Lock());
    HRESULT hr = Alive();
    if (FAILED(hr)) return hr;
    const DirEntry& e = file_->Entry(entry_);
    std::memset(stat, 0, sizeof(*stat));
    if (!(flags & STATFLAG_NONAME)) {
      stat->pwcsName = TaskString(e.name);
      if (!stat->pwcsName) return STG_E_INSUFFICIENTMEMORY;
    }
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = e.size;
    stat->ctime = ToFileTime(e.ctime);
    stat->mtime = ToFileTime(e.mtime);
    stat->grfMode = mode_;
    stat->clsid = e.clsid;
    stat->grfStateBits = e.stateBits;
    return S_OK;
  }
  HRESULT Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    CriticalSectionLock g(file_->Lock());
    HRESULT hr = Alive();
    if (FAILED(hr)) return hr;
    auto* clone = new (std::nothrow) StreamObject(file_, entry_, generation_, mode_, pos_);
    if (!clone) return E_OUTOFMEMORY;
    // The constructor does not count itself, yet the clone's destructor will lower the count. The
    // raise therefore happens here, under the same lock as the Alive check, and only after the
    // allocation has succeeded. Cloning is also the way to get a second object on a stream, since
    // OpenElement refuses an entry that is open.
    ++file_->Entry(entry_).openCount;
    *out = clone;
    return S_OK;
  }

 private:
  ~StreamObject() = default;
  std::uint64_t pos_;
};

class StorageObject final : public IStorage, private ElementHandle {
 public:
  // Entry 0 is the root and is not counted. Every other storage arrives here with its open count
  // already raised by CreateElement or OpenElement.
  StorageObject(std::shared_ptr<CompoundFile> file, std::uint32_t entry, std::uint32_t generation, DWORD mode)
      : ElementHandle(std::move(file), entry, generation, mode, entry != 0) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IStorage) {
      *out = static_cast<IStorage*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD, DWORD, IStream** out) override {
    std::uint32_t index = kNoStream, generation = 0;
    // CreateElement checks and clears out, and on success hands over an entry whose open count is
    // already raised; the new object takes over that count and lowers it in its destructor. The
    // other three create and open methods work the same way.
    HRESULT hr = CreateElement(name, mode, kTypeStream, reinterpret_cast<void**>(out), &index, &generation);
    if (FAILED(hr)) return hr;
    *out = new StreamObject(file_, index, generation, mode);
    return S_OK;
  }
  HRESULT OpenStream(const OLECHAR* name, void*, DWORD mode, DWORD, IStream** out) override {
    std::uint32_t index = kNoStream, generation = 0;
    HRESULT hr = OpenElement(name, mode, kTypeStream, reinterpret_cast<void**>(out), &index, &generation);
    if (FAILED(hr)) return hr;
    *out = new StreamObject(file_, index, generation, mode);
    return S_OK;
  }
  HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD, DWORD, IStorage** out) override {
    std::uint32_t index = kNoStream, generation = 0;
    HRESULT hr = CreateElement(name, mode, kTypeStorage, reinterpret_cast<void**>(out), &index, &generation);
    if (FAILED(hr)) return hr;
    *out = new StorageObject(file_, index, generation, mode);
    return S_OK;
  }
  HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD,
                      IStorage** out) override {
    // This return comes before OpenElement, which would otherwise clear the result, so the pointer
    // has to be cleared here.
    if (priority || exclude) {
      if (out) *out = nullptr;
      return STG_E_INVALIDFUNCTION;
    }
    std::uint32_t index = kNoStream, generation = 0;
    HRESULT hr = OpenElement(name, mode, kTypeStorage, reinterpret_cast<void**>(out), &index, &generation);
    if (FAILED(hr)) return hr;
    *out = new StorageObject(file_, index, generation, mode);
    return S_OK;
  }

  HRESULT CopyTo(DWORD excludeCount, const IID* excludeIids, SNB exclude, IStorage* target) override {
    if (!target) return STG_E_INVALIDPOINTER;
    if (excludeCount && !excludeIids) return STG_E_INVALIDPOINTER;
    // The two interface filters act on the direct children only. With IID_IStream excluded,
    // streams directly in this storage are skipped while those inside its sub-storages are still
    // copied.
    bool skipStorages = false, skipStreams = false;
    for (DWORD i = 0; i < excludeCount; ++i) {
      if (excludeIids[i] == IID_IStorage) skipStorages = true;
      if (excludeIids[i] == IID_IStream) skipStreams = true;
    }
    {
      CriticalSectionLock g(file_->Lock());
      HRESULT hr = Alive();
      if (FAILED(hr)) return hr;
      // The lock covers only this check. It is released before the copy starts because the target
      // may belong to another file with a lock of its own.
      if (IsInside(target)) return STG_E_ACCESSDENIED;
    }
    return CopyContents(entry_, target, exclude, skipStorages, skipStreams, true);
  }

  // Copies the element to the target first and, for a move, destroys the source only after the
  // whole copy has succeeded. A failure therefore leaves the source in place, though the target
  // may keep a partial copy.
  HRESULT MoveElementTo(const OLECHAR* name, IStorage* target, const OLECHAR* newName, DWORD flags) override {
    if (!target) return STG_E_INVALIDPOINTER;
    HRESULT hr = CheckName(name);
    if (SUCCEEDED(hr)) hr = CheckName(newName);
    if (FAILED(hr)) return hr;
    if (flags != kStgMoveMove && flags != kStgMoveCopy) return STG_E_INVALIDFLAG;
    std::uint32_t index;
    std::uint8_t type;
    {
      CriticalSectionLock g(file_->Lock());
      hr = Alive();
      if (FAILED(hr)) return hr;
      if (flags == kStgMoveMove && !Writable()) return STG_E_ACCESSDENIED;
      index = file_->Find(entry_, NameView(name));
      if (index == kNoStream) return STG_E_FILENOTFOUND;
      type = file_->Entry(index).type;
      // For a storage the walk starts from the element being moved, not from this storage. Moving
      // A into A or into A\B is refused, while moving A into its sibling C is fine.
      if (type == kTypeStorage && IsInside(target, index)) return STG_E_ACCESSDENIED;
      // Moving an element onto itself would destroy it before it is copied.
      auto* same = dynamic_cast<StorageObject*>(target);
      // CompareNames ignores case, so "data" to "DATA" within one storage counts as the same
      // element. The test applies to copies as well, because creating the destination with
      // STGM_CREATE replaces an element of that name.
      if (same && same->file_ == file_ && same->entry_ == entry_ &&
          detail::CompareNames(NameView(name), NameView(newName)) == 0)
        return STG_E_ACCESSDENIED;
    }
    constexpr DWORD kCreateMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    if (type == kTypeStream) {
      IStream* dst = nullptr;
      hr = target->CreateStream(newName, kCreateMode, 0, 0, &dst);
      if (FAILED(hr)) return hr;
      hr = CopyStreamData(index, dst);
      dst->Release();
    } else {
      IStorage* dst = nullptr;
      hr = target->CreateStorage(newName, kCreateMode, 0, 0, &dst);
      if (FAILED(hr)) return hr;
      hr = CopyContents(index, dst, nullptr, false, false, true);
      dst->Release();
    }
    if (FAILED(hr) || flags == kStgMoveCopy) return hr;
    return DestroyElement(name);
  }

  HRESULT Commit(DWORD) override {
    CriticalSectionLock g(file_->Lock());
    HRESULT hr = Alive();
    if (FAILED(hr)) return hr;
    return file_->Flush();
  }
  HRESULT Revert() override { return S_OK; }

  HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    auto items = std::make_shared<std::vector<EnumItem>>();
    {
      CriticalSectionLock g(file_->Lock());
      HRESULT hr = Alive();
      if (FAILED(hr)) return hr;
      // The kids are kept in CompareNames order, so the enumeration gives shorter names first: "b"
      // comes before "aa". Copying them all under one lock makes the snapshot consistent.
      for (std::uint32_t k : file_->Entry(entry_).kids) {
        const DirEntry& e = file_->Entry(k);
        items->push_back(EnumItem{e.name, e.type == kTypeStorage ? DWORD(STGTY_STORAGE) : DWORD(STGTY_STREAM),
                                  e.type == kTypeStream ? e.size : 0, e.ctime, e.mtime, e.clsid, e.stateBits});
      }
    }
    *out = new (std::nothrow) EnumObject(std::move(items), 0);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  // Does not look at openCount, unlike RenameElement and CreateElement. An object still open on
  // the entry finds a changed generation on its next call and returns STG_E_REVERTED.
  HRESULT DestroyElement(const OLECHAR* name) override {
    HRESULT hr = CheckName(name);
    if (FAILED(hr)) return hr;
    CriticalSectionLock g(file_->Lock());
    hr = Alive();
    if (FAILED(hr)) return hr;
    if (!Writable()) return STG_E_ACCESSDENIED;
    const std::uint32_t index = file_->Find(entry_, NameView(name));
    if (index == kNoStream) return STG_E_FILENOTFOUND;
    return file_->DestroyEntry(entry_, index);
  }

  HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) override {
    HRESULT hr = CheckName(oldName);
    if (SUCCEEDED(hr)) hr = CheckName(newName);
    if (FAILED(hr)) return hr;
    CriticalSectionLock g(file_->Lock());
    hr = Alive();
    if (FAILED(hr)) return hr;
    if (!Writable()) return STG_E_ACCESSDENIED;
    const std::uint32_t index = file_->Find(entry_, NameView(oldName));
    if (index == kNoStream) return STG_E_FILENOTFOUND;
    const std::uint32_t other = file_->Find(entry_, NameView(newName));
    // Finding the same entry under the new name is allowed, since the lookup ignores case: this is
    // how "data" can become "Data". Only a different element with that name blocks the rename.
    if (other != kNoStream && other != index) return STG_E_ACCESSDENIED;
    if (file_->Entry(index).openCount > 0) return STG_E_ACCESSDENIED;
    return file_->RenameEntry(entry_, index, NameView(newName));
  }

  HRESULT SetElementTimes(const OLECHAR* name, const FILETIME* created, const FILETIME*,
                          const FILETIME* modified) override {
    CriticalSectionLock g(file_->Lock());
    HRESULT hr = Alive();
    if (FAILED(hr)) return hr;
    if (!Writable()) return STG_E_ACCESSDENIED;
    std::uint32_t index = entry_;
    // Without a name the call is about this storage itself. A null created or modified pointer
    // leaves that time as it was, and the access time parameter is ignored.
    if (name) {
      if (FAILED(CheckName(name))) return STG_E_INVALIDNAME;
      index = file_->Find(entry_, NameView(name));
      if (index == kNoStream) return STG_E_FILENOTFOUND;
    }
    DirEntry& e = file_->Entry(index);
    // The root's times are the file's own, and the format keeps no times for streams.
    if (e.type != kTypeStorage) return S_OK;
    if (created) e.ctime = FromFileTime(*created);
    if (modified) e.mtime = FromFileTime(*modified);
    file_->TouchEntry(index);
    return S_OK;
  }

  HRESULT SetClass(REFCLSID clsid) override {
    CriticalSectionLock g(file_->Lock());
    HRESULT hr = Alive();
    if (FAILED(hr)) return hr;
    if (!Writable()) return STG_E_ACCESSDENIED;
    // Changes the entry in memory; it reaches the file with the next Flush.
    file_->Entry(entry_).clsid = clsid;
    file_->TouchEntry(entry_);
    return S_OK;
  }

  HRESULT SetStateBits(DWORD bits, DWORD mask) override {
    CriticalSectionLock g(file_->Lock());
    HRESULT hr = Alive();
    if (FAILED(hr)) return hr;
    if (!Writable()) return STG_E_ACCESSDENIED;
    DirEntry& e = file_->Entry(entry_);
    // Only the bits selected by mask change. With old bits 1100, new bits 0011 and mask 0110, the
    // kept part is 1000 and the new part 0010, giving 1010.
    e.stateBits = (e.stateBits & ~mask) | (bits & mask);
    file_->TouchEntry(entry_);
    return S_OK;
  }

  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    CriticalSectionLock g(file_->Lock());
    HRESULT hr = Alive();
    if (FAILED(hr)) return hr;
    const DirEntry& e = file_->Entry(entry_);
    std::memset(stat, 0, sizeof(*stat));
    if (!(flags & STATFLAG_NONAME)) {
      // The root reports the path of its file as its name; other storages report their element
      // name.
      stat->pwcsName = TaskString(entry_ == 0 ? Utf8ToUtf16(file_->Path()) : e.name);
      if (!stat->pwcsName) return STG_E_INSUFFICIENTMEMORY;
    }
    stat->type = STGTY_STORAGE;
    stat->ctime = ToFileTime(e.ctime);
    stat->mtime = ToFileTime(e.mtime);
    stat->grfMode = mode_;
    stat->clsid = e.clsid;
    stat->grfStateBits = e.stateBits;
    return S_OK;
  }

 private:
  ~StorageObject() = default;

  // True when target is a storage of this file at or below `top` (copying there never ends).
  bool IsInside(IStorage* target, std::uint32_t top = kNoStream) const {
    // Follows the parent links upwards from the target until it meets top or runs out of parents.
    // If top is 3 and the target is entry 7 with parent 3, the second step matches. A target of
    // another class or another file cannot be inside and gives false. Call with the lock held, as
    // the links are read from the live directory.
    if (top == kNoStream) top = entry_;
    auto* other = dynamic_cast<StorageObject*>(target);
    if (!other || other->file_ != file_) return false;
    for (std::uint32_t i = other->entry_; i != kNoStream; i = file_->Entry(i).parent)
      if (i == top) return true;
    return false;
  }

  // Shared first half of CreateStream and CreateStorage: validates, replaces an existing element
  // if asked to, adds the entry and marks it open. All of it after the argument checks happens
  // under one lock, so no other thread can open or create the same name in between.
  HRESULT CreateElement(const OLECHAR* name, DWORD mode, std::uint8_t type, void** out, std::uint32_t* index,
                        std::uint32_t* generation) {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    HRESULT hr = CheckName(name);
    if (FAILED(hr)) return hr;
    hr = CheckAccessShare(mode);
    if (FAILED(hr)) return hr;
    if (mode & (STGM_TRANSACTED | STGM_CONVERT | STGM_DELETEONRELEASE | STGM_PRIORITY)) return STG_E_INVALIDFLAG;
    CriticalSectionLock g(file_->Lock());
    hr = Alive();
    if (FAILED(hr)) return hr;
    if (!Writable()) return STG_E_ACCESSDENIED;
    const std::u16string_view n = NameView(name);
    const std::uint32_t existing = file_->Find(entry_, n);
    if (existing != kNoStream) {
      if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
      // An element of the same name, stream or storage, is replaced only while no object is open
      // on it.
      if (file_->Entry(existing).openCount > 0) return STG_E_ACCESSDENIED;
      hr = file_->DestroyEntry(entry_, existing);
      if (FAILED(hr)) return hr;
    }
    hr = file_->AddEntry(entry_, n, type, index);
    if (FAILED(hr)) return hr;
    // The entry is looked up again after AddEntry because Entry returns a reference into a vector,
    // and growing that vector would invalidate an earlier one.
    ++file_->Entry(*index).openCount;
    *generation = file_->Entry(*index).generation;
    return S_OK;
  }

  HRESULT OpenElement(const OLECHAR* name, DWORD mode, std::uint8_t type, void** out, std::uint32_t* index,
                      std::uint32_t* generation) {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    HRESULT hr = CheckName(name);
    if (FAILED(hr)) return hr;
    hr = CheckAccessShare(mode);
    if (FAILED(hr)) return hr;
    if (mode & (STGM_TRANSACTED | STGM_CONVERT | STGM_CREATE | STGM_DELETEONRELEASE | STGM_PRIORITY))
      return STG_E_INVALIDFLAG;
    CriticalSectionLock g(file_->Lock());
    hr = Alive();
    if (FAILED(hr)) return hr;
    // A child cannot be opened with more access than its parent storage has. Reading needs no such
    // check.
    if (WantsWrite(mode) && !Writable()) return STG_E_ACCESSDENIED;
    const std::uint32_t found = file_->Find(entry_, NameView(name));
    // An element of the other type is reported as not found, the same as a missing one.
    // CopyContents relies on this result when it decides to create a storage.
    if (found == kNoStream || file_->Entry(found).type != type) return STG_E_FILENOTFOUND;
    DirEntry& e = file_->Entry(found);
    if (e.openCount > 0) return STG_E_ACCESSDENIED;  // elements are opened exclusively
    ++e.openCount;
    *index = found;
    *generation = e.generation;
    return S_OK;
  }

  // Reads through the engine by entry index instead of opening the source, so a stream that is
  // already open can still be copied and no seek position is disturbed. The target is emptied
  // first.
  HRESULT CopyStreamData(std::uint32_t source, IStream* target) {
    std::vector<std::uint8_t> buf;
    std::uint64_t offset = 0;
    HRESULT hr = target->SetSize(ULARGE_INTEGER{});
    if (FAILED(hr)) return hr;
    for (;;) {
      std::size_t got = 0;
      {
        CriticalSectionLock g(file_->Lock());
        const DirEntry& e = file_->Entry(source);
        if (offset >= e.size) break;
        // The size is read afresh under the lock in each round and the buffer fitted to what is
        // left. A stream of 2.5 MiB goes in chunks of 1, 1 and 0.5 MiB, after which offset equals
        // the size and the loop ends.
        buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, e.size - offset)));
        hr = file_->ReadStream(source, offset, buf.data(), buf.size(), &got);
        if (FAILED(hr)) return hr;
      }
      if (got == 0) break;
      ULONG put = 0;
      hr = target->Write(buf.data(), static_cast<ULONG>(got), &put);
      if (FAILED(hr)) return hr;
      // A target that accepts fewer bytes without reporting an error would leave a cut stream
      // behind, so the shortfall is turned into a failure.
      if (put != got) return STG_E_MEDIUMFULL;
      offset += got;
    }
    return S_OK;
  }

  // Copies the children of `source` (and its class and state bits) into target, storage by
  // storage with an explicit work list. Existing storages of the target are merged into,
  // existing streams replaced.
  HRESULT CopyContents(std::uint32_t source, IStorage* target, SNB exclude, bool skipStorages, bool skipStreams,
                       bool top) {
    struct Job {
      std::uint32_t source;
      IStorage* target;  // owned reference
    };
    // Every job owns one reference to its target. Taking one for the caller's storage as well lets
    // the loop release each job alike.
    target->AddRef();
    std::vector<Job> work = {{source, target}};
    HRESULT hr = S_OK;
    constexpr DWORD kCreateMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    constexpr DWORD kOpenMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    while (!work.empty()) {
      Job job = work.back();
      work.pop_back();
      struct Kid {
        std::uint32_t index;
        std::u16string name;
        std::uint8_t type;
      };
      std::vector<Kid> kids;
      CLSID clsid{};
      DWORD stateBits = 0;
      {
        CriticalSectionLock g(file_->Lock());
        const DirEntry& e = file_->Entry(job.source);
        clsid = e.clsid;
        stateBits = e.stateBits;
        // Names, types and indexes are copied out so that the lock can be released before any call
        // on the target, which may take another file's lock.
        for (std::uint32_t k : e.kids) kids.push_back({k, file_->Entry(k).name, file_->Entry(k).type});
      }
      // A null class and zero state bits are not passed on, so a target that is merged into keeps
      // its own values. After a failure the loop still takes the remaining jobs, but the success
      // tests reduce each of them to releasing its target, and the first error code is what is
      // returned.
      if (SUCCEEDED(hr) && !(clsid == GUID_NULL)) hr = job.target->SetClass(clsid);
      if (SUCCEEDED(hr) && stateBits) hr = job.target->SetStateBits(stateBits, 0xFFFFFFFFu);
      for (std::size_t i = 0; SUCCEEDED(hr) && i < kids.size(); ++i) {
        const Kid& kid = kids[i];
        // The name list applies to direct children of the copied storage only; an element of the
        // same name deeper down is copied.
        if (top && job.source == source && exclude) {
          bool skip = false;
          for (SNB p = exclude; *p; ++p)
            if (detail::CompareNames(NameView(*p), kid.name) == 0) skip = true;
          if (skip) continue;
        }
        if (kid.type == kTypeStream) {
          if (skipStreams && job.source == source) continue;
          IStream* dst = nullptr;
          hr = job.target->CreateStream(kid.name.c_str(), kCreateMode, 0, 0, &dst);
          if (SUCCEEDED(hr)) {
            hr = CopyStreamData(kid.index, dst);
            dst->Release();
          }
        } else {
          if (skipStorages && job.source == source) continue;
          IStorage* dst = nullptr;
          hr = job.target->OpenStorage(kid.name.c_str(), nullptr, kOpenMode, nullptr, 0, &dst);
          // Opening is tried first so that an existing storage is merged into. Only "not found"
          // leads to creation; any other error, such as the storage being open elsewhere, ends the
          // copy. If the name belongs to a stream in a target of this class, opening also reports
          // "not found", and the create flag then replaces that stream.
          if (hr == STG_E_FILENOTFOUND) hr = job.target->CreateStorage(kid.name.c_str(), kCreateMode, 0, 0, &dst);
          // The new job takes over the reference held in dst. Queuing it instead of recursing
          // keeps stack use constant for deeply nested storages.
          if (SUCCEEDED(hr)) work.push_back({kid.index, dst});
        }
      }
      job.target->Release();
    }
    for (Job& j : work) j.target->Release();
    return hr;
  }
};

// A new file must be writable, so plain STGM_READ is refused here although CheckAccessShare
// accepts it. STGM_CREATE and STGM_DELETEONRELEASE are let through, as the callers act on them.
HRESULT CheckCreateMode(DWORD mode) {
  HRESULT hr = CheckAccessShare(mode);
  if (FAILED(hr)) return hr;
  if (!WantsWrite(mode)) return STG_E_INVALIDFLAG;
  if (mode & (STGM_TRANSACTED | STGM_CONVERT | STGM_SIMPLE | STGM_PRIORITY | STGM_DIRECT_SWMR)) return STG_E_INVALIDFLAG;
  return S_OK;
}

// Expects out to be checked and cleared by the caller. The returned object is the root storage,
// entry 0, with generation 0, the value a directory entry starts with.
HRESULT CreateAt(const std::string& path, DWORD mode, bool failIfExists, int version, IStorage** out) {
  std::shared_ptr<CompoundFile> file;
  CompoundFile::Options options;
  options.version = version;
  HRESULT hr = CompoundFile::Create(AbsolutePath(path), mode, failIfExists, (mode & STGM_DELETEONRELEASE) != 0,
                                    options, &file);
  if (FAILED(hr)) return hr;
  *out = new StorageObject(std::move(file), 0, 0, mode);
  return S_OK;
}

// A new file in the temporary folder, made atomically with an unpredictable name.
HRESULT MakeScratchPath(std::string* path) {
  const char* dir = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp.
  std::string tmpl = (dir && *dir) ? dir : "/tmp";
  if (tmpl.back() != '/') tmpl.push_back('/');
  tmpl += "~DFXXXXXX.tmp";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkstemps replaces the X characters in place, hence the writable, terminated buffer. The 4 is
  // the length of the ".tmp" suffix that must stay untouched. The empty file remains on disk after
  // the close and reserves the name until the engine opens it by path.
  const int fd = ::mkstemps(buf.data(), 4);
  if (fd < 0) return STG_E_ACCESSDENIED;
  ::close(fd);
  *path = buf.data();
  return S_OK;
}

HRESULT CreateDocfileImpl(const char* utf8Path, DWORD mode, int version, IStorage** out) {
  if (!out) return STG_E_INVALIDPOINTER;
  *out = nullptr;
  HRESULT hr = CheckCreateMode(mode);
  if (FAILED(hr)) return hr;
  if (!utf8Path) {
    std::string path;
    hr = MakeScratchPath(&path);
    if (FAILED(hr)) return hr;
    // The scratch file already exists at this point, so failIfExists must be false or creation
    // would fail on it. It is removed again if creation fails, since the caller never learns its
    // name.
    hr = CreateAt(path, mode, false, version, out);
    if (FAILED(hr)) ::unlink(path.c_str());
    return hr;
  }
  // A null path asks for a scratch file, but an empty one is an error.
  if (!*utf8Path) return STG_E_INVALIDNAME;
  // Without STGM_CREATE an existing file makes the call fail; with it, the file is replaced.
  return CreateAt(utf8Path, mode, (mode & STGM_CREATE) == 0, version, out);
}

}  // namespace

HRESULT CreateDocfile(const char* utf8Path, DWORD mode, IStorage** out) {
  return CreateDocfileImpl(utf8Path, mode, 4, out);
}

HRESULT CreateDocfileVersion(const char* utf8Path, DWORD mode, int version, IStorage** out) {
  if (version != 3 && version != 4) {
    // CreateDocfileImpl is not reached on this path, so the result is cleared here, if there is a
    // place to put it.
    if (out) *out = nullptr;
    return STG_E_INVALIDPARAMETER;
  }
  return CreateDocfileImpl(utf8Path, mode, version, out);
}

HRESULT OpenDocfile(const char* utf8Path, DWORD mode, IStorage** out) {
  if (!out) return STG_E_INVALIDPOINTER;
  *out = nullptr;
  if (!utf8Path || !*utf8Path) return STG_E_INVALIDNAME;
  HRESULT hr = CheckAccessShare(mode);
  if (FAILED(hr)) return hr;
  // STGM_CREATE and STGM_DELETEONRELEASE are refused here, although creation accepts them.
  if (mode & (STGM_TRANSACTED | STGM_CONVERT | STGM_SIMPLE | STGM_PRIORITY | STGM_CREATE | STGM_DELETEONRELEASE |
              STGM_DIRECT_SWMR))
    return STG_E_INVALIDFLAG;
  std::shared_ptr<CompoundFile> file;
  hr = CompoundFile::Open(AbsolutePath(utf8Path), mode, &file);
  if (FAILED(hr)) return hr;
  *out = new StorageObject(std::move(file), 0, 0, mode);
  return S_OK;
}

}  // namespace pelmor::storage

HRESULT StgCreateDocfile(const OLECHAR* name, DWORD mode, DWORD reserved, IStorage** out) {
  if (!out) return STG_E_INVALIDPOINTER;
  *out = nullptr;
  if (reserved != 0) return STG_E_INVALIDPARAMETER;
  // A null name is passed on as null, which makes CreateDocfile use a scratch file in the
  // temporary folder.
  if (!name) return pelmor::storage::CreateDocfile(nullptr, mode, out);
  const std::string path = pelmor::Utf16ToUtf8(name);
  return pelmor::storage::CreateDocfile(path.c_str(), mode, out);
}

HRESULT StgOpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                       IStorage** out) {
  if (!out) return STG_E_INVALIDPOINTER;
  *out = nullptr;
  if (priority || exclude) return STG_E_INVALIDFUNCTION;
  if (reserved != 0) return STG_E_INVALIDPARAMETER;
  // Unlike creation, opening has no meaning for a null name.
  if (!name) return STG_E_INVALIDNAME;
  const std::string path = pelmor::Utf16ToUtf8(name);
  return pelmor::storage::OpenDocfile(path.c_str(), mode, out);
}

// Looks only at the first eight bytes, so S_OK means the signature matches and not that the file
// will open; the full check is done by CompoundFile::Open.
HRESULT StgIsStorageFile(const OLECHAR* name) {
  if (!name) return STG_E_INVALIDNAME;
  const std::string path = pelmor::Utf16ToUtf8(name);
  FILE* f = std::fopen(path.c_str(), "rb");
  // errno is read straight after the failed fopen, before another call can change it. Every cause
  // other than a missing file is reported as access denied.
  if (!f) return errno == ENOENT ? STG_E_FILENOTFOUND : STG_E_ACCESSDENIED;
  unsigned char sig[8] = {};
  const std::size_t n = std::fread(sig, 1, sizeof(sig), f);
  std::fclose(f);
  static const unsigned char kSig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  // A file too short for the signature is a normal "no": with 5 bytes, n is 5 and the result is
  // S_FALSE, not an error.
  return n == sizeof(sig) && std::memcmp(sig, kSig, sizeof(sig)) == 0 ? S_OK : S_FALSE;
}
