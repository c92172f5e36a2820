/*
 * Keeps a stream's bytes in one growable heap buffer that several stream objects can work on, each
 * at its own position. A view turns a sequential Read or Write into a positioned ReadAt or WriteAt
 * on the body, then advances by the bytes moved. Size and capacity live in the body, so a write or
 * resize through one view shows in the others. The creators make the body first, and each view
 * then holds a reference to it.
 */
#include "application/winapp/foundation/streams/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
constexpr std::uint64_t kMaxSize = 0xFFFFFFFFu;
}

// ---- body ----

HRESULT MemoryStreamBody::Reallocate(ULONG capacity) {
  // A zero capacity still allocates one byte, so buffer_ is non-null and Stat answers size 0
  // instead of STG_E_INVALIDHANDLE; capacity_ itself stays 0.
  const ULONG allocated = capacity ? capacity : 1;
  std::unique_ptr<std::uint8_t[]> fresh(new (std::nothrow) std::uint8_t[allocated]);
  // Nothing has been changed yet, so a failed allocation leaves content, size and capacity as they
  // were.
  if (!fresh) return E_OUTOFMEMORY;
  // The content moves over; only the room behind it starts as zeros (a larger size or a write
  // past the end shows it), so the copied bytes are not cleared first.
  const ULONG keep = std::min(size_, capacity);
  if (keep) std::memcpy(fresh.get(), buffer_.get(), keep);
  std::memset(fresh.get() + keep, 0, allocated - keep);
  size_ = keep;
  buffer_ = std::move(fresh);
  capacity_ = capacity;
  return S_OK;
}

HRESULT MemoryStreamBody::ReadAt(std::uint64_t offset, void* buffer, ULONG count, ULONG* read) {
  if (read) *read = 0;
  // An offset equal to the size is the end and reads 0 bytes with S_OK; only one beyond it fails,
  // as when another view has shrunk the body. With size 10, offset 8 and count 5, 2 bytes are
  // read.
  if (offset > size_) return STG_E_INVALIDPOINTER;
  const ULONG n = std::min<ULONG>(count, size_ - static_cast<ULONG>(offset));
  if (n) std::memcpy(buffer, buffer_.get() + offset, n);
  if (read) *read = n;
  return S_OK;
}

HRESULT MemoryStreamBody::WriteAt(std::uint64_t offset, const void* bytes, ULONG count, ULONG* written) {
  if (written) *written = 0;
  if (offset > capacity_) return STG_E_INVALIDPOINTER;
  // Content is limited to 4 GiB - 1 bytes; what does not fit is refused, never dropped silently.
  const std::uint64_t end = std::min<std::uint64_t>(offset + count, kMaxSize);
  if (end > capacity_) {
    // Doubling spares a run of small appends a reallocation each time: from capacity 100, a write
    // ending at 101 gives 200, one ending at 350 gives 350.
    const std::uint64_t doubled = std::min<std::uint64_t>(std::uint64_t(capacity_) * 2, kMaxSize);
    const HRESULT hr = Reallocate(static_cast<ULONG>(std::max(end, doubled)));
    if (FAILED(hr)) return hr;
  }
  const auto n = static_cast<ULONG>(end - offset);
  if (n) std::memcpy(buffer_.get() + offset, bytes, n);
  size_ = std::max(size_, static_cast<ULONG>(end));
  if (written) *written = n;
  // Only the cut at kMaxSize makes n smaller than count; the part that fitted is already stored
  // and reported in written.
  return n == count ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT MemoryStreamBody::SetSize(std::uint64_t size) {
  // Changes the length only within the present allocation; a larger size needs Reserve or a write
  // first.
  if (size > capacity_) return E_INVALIDARG;
  size_ = static_cast<ULONG>(size);
  return S_OK;
}

void MemoryStreamBody::ReportUnsupported() { PELMOR_REPORT_INTERNAL_ERROR(); }

HRESULT MemoryStreamBody::Stat(STATSTG* stat, DWORD) {
  if (!stat) return STG_E_INVALIDPOINTER;
  std::memset(stat, 0, sizeof *stat);
  if (!buffer_) return STG_E_INVALIDHANDLE;
  stat->type = STGTY_STREAM;
  stat->cbSize.QuadPart = size_;
  return S_OK;
}

HRESULT MemoryStreamBody::Reserve(ULONG capacity) {
  // A smaller request keeps the allocation and capacity_ but cuts the content: Reserve(50) on size
  // 80 leaves size 50.
  if (buffer_ && capacity <= capacity_) {
    size_ = std::min(size_, capacity);
    return S_OK;
  }
  return Reallocate(capacity);
}

// ---- view ----

bool MemoryStream::Setup(const MemoryStreamViewParam& p) {
  body_ = p.body;
  position_ = p.position;
  return true;
}

std::uint64_t MemoryStream::GetSize() {
  STATSTG st;
  const HRESULT hr = body_ ? body_->Stat(&st, STATFLAG_NONAME) : E_ACCESSDENIED;
  if (hr == STG_E_INVALIDHANDLE) return 0;  // no buffer yet: nothing written, size 0
  if (hr != S_OK) {
    PELMOR_REPORT_INTERNAL_ERROR();
    return 0;
  }
  return st.cbSize.QuadPart;
}

HRESULT MemoryStream::Read(void* buffer, ULONG count, ULONG* read) {
  if (read) *read = 0;
  if (!body_) return E_ACCESSDENIED;
  ULONG done = 0;
  const HRESULT hr = body_->ReadAt(position_, buffer, count, &done);
  if (hr == S_OK) position_ += done;
  if (read) *read = done;
  return hr;
}

HRESULT MemoryStream::Write(const void* buffer, ULONG count, ULONG* written) {
  if (written) *written = 0;
  if (!body_) return E_ACCESSDENIED;
  ULONG done = 0;
  const HRESULT hr = body_->WriteAt(position_, buffer, count, &done);
  // Advances even on a failure code, because a write cut at the size limit has still stored done
  // bytes.
  position_ += done;
  if (written) *written = done;
  return hr;
}

HRESULT MemoryStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  // Refusing unknown origins here is why the result of StreamSeekTarget needs no check below.
  if (origin > STREAM_SEEK_END) return E_INVALIDARG;
  StreamSeekTarget(move.QuadPart, origin, position_, body_ ? GetSize() : 0, &position_);
  if (newPosition) newPosition->QuadPart = position_;
  return S_OK;
}

