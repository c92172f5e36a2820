#include "application/winapp/foundation/streams/FileStream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/win/file.h"

namespace {
// A copy of text in task-allocator memory, or null.
LPOLESTR TaskCopy(const std::u16string& text) {
  auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!p) return nullptr;
  std::copy(text.begin(), text.end(), p);
  p[text.size()] = u'\0';
  return p;
}

std::size_t Length16(LPCOLESTR s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Write-behind of temporary files (the delete-on-release ones: capture data, record scratch).
// A long capture writes gigabytes into them at a steady pace while its database reads them once
// right behind; left to itself the system keeps every written page in its cache until memory
// runs short, so each new megabyte lands on pages the machine has not touched for a long time,
// the slowest memory it can give. Here writeback starts as soon as a slice of written data is
// complete; a slice that a reader has been through since has its pages handed back once enough
// more was written for its writeback to be normally over, without waiting for the disk (pages
// still on their way stay cached: a slow disk never holds the writer up here), and so have the
// oldest slices, waited for on disk, once more than the kept amount of temporary data written by
// the whole process sits in the cache. The next writes reuse those pages.
// Readers lose nothing: released pages are read back from the file, and only pages already on
// disk are released.
class TempWriteBehind {
 public:
  static constexpr std::uint64_t kSliceBytes = 8ull << 20;
  static constexpr std::uint64_t kKeepBytes = 512ull << 20;
  // A read slice is released once this much more temporary data was written after its
  // writeback started: by then it is normally on disk and the release does not wait.
  static constexpr std::uint64_t kSettleBytes = 32ull << 20;

  static TempWriteBehind& Instance() {
    static TempWriteBehind* const instance = new TempWriteBehind;  // lives to the end of the process
    return *instance;
  }

  void SetLimits(std::uint64_t keep, std::uint64_t slice, std::uint64_t settle) {
    std::lock_guard lock(lock_);
    keep_ = keep;
    slice_ = std::max<std::uint64_t>(slice, 1);
    settle_ = settle;
  }

  // count bytes were written at offset into fd, the file of owner.
  void Wrote(const void* owner, int fd, std::uint64_t offset, std::uint64_t count) {
    if (count == 0) return;
    std::vector<Release> releases;
    std::uint64_t kickFrom = 0, kickTo = 0;
    {
      std::lock_guard lock(lock_);
      written_ += count;
      Range* last = nullptr;
      for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it) {
        if (it->owner == owner) {
          last = &*it;
          break;
        }
      }
      if (last && last == &ranges_.back() && last->end == offset) {
        last->end += count;
      } else {
        ranges_.push_back(Range{owner, fd, offset, offset, offset, offset + count, {}});
        last = &ranges_.back();
      }
      cached_ += count;
      if (last->end - last->started >= slice_) {
        kickFrom = last->started;
        kickTo = last->end;
        last->kicks.push_back(Kick{last->end, written_});
        last->started = last->end;
      }
      // Slices read since they were written go first, then the oldest beyond the budget.
      for (auto it = ranges_.begin(); it != ranges_.end();) {
        while (it->readTo - it->begin >= slice_ && Settled(*it, it->begin + slice_)) Take(*it, slice_, false, releases);
        it = it->begin == it->end ? ranges_.erase(it) : it + 1;
      }
      while (cached_ > keep_ && !ranges_.empty()) {
        Take(ranges_.front(), std::min(ranges_.front().end - ranges_.front().begin, slice_), true, releases);
        if (ranges_.front().begin == ranges_.front().end) ranges_.pop_front();
      }
    }
    // Outside the lock: a reader noting its progress does not wait for the disk. The caller
    // holds the file of fd open.
    if (kickTo > kickFrom)
      ::sync_file_range(fd, static_cast<off_t>(kickFrom), static_cast<off_t>(kickTo - kickFrom), SYNC_FILE_RANGE_WRITE);
    for (const Release& r : releases) {
      if (r.wait)
        ::sync_file_range(r.fd, r.begin, r.count,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      ::posix_fadvise(r.fd, r.begin, r.count, POSIX_FADV_DONTNEED);
      ::close(r.fd);
    }
  }

  // count bytes were read at offset from the file of owner.
  void Read(const void* owner, std::uint64_t offset, std::uint64_t count) {
    if (count == 0) return;
    std::lock_guard lock(lock_);
    for (Range& r : ranges_) {
      if (r.owner == owner && offset <= r.readTo && offset + count > r.readTo)
        r.readTo = std::min(r.end, offset + count);
    }
  }

  // The file of owner closes: its ranges go (their pages leave with the file).
  void Forget(const void* owner) {
    std::lock_guard lock(lock_);
    for (auto it = ranges_.begin(); it != ranges_.end();) {
      if (it->owner == owner) {
        cached_ -= it->end - it->begin;
        it = ranges_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  struct Kick {
    std::uint64_t end;  // writeback was started up to here
    std::uint64_t at;   // when written_ stood here
  };
  struct Range {
    const void* owner;
    int fd;
    std::uint64_t begin;    // the oldest byte still cached
    std::uint64_t started;  // writeback was started up to here
    std::uint64_t readTo;   // a reader went through the range up to here
    std::uint64_t end;
    std::deque<Kick> kicks;  // writeback starts not yet released past, oldest first
  };
  // A release to make outside the lock, on a descriptor of its own (the file may close meanwhile).
  struct Release {
    int fd;
    off_t begin;
    off_t count;
    bool wait;  // wait for the disk first (over budget); otherwise pages not yet on disk stay
  };

  // Whether writeback of r up to upTo started at least settle_ bytes of writes ago. Under the lock.
  bool Settled(Range& r, std::uint64_t upTo) {
    while (!r.kicks.empty() && r.kicks.front().end < upTo) r.kicks.pop_front();
    return !r.kicks.empty() && r.kicks.front().at + settle_ <= written_;
  }

  // Moves n bytes at the front of r out of the bookkeeping into releases. Under the lock.
  void Take(Range& r, std::uint64_t n, bool wait, std::vector<Release>& releases) {
    const int fd = ::fcntl(r.fd, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) releases.push_back(Release{fd, static_cast<off_t>(r.begin), static_cast<off_t>(n), wait});
    r.begin += n;
    r.started = std::max(r.started, r.begin);
    r.readTo = std::max(r.readTo, r.begin);
    cached_ -= n;
  }

  std::mutex lock_;
  std::deque<Range> ranges_;  // oldest first
  std::uint64_t cached_ = 0;
  std::uint64_t keep_ = kKeepBytes;
  std::uint64_t slice_ = kSliceBytes;
  std::uint64_t settle_ = kSettleBytes;
  std::uint64_t written_ = 0;  // all temporary data written so far
};
}  // namespace

// ---- file object ----

FileStreamImpl::~FileStreamImpl() {
  if (fd_ < 0) return;
  if (mode_ & STGM_DELETEONRELEASE) TempWriteBehind::Instance().Forget(this);
  bool remove = false;
  if (mode_ & STGM_DELETEONRELEASE) {
    // Delete only the file this object opened, even if another one was put under its name.
    struct stat mine, there;
    remove = !absolutePath_.empty() && ::fstat(fd_, &mine) == 0 && ::stat(absolutePath_.c_str(), &there) == 0 &&
             mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
  }
  ::close(fd_);
  if (remove) pelmor::win::DeleteFile(absolutePath_.c_str());
}

HRESULT FileStreamImpl::GetClassID(CLSID*) {
  PELMOR_REPORT_INTERNAL_ERROR();
  return E_NOTIMPL;
}

HRESULT FileStreamImpl::IsDirty() { return S_FALSE; }

HRESULT FileStreamImpl::Load(LPCOLESTR fileName, DWORD mode) {
  if (fd_ >= 0) return STG_E_INUSE;

  int flags;
  switch (mode & 0x0F) {
    case STGM_READ:
      flags = O_RDONLY;
      break;
    case STGM_WRITE:
      flags = O_WRONLY;
      break;
    case STGM_READWRITE:
      flags = O_RDWR;
      break;
    default:
      return E_INVALIDARG;
  }
  // There are no share modes on this system: an exclusive opener takes an exclusive lock on
  // the file, the deny-write and deny-read modes a shared one, and deny-none none at all.
  int lockKind;
  switch (mode & 0xF0) {
    case STGM_SHARE_EXCLUSIVE:
      lockKind = LOCK_EX;
      break;
    case STGM_SHARE_DENY_WRITE:
    case STGM_SHARE_DENY_READ:
      lockKind = LOCK_SH;
      break;
    case STGM_SHARE_DENY_NONE:
      lockKind = 0;
      break;
    default:
      return E_INVALIDARG;
  }
  const bool create = (mode & STGM_CREATE) != 0;
  if (!fileName || !*fileName) return STG_E_ACCESSDENIED;

  std::string name = pelmor::Utf16ToUtf8(std::u16string_view(fileName, Length16(fileName)));
  std::string absolute = pelmor::win::AbsolutePath(name);
  const int fd = ::open(absolute.c_str(), flags | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  if (fd < 0) return STG_E_ACCESSDENIED;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (lockKind && ::flock(fd, lockKind | LOCK_NB) != 0) ||
      (create && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return STG_E_ACCESSDENIED;
  }
  fd_ = fd;
  mode_ = mode;
  // An exclusive holder is the only one that changes the file: its size is kept from here on.
  sizeKnown_ = lockKind == LOCK_EX;
  size_ = create ? 0 : static_cast<std::uint64_t>(st.st_size);
  name_ = std::move(name);
  absolutePath_ = std::move(absolute);
  return S_OK;
}

HRESULT FileStreamImpl::Save(LPCOLESTR, BOOL) {
  PELMOR_REPORT_INTERNAL_ERROR();
  return E_NOTIMPL;
}

HRESULT FileStreamImpl::SaveCompleted(LPCOLESTR) {
  PELMOR_REPORT_INTERNAL_ERROR();
  return E_NOTIMPL;
}

HRESULT FileStreamImpl::GetCurFile(LPOLESTR* fileName) {
  if (!fileName) return E_POINTER;
  LPOLESTR copy = TaskCopy(pelmor::Utf8ToUtf16(name_));
  if (!copy) return E_OUTOFMEMORY;
  *fileName = copy;
  return S_OK;
}

HRESULT FileStreamImpl::ReadAt(std::uint64_t offset, void* buffer, ULONG count, ULONG* read) {
  ULONG done = 0;
  HRESULT hr;
  bool temporary;
  {
    pelmor::win::CriticalSectionLock lock(lock_);
    if (read) *read = 0;
    if (fd_ < 0) {
      PELMOR_REPORT_INTERNAL_ERROR();
      return STG_E_READFAULT;
    }
    hr = pelmor::win::ReadFileAt(fd_, offset, buffer, count, &done);
    if (read) *read = done;
    temporary = (mode_ & STGM_DELETEONRELEASE) != 0;
  }
  if (temporary) TempWriteBehind::Instance().Read(this, offset, done);
  return hr;
}

HRESULT FileStreamImpl::WriteAt(std::uint64_t offset, const void* buffer, ULONG count, ULONG* written) {
  ULONG done = 0;
  HRESULT hr;
  int fd;
  bool temporary;
  {
    pelmor::win::CriticalSectionLock lock(lock_);
    fd = fd_;
    temporary = (mode_ & STGM_DELETEONRELEASE) != 0;
    if (written) *written = 0;
    if (fd_ < 0) {
      PELMOR_REPORT_INTERNAL_ERROR();
      return STG_E_WRITEFAULT;
    }
    hr = pelmor::win::WriteFileAt(fd_, offset, buffer, count, &done);
    if (written) *written = done;
    if (hr != S_OK || done != count)
      sizeKnown_ = false;  // asked of the system from now on
    else if (count && offset + count > size_)
      size_ = offset + count;
  }
  // The descriptor stays open while this call runs (the caller holds the object).
  if (temporary) TempWriteBehind::Instance().Wrote(this, fd, offset, done);
  return hr;
}

HRESULT FileStreamImpl::SetFileSize(std::uint64_t size) {
  pelmor::win::CriticalSectionLock lock(lock_);
  if (fd_ < 0) {
    PELMOR_REPORT_INTERNAL_ERROR();
    return E_FAIL;
  }
  if (!pelmor::win::SetFileSize(fd_, size)) {
    sizeKnown_ = false;
    return E_FAIL;
  }
  size_ = size;
  return S_OK;
}

HRESULT FileStreamImpl::FileSize(std::uint64_t* size) {
  pelmor::win::CriticalSectionLock lock(lock_);
  if (fd_ < 0) return STG_E_INVALIDHANDLE;
  if (sizeKnown_) {
    *size = size_;
    return S_OK;
  }
  return pelmor::win::GetFileSize(fd_, size) ? S_OK : STG_E_ACCESSDENIED;
}

HRESULT FileStreamImpl::StatFile(STATSTG* stat, DWORD flag) {
  if (!stat) return STG_E_INVALIDPOINTER;
  std::memset(stat, 0, sizeof *stat);
  if (fd_ < 0) return STG_E_INVALIDHANDLE;
  stat->type = STGTY_STREAM;
  std::uint64_t size = 0;
  if (FileSize(&size) != S_OK) return STG_E_ACCESSDENIED;
  stat->cbSize.QuadPart = size;
  if (!pelmor::win::GetFileTimes(fd_, &stat->ctime, &stat->atime, &stat->mtime)) return STG_E_ACCESSDENIED;
  stat->grfMode = mode_;
  stat->grfLocksSupported = 0;
  if (!(flag & STATFLAG_NONAME)) {
    stat->pwcsName = TaskCopy(pelmor::Utf8ToUtf16(name_));
    if (!stat->pwcsName) return STG_E_INSUFFICIENTMEMORY;
  }
  return S_OK;
}

// ---- view ----

void* FileStream::FindInterface(REFIID iid) {
  // Every answer needs the file object: a view made by class identifier gets it here.
  if (!EnsureFile()) return nullptr;
  if (iid == IID_IUnknown || iid == IID_IStream || iid == IID_ISequentialStream) return static_cast<IStream*>(this);
  if (iid == IID_IPersistFile || iid == IID_IPersist) return static_cast<IPersistFile*>(this);
  return nullptr;
}

bool FileStream::Setup(FileStreamImpl* const& file) {
  file_ = file;
  return true;
}

bool FileStream::EnsureFile() {
  if (file_) return true;
  FileStreamImpl* file = nullptr;
  if (!CreateFileStreamImpl(&file)) return false;
  file_ = ComPtr<FileStreamImpl>::Attach(file);
  return true;
}

std::uint64_t FileStream::CurrentSize() {
  std::uint64_t size = 0;
  if (!file_ || file_->FileSize(&size) != S_OK) {
    PELMOR_REPORT_INTERNAL_ERROR();
    return 0;
  }
  return size;
}

HRESULT FileStream::GetSize(std::uint64_t* size) {
  if (!size) return E_POINTER;
  return file_ ? file_->FileSize(size) : E_FAIL;
}

HRESULT FileStream::Read(void* buffer, ULONG count, ULONG* read) {
  if (read) *read = 0;
  if (!file_) return E_ACCESSDENIED;
  ULONG done = 0;
  const HRESULT hr = file_->ReadAt(position_, buffer, count, &done);
  if (hr == S_OK) {
    position_ += done;
    if (read) *read = done;
  }
  return hr;
}

HRESULT FileStream::Write(const void* buffer, ULONG count, ULONG* written) {
  if (written) *written = 0;
  if (!file_) return E_ACCESSDENIED;
  ULONG done = 0;
  const HRESULT hr = file_->WriteAt(position_, buffer, count, &done);
  if (hr == S_OK) {
    position_ += done;
    if (written) *written = done;
  }
  return hr;
}

HRESULT FileStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  if (origin > STREAM_SEEK_END) return E_INVALIDARG;
  StreamSeekTarget(move.QuadPart, origin, position_, CurrentSize(), &position_);
  if (newPosition) newPosition->QuadPart = position_;
  return S_OK;
}

HRESULT FileStream::SetSize(ULARGE_INTEGER newSize) {
  if (!file_) return E_ACCESSDENIED;
  return file_->SetFileSize(newSize.QuadPart);
}

void FileStream::ReportUnsupported() { PELMOR_REPORT_INTERNAL_ERROR(); }

HRESULT FileStream::Stat(STATSTG* stat, DWORD flags) {
  if (!file_) return E_FAIL;
  return file_->StatFile(stat, flags);
}

HRESULT FileStream::Clone(IStream** out) {
  if (!out) return E_POINTER;
  return CreateFileStreamView(out, file_.Get()) ? S_OK : E_OUTOFMEMORY;
}

HRESULT FileStream::GetClassID(CLSID* clsid) { return EnsureFile() ? file_->GetClassID(clsid) : E_OUTOFMEMORY; }
HRESULT FileStream::IsDirty() { return EnsureFile() ? file_->IsDirty() : E_OUTOFMEMORY; }
HRESULT FileStream::Load(LPCOLESTR fileName, DWORD mode) {
  return EnsureFile() ? file_->Load(fileName, mode) : E_OUTOFMEMORY;
}
HRESULT FileStream::Save(LPCOLESTR fileName, BOOL remember) {
  return EnsureFile() ? file_->Save(fileName, remember) : E_OUTOFMEMORY;
}
HRESULT FileStream::SaveCompleted(LPCOLESTR fileName) {
  return EnsureFile() ? file_->SaveCompleted(fileName) : E_OUTOFMEMORY;
}
HRESULT FileStream::GetCurFile(LPOLESTR* fileName) {
  return EnsureFile() ? file_->GetCurFile(fileName) : E_OUTOFMEMORY;
}

// ---- creators ----

void SetTempFileWriteBehind(std::uint64_t keepBytes, std::uint64_t sliceBytes, std::uint64_t settleBytes) {
  TempWriteBehind::Instance().SetLimits(keepBytes, sliceBytes, settleBytes);
}

void ResetTempFileWriteBehind() {
  TempWriteBehind::Instance().SetLimits(TempWriteBehind::kKeepBytes, TempWriteBehind::kSliceBytes,
                                        TempWriteBehind::kSettleBytes);
}

bool CreateFileStreamImpl(FileStreamImpl** out) { return RCObject2<FileStreamImpl>::Create(out); }

bool CreateFileStreamView(IStream** out, FileStreamImpl* file) {
  return RCObject2<FileStream, FileStreamImpl*>::Create(out, file);
}

bool OpenFileStream(const char* path, bool shareRead, bool deleteOnRelease, IStream** out) {
  if (!path || !out) return false;
  DWORD mode = STGM_READWRITE | (shareRead ? STGM_SHARE_DENY_WRITE : STGM_SHARE_EXCLUSIVE);
  if (deleteOnRelease) mode |= STGM_DELETEONRELEASE;
  FileStreamImpl* raw = nullptr;
  if (!CreateFileStreamImpl(&raw)) return false;
  ComPtr<FileStreamImpl> file = ComPtr<FileStreamImpl>::Attach(raw);
  const std::u16string wide = pelmor::Utf8ToUtf16(path);
  if (file->Load(wide.c_str(), mode) != S_OK) return false;
  return CreateFileStreamView(out, file.Get());
}
