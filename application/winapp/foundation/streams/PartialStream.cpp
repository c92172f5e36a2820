/*
 * Presents parts of other streams as streams of their own: one class exposes a byte range of a
 * base stream, the other reads two streams as one sequence. The window works on a private clone
 * and adds its offset to its own position before it touches the base. The combination holds the
 * caller's streams themselves, so it remembers where each one stands and seeks it only when that
 * differs from the place needed. In both, position_ is relative to the combined or windowed
 * content, and Seek clamps it to the length.
 */
#include "application/winapp/foundation/streams/PartialStream.h"

#include <algorithm>
#include <cstring>

// ---- window ----

HRESULT PartialStream::SetWindow(IStream* base, std::uint64_t offset, std::uint64_t length) {
  if (!base) {
    base_ = nullptr;
    return S_OK;
  }
  STATSTG st;
  HRESULT hr = base->Stat(&st, STATFLAG_NONAME);
  if (hr != S_OK) return hr;
  // Subtracting instead of adding offset and length avoids 64-bit wraparound. For a base of 100
  // bytes and offset 40, length 60 passes and 61 is refused.
  if (offset > st.cbSize.QuadPart || length > st.cbSize.QuadPart - offset) return E_INVALIDARG;
  IStream* raw = nullptr;
  // The members change only after the clone succeeds, so a failure up to here leaves the earlier
  // window in place.
  hr = base->Clone(&raw);
  if (hr != S_OK) {
    if (raw) raw->Release();
    return hr;
  }
  base_ = ComPtr<IStream>::Attach(raw);
  offset_ = offset;
  length_ = length;
  position_ = 0;
  return Seek(StreamOffset(0), STREAM_SEEK_SET, nullptr);
}

HRESULT PartialStream::Read(void* buffer, ULONG count, ULONG* read) {
  if (!base_) return E_POINTER;
  // The base is placed anew before each read, so position_ alone decides where reading goes on and
  // the clone's own position need not be kept in step.
  HRESULT hr = base_->Seek(StreamOffset(offset_ + position_), STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  // Relies on position_ never exceeding length_, or the subtraction would wrap. With length 100,
  // position 90 and count 20, 10 bytes are asked for.
  const auto n = static_cast<ULONG>(std::min<std::uint64_t>(count, length_ - position_));
  ULONG got = 0;
  hr = base_->Read(buffer, n, &got);
  if (hr != S_OK) return hr;
  got = std::min(got, n);
  position_ += got;
  if (read) *read = got;
  return S_OK;
}

HRESULT PartialStream::Write(const void*, ULONG, ULONG* written) {
  if (written) *written = 0;
  return Unsupported();
}

HRESULT PartialStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  if (!base_) return E_POINTER;
  std::uint64_t target;
  if (!StreamSeekTarget(move.QuadPart, origin, position_, length_, &target)) return E_INVALIDARG;
  ULARGE_INTEGER at;
  // With offset_ 40 and target 50 the base is asked for 90; if it answers 70, the window stands at
  // 30, and an answer below 40 puts it at 0.
  const HRESULT hr = base_->Seek(StreamOffset(offset_ + target), STREAM_SEEK_SET, &at);
  if (hr != S_OK) return hr;
  // The base's answer is the truth (a base shorter than it was may clamp the seek).
  position_ = at.QuadPart >= offset_ ? std::min(at.QuadPart - offset_, length_) : 0;
  if (newPosition) newPosition->QuadPart = position_;
  return S_OK;
}

HRESULT PartialStream::SetSize(ULARGE_INTEGER) { return Unsupported(); }

HRESULT PartialStream::CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) {
  if (!base_) return E_POINTER;
  return CopyByReading(this, target, std::min<std::uint64_t>(count.QuadPart, length_ - position_), read, written);
}

void PartialStream::ReportUnsupported() { PELMOR_REPORT_INTERNAL_ERROR(); }

