/*
 * Carries a filled memory block to a reader as a read-only IStream without copying it on the way.
 * TempStreamBody owns the block and its size, while a TempStream holds a reference to the body and
 * a position of its own, so clones read the same bytes independently. When the last reference to
 * the body goes, the block is offered to the BlockPool, if there is one, for a later Take.
 */
#include "plugins/fileconv/TempStream.h"

#include <cstring>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"

namespace pelmor::fileconv {
namespace {

class TempStreamBody : public RCObjectRootEx<RCObjectMultiThreadModel>, public ITempStreamBody {
 public:
  // Separate from creation, so that when no body can be made the block is still with
  // CreateTempStream, whose unique_ptr frees it.
  void Adopt(std::unique_ptr<std::uint8_t[]> block, std::size_t size, std::shared_ptr<BlockPool> pool) {
    block_ = std::move(block);
    size_ = size;
    pool_ = std::move(pool);
  }
  ~TempStreamBody() {
    // The shared pointer keeps the pool alive until here, even if its other holders are gone;
    // without a pool block_ frees itself.
    if (pool_ && block_) pool_->Give(std::move(block_));
  }

  HRESULT ReadAt(ULARGE_INTEGER position, void* buffer, ULONG wanted, ULONG* copied) override {
    if (copied) *copied = 0;
    if (position.u.HighPart != 0 || position.QuadPart > size_) return E_INVALIDARG;
    const std::size_t left = size_ - static_cast<std::size_t>(position.QuadPart);
    // A position equal to the size passes and copies 0 bytes with S_OK. With size 100, position 90
    // and wanted 20, n is 10. The cast loses nothing, since left is then no larger than wanted.
    const ULONG n = wanted < left ? wanted : static_cast<ULONG>(left);
    if (n) {
      if (!buffer) return E_POINTER;
      std::memcpy(buffer, block_.get() + position.QuadPart, n);
    }
    if (copied) *copied = n;
    return S_OK;
  }
  HRESULT WriteAt(ULARGE_INTEGER, const void*, ULONG, ULONG* written) override {
    if (written) *written = 0;
    return E_NOTIMPL;
  }
  ULONGLONG Size() override { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t size_ = 0;
  std::shared_ptr<BlockPool> pool_;
};

struct TempStreamParam {
  ITempStreamBody* body;
  ULONGLONG position;
};

// QueryInterface answers nothing: the recipient uses the stream through the pointer it is given.
class TempStream : public RCObjectRootEx<RCObjectMultiThreadModel>, public IStream {
 public:
  bool Setup(const TempStreamParam& p) {
    body_ = p.body;
    position_ = p.position;
    return body_ != nullptr;
  }

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    ULONG copied = 0;
    ULARGE_INTEGER pos;
    pos.QuadPart = position_;
    const HRESULT hr = body_->ReadAt(pos, buffer, count, &copied);
    // copied stays 0 when the body refuses, so a failed read does not move the position.
    position_ += copied;
    if (read) *read = copied;
    return hr;
  }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    ULARGE_INTEGER pos;
    pos.QuadPart = position_;
    return body_->WriteAt(pos, buffer, count, written);
  }
  // The end itself is a valid target; beyond it the move is refused and the position stays. With
  // size 100, -10 from STREAM_SEEK_END gives 90 and +1 is refused.
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    const LONGLONG size = static_cast<LONGLONG>(body_->Size());
    LONGLONG base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(position_); break;
      case STREAM_SEEK_END: base = size; break;
      default: return E_INVALIDARG;
    }
    // Sizes are at most a block, so the sum cannot overflow for any in-range move.
    if (move.QuadPart < -size - 1 || move.QuadPart > size + 1) return E_INVALIDARG;
    const LONGLONG target = base + move.QuadPart;
    if (target < 0 || target > size) return E_INVALIDARG;
    position_ = static_cast<ULONGLONG>(target);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return E_POINTER;
    std::memset(stat, 0, sizeof *stat);
    stat->cbSize.QuadPart = body_->Size();
    return S_OK;
  }
  HRESULT Clone(IStream** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return RCObject2<TempStream, TempStreamParam>::Create(out, TempStreamParam{body_.Get(), position_})
               ? S_OK
               : E_OUTOFMEMORY;
  }

 private:
  ComPtr<ITempStreamBody> body_;
  ULONGLONG position_ = 0;
};

}  // namespace

// The pool records no sizes, so its blocks must be as large as the taker expects. A block comes
// back with its old contents.
std::unique_ptr<std::uint8_t[]> BlockPool::Take() {
  std::lock_guard lock(lock_);
  if (blocks_.empty()) return nullptr;
  auto block = std::move(blocks_.back());
  blocks_.pop_back();
  return block;
}

void BlockPool::Give(std::unique_ptr<std::uint8_t[]> block) {
  std::lock_guard lock(lock_);
  if (blocks_.size() < keep_) blocks_.push_back(std::move(block));
}

IStream* CreateTempStream(std::unique_ptr<std::uint8_t[]> block, std::size_t size, std::shared_ptr<BlockPool> pool) {
  TempStreamBody* body = nullptr;
  if (!RCObject2<TempStreamBody>::Create(&body)) return nullptr;
  body->Adopt(std::move(block), size, std::move(pool));
  // Takes over the reference from Create. The stream holds one of its own, so the body outlives
  // this function; if no stream can be made, the release of holder destroys it.
  auto holder = ComPtr<ITempStreamBody>::Attach(body);
  IStream* stream = nullptr;
  if (!RCObject2<TempStream, TempStreamParam>::Create(&stream, TempStreamParam{holder.Get(), 0})) return nullptr;
  return stream;
}

}  // namespace pelmor::fileconv
