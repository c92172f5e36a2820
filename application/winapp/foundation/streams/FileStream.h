// IStream over a file: one file object (FileStreamImpl) owns the open descriptor, the open
// mode, the file name and a lock; any number of views (FileStream) share it, each with its own
// position. A view also answers IPersistFile, forwarded to its file object, which is how a view
// made by class identifier opens its file.
#pragma once

#include <cstdint>
#include <string>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/streams/StreamBase.h"
#include "platform/com/comptr.h"
#include "platform/com/objidl.h"
#include "platform/win/sync.h"

class FileStreamImpl : public RCObjectRootEx<RCObjectMultiThreadModel>, public IPersistFile {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<FileStreamImpl, IPersistFile, IUnknown>::Find(this, iid); }

  // IPersistFile
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT IsDirty() override;
  HRESULT Load(LPCOLESTR fileName, DWORD mode) override;
  HRESULT Save(LPCOLESTR fileName, BOOL remember) override;
  HRESULT SaveCompleted(LPCOLESTR fileName) override;
  HRESULT GetCurFile(LPOLESTR* fileName) override;

  // Positioned access under the file object's lock.
  HRESULT ReadAt(std::uint64_t offset, void* buffer, ULONG count, ULONG* read);
  HRESULT WriteAt(std::uint64_t offset, const void* buffer, ULONG count, ULONG* written);
  HRESULT SetFileSize(std::uint64_t size);
  HRESULT StatFile(STATSTG* stat, DWORD flag);
  // The file's size: kept by this object while it holds the file exclusively (every change goes
  // through it then), asked of the system otherwise.
  HRESULT FileSize(std::uint64_t* size);

 protected:
  FileStreamImpl() = default;
  ~FileStreamImpl();

 private:
  DWORD mode_ = 0;
  int fd_ = -1;
  std::string name_;          // the name given to Load (UTF-8)
  std::string absolutePath_;  // where the file was opened, for deletion on release
  // The size while the file is held exclusively and every write so far succeeded in full.
  bool sizeKnown_ = false;
  std::uint64_t size_ = 0;
  pelmor::win::CriticalSection lock_;
};

class FileStream : public RCObjectRootEx<RCObjectMultiThreadModel>,
                   public OptionalStreamMethods<FileStream, IStream>,
                   public IPersistFile,
                   public StreamSizeSource {
 public:
  static constexpr bool kUseBlockPool = true;

  void* FindInterface(REFIID iid);

  // IStream (CopyTo, Commit, Revert and the region locks unsupported)
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER newSize) override;
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  HRESULT Clone(IStream** out) override;

  // IPersistFile, forwarded to the file object (made on first use)
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT IsDirty() override;
  HRESULT Load(LPCOLESTR fileName, DWORD mode) override;
  HRESULT Save(LPCOLESTR fileName, BOOL remember) override;
  HRESULT SaveCompleted(LPCOLESTR fileName) override;
  HRESULT GetCurFile(LPOLESTR* fileName) override;

  // StreamSizeSource
  HRESULT GetSize(std::uint64_t* size) override;

  bool Setup(FileStreamImpl* const& file);
  static void ReportUnsupported();

 protected:
  FileStream() = default;
  ~FileStream() = default;

 private:
  bool EnsureFile();
  std::uint64_t CurrentSize();

  ComPtr<FileStreamImpl> file_;
  std::uint64_t position_ = 0;
};

// A new, closed file object with one reference; false when memory runs out.
bool CreateFileStreamImpl(FileStreamImpl** out);
// A view at position 0 over file (may be null), holding its own reference to it.
bool CreateFileStreamView(IStream** out, FileStreamImpl* file);
// Opens an existing file read/write as a file stream: shared for reading with shareRead
// (mode 0x22) or exclusive (0x12), deleted at the last release with deleteOnRelease.
bool OpenFileStream(const char* path, bool shareRead, bool deleteOnRelease, IStream** out);

// Files opened delete-on-release are temporary and written behind: writeback of written data
// starts once a slice of sliceBytes is complete; a slice read through since it was written is
// released from the system's cache at a later write once settleBytes more temporary data were
// written after its writeback started (without waiting: what is not on disk yet stays), and the
// oldest slices are released (waiting for the disk if need be) once the process's temporary
// files hold more than keepBytes of written data in the cache. Released pages are read back
// from the file when needed.
// Defaults: keep 512 MiB, slices of 8 MiB, settle 32 MiB. The setter is for tests; the reset
// restores the defaults.
void SetTempFileWriteBehind(std::uint64_t keepBytes, std::uint64_t sliceBytes, std::uint64_t settleBytes);
void ResetTempFileWriteBehind();