HRESULT PartialStream::Stat(STATSTG* stat, DWORD flags) {
  if (!base_) return E_POINTER;
  return StatOverPart(base_.Get(), stat, flags, length_);
}

HRESULT PartialStream::GetSize(std::uint64_t* size) {
  if (!base_) return E_POINTER;
  if (!size) return E_POINTER;
  *size = length_;
  return S_OK;
}

HRESULT PartialStream::Clone(IStream** out) {
  if (!out) return E_POINTER;
  if (!base_) return E_POINTER;
  IStream* raw = nullptr;
  // A second clone of the base lets the two windows move independently. The fields are copied
  // directly because SetWindow would put the new position back to 0.
  const HRESULT hr = base_->Clone(&raw);
  if (hr != S_OK) {
    if (raw) raw->Release();
    return hr;
  }
  auto base = ComPtr<IStream>::Attach(raw);
  PartialStream* window = nullptr;
  if (!RCObject2<PartialStream>::Create(&window)) return E_OUTOFMEMORY;
  window->base_ = std::move(base);
  window->offset_ = offset_;
  window->length_ = length_;
  window->position_ = position_;
  *out = window;
  return S_OK;
}

bool CreatePartialStream(IStream* base, std::uint64_t offset, std::uint64_t length, IPartialStream** out) {
  if (!out) return false;
  IPartialStream* raw = nullptr;
  if (!RCObject2<PartialStream>::Create(&raw)) return false;
  // Holds the new window so that a failed SetWindow releases it; Detach later hands that one
  // reference to the caller.
  auto window = ComPtr<IPartialStream>::Attach(raw);
  if (!base || window->SetWindow(base, offset, length) != S_OK) return false;
  *out = window.Detach();
  return true;
}

// ---- combination ----

HRESULT CombinationStream::SeekPart(IStream* part, std::uint64_t* cached, std::uint64_t to) {
  // UINT64_MAX in the cache stands for an unknown position, so it does not match an ordinary
  // target and forces a real seek.
  if (*cached == to) return S_OK;
  const HRESULT hr = part->Seek(StreamOffset(to), STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) {
    *cached = UINT64_MAX;  // unknown now: the next use seeks again
    return hr;
  }
  *cached = to;
  return S_OK;
}

HRESULT CombinationStream::SetStream(ULONG index, IStream* stream) {
  if (index > 1) return E_INVALIDARG;
  if (!stream) return E_POINTER;
  STATSTG st;
  // The length is taken once, here; bytes added to the part later by others are not seen.
  HRESULT hr = stream->Stat(&st, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  // Learn where the part's own position stands, so the cache starts out true.
  ULARGE_INTEGER at;
  std::uint64_t cached = UINT64_MAX;
  if (stream->Seek(StreamOffset(0), STREAM_SEEK_CUR, &at) == S_OK) cached = at.QuadPart;
  if (index == 0) {
    head_ = stream;
    headLength_ = st.cbSize.QuadPart;
    headPosition_ = cached;
  } else {
    tail_ = stream;
    tailLength_ = st.cbSize.QuadPart;
    tailPosition_ = cached;
  }
  return S_OK;
}

HRESULT CombinationStream::Read(void* buffer, ULONG count, ULONG* read) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  ULONG total = 0;
  if (read) *read = 0;
  // A read across the seam runs both blocks: with a head of 10, a tail of 20, position 6 and count
  // 10, it takes 4 bytes from the head, then 6 from tail offset 0, and ends at position 16.
  if (count > 0 && position_ < headLength_) {
    if (!head_) return STG_E_READFAULT;
    HRESULT hr = SeekPart(head_.Get(), &headPosition_, position_);
    if (FAILED(hr)) return hr;
    const auto n = static_cast<ULONG>(std::min<std::uint64_t>(count, headLength_ - headPosition_));
    ULONG got = 0;
    hr = head_->Read(out, n, &got);
    // n was limited to the recorded length, so a short read means the part no longer matches it.
    // The cache is marked unknown because the part may have moved by any amount.
    if (FAILED(hr) || got != n) {
      headPosition_ = UINT64_MAX;
      return STG_E_READFAULT;
    }
    out += n;
    total += n;
    headPosition_ += n;
    position_ = headPosition_;
  }
  if (total < count && position_ >= headLength_) {
    const std::uint64_t tailOffset = position_ - headLength_;
    if (tailOffset < tailLength_) {
      if (!tail_) return STG_E_READFAULT;
      HRESULT hr = SeekPart(tail_.Get(), &tailPosition_, tailOffset);
      if (FAILED(hr)) return hr;
      const auto n = static_cast<ULONG>(std::min<std::uint64_t>(count - total, tailLength_ - tailPosition_));
      ULONG got = 0;
      hr = tail_->Read(out, n, &got);
      if (FAILED(hr) || got != n) {
        tailPosition_ = UINT64_MAX;
        return STG_E_READFAULT;
      }
      total += n;
      tailPosition_ += n;
      position_ += n;
    }
  }
  if (read) *read = total;
  return S_OK;
}