HRESULT MemoryStream::SetSize(ULARGE_INTEGER newSize) {
  return body_ ? body_->SetSize(newSize.QuadPart) : E_ACCESSDENIED;
}

HRESULT MemoryStream::CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) {
  return CopyByReading(this, target, count.QuadPart, read, written);
}

HRESULT MemoryStream::Commit(DWORD flags) { return body_ ? body_->Commit(flags) : E_ACCESSDENIED; }
HRESULT MemoryStream::Revert() { return body_ ? body_->Revert() : E_ACCESSDENIED; }
HRESULT MemoryStream::LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) {
  return body_ ? body_->LockRegion(offset, count, lockType) : E_ACCESSDENIED;
}
HRESULT MemoryStream::UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) {
  return body_ ? body_->UnlockRegion(offset, count, lockType) : E_ACCESSDENIED;
}
HRESULT MemoryStream::Stat(STATSTG* stat, DWORD flags) { return body_ ? body_->Stat(stat, flags) : E_ACCESSDENIED; }

HRESULT MemoryStream::Clone(IStream** out) {
  if (!out) return E_POINTER;
  IMemoryStream* view = nullptr;
  if (!CloneMemoryStreamView(&view, body_.Get(), position_)) return E_OUTOFMEMORY;
  *out = view;
  return S_OK;
}

HRESULT MemoryStream::Reserve(ULONG capacity) { return body_ ? body_->Reserve(capacity) : E_ACCESSDENIED; }

// ---- creators ----

bool CreateMemoryStreamBody(IMemoryStreamBody** out) { return RCObject2<MemoryStreamBody>::Create(out); }

bool CloneMemoryStreamView(IMemoryStream** out, IMemoryStreamBody* body, std::uint64_t position) {
  return RCObject2<MemoryStream, MemoryStreamViewParam>::Create(out, MemoryStreamViewParam{body, position});
}

bool CreateMemoryStreamView(IMemoryStream** out, IMemoryStreamBody* body) {
  return CloneMemoryStreamView(out, body, 0);
}

bool CreateMemoryStream(IMemoryStream** out) {
  IMemoryStreamBody* raw = nullptr;
  if (!CreateMemoryStreamBody(&raw)) return false;
  // Attach takes over the creation reference without adding one; the view's own reference keeps
  // the body alive after this one is released.
  auto body = ComPtr<IMemoryStreamBody>::Attach(raw);
  return CreateMemoryStreamView(out, body.Get());
}

bool CreateMemoryStreamOnBytes(const void* bytes, ULONG count, IMemoryStream** out) {
  IMemoryStreamBody* raw = nullptr;
  if (!CreateMemoryStreamBody(&raw)) return false;
  auto body = ComPtr<IMemoryStreamBody>::Attach(raw);
  // Reserving first makes the capacity exactly count, and gives the body a buffer even when count
  // is 0.
  if (FAILED(body->Reserve(count))) return false;
  ULONG written = 0;
  if (count && (body->WriteAt(0, bytes, count, &written) != S_OK || written != count)) return false;
  return CreateMemoryStreamView(out, body.Get());
}