HRESULT CombinationStream::Write(const void* buffer, ULONG count, ULONG* written) {
  if (written) *written = 0;
  // The head is never written, so a position inside it is refused, even if the write would reach
  // into the tail.
  if (position_ < headLength_ || !tail_) return STG_E_WRITEFAULT;
  HRESULT hr = SeekPart(tail_.Get(), &tailPosition_, position_ - headLength_);
  if (FAILED(hr)) return hr;
  ULONG done = 0;
  hr = tail_->Write(buffer, count, &done);
  if (FAILED(hr)) {
    tailPosition_ = UINT64_MAX;
    return hr;
  }
  tailPosition_ += done;
  position_ += done;
  // The tail grows only when the write ends past its old end: with tail length 15, 8 bytes written
  // at tail offset 12 make it 20, at offset 2 leave it 15.
  tailLength_ = std::max(tailLength_, tailPosition_);
  if (written) *written = done;
  return S_OK;
}

HRESULT CombinationStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  std::uint64_t target;
  if (!StreamSeekTarget(move.QuadPart, origin, position_, headLength_ + tailLength_, &target)) return E_INVALIDARG;
  // No part stream is moved here; the next Read or Write does that through SeekPart.
  position_ = target;
  if (newPosition) newPosition->QuadPart = position_;
  return S_OK;
}

HRESULT CombinationStream::SetSize(ULARGE_INTEGER newSize) {
  const std::uint64_t n = newSize.QuadPart;
  if (n < headLength_) {
    // Cutting into the head ends the combination there: the tail no longer belongs to it.
    headLength_ = n;
    tailLength_ = 0;
  } else {
    // From here the head keeps its length and the tail takes the rest: with a head of 10, size 25
    // sets the tail to 15. Without a tail, only the present size can be accepted.
    if (!tail_) return n == headLength_ ? S_OK : E_UNEXPECTED;
    ULARGE_INTEGER size;
    size.QuadPart = n - headLength_;
    const HRESULT hr = tail_->SetSize(size);
    if (hr != S_OK) return hr;
    tailLength_ = n - headLength_;
  }
  // The position never stands past the end.
  position_ = std::min(position_, headLength_ + tailLength_);
  return S_OK;
}

HRESULT CombinationStream::CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                  ULARGE_INTEGER* written) {
  return CopyByReading(this, target, count.QuadPart, read, written);
}

HRESULT CombinationStream::Stat(STATSTG* stat, DWORD flags) {
  // The fields other than the size come from the tail if there is one, otherwise from the head.
  IStream* part = tail_ ? tail_.Get() : head_.Get();
  if (!part) return E_UNEXPECTED;
  return StatOverPart(part, stat, flags, headLength_ + tailLength_);
}

bool CreateCombinationStream(ICombinationStream** out) { return RCObject2<CombinationStream>::Create(out); }
