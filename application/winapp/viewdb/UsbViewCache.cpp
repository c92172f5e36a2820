/*
 * Keeps up to kViewRowsPerBlock view rows in memory as one block of a record set and converts them
 * to and from their stored code. Rows come in through Append or LoadBlock, are changed in place by
 * slot, and go out through SaveBlock, which encodes the whole block again. count_ bounds the slots
 * in use and modified_ decides whether a save writes anything; both start afresh on each rental.
 */
#include "application/winapp/viewdb/UsbViewCache.h"

#include <algorithm>
#include <cstring>

#include "application/winapp/foundation/ProfilerMark.h"
#include "platform/win/report.h"

namespace UsbDB {
namespace {

// The longest code a row can need: skip, time, row and extension of five bytes each.
constexpr ULONG kMaxCodePerRow = 20;

// A write-only stream that only counts, for measuring a block's code before rewriting it.
class CountingStream final : public IStream {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counter lives on SaveBlock's stack, so references are not counted and Release never
  // deletes it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Write(const void*, ULONG n, ULONG* done) override {
    total += n;
    if (done) *done = n;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

  std::uint64_t total = 0;
};

}  // namespace

void UsbViewCache::OnRent() {
  count_ = 0;
  modified_ = false;
}

void UsbViewCache::OnReturn() {
  count_ = 0;
  // Cleared before the base class takes over: a SaveBlock from here on returns S_FALSE, and rows
  // not yet saved are gone.
  modified_ = false;
  RecordBlockBase::OnReturn();
}

HRESULT UsbViewCache::X_Cache::Append(const ViewRowRecord* record, BOOL mark) {
  if (o_->count_ >= kViewRowsPerBlock) return E_INVALIDARG;
  o_->rows_[o_->count_++] = *record;
  if (mark) o_->modified_ = true;
  return S_OK;
}

HRESULT UsbViewCache::X_Cache::UpdateLast(const ViewRowRecord* record, BOOL mark) {
  // On an empty block count_ - 1 would wrap to 0xFFFFFFFF.
  if (!o_->count_) return E_FAIL;
  return Update(o_->count_ - 1, record, mark);
}

HRESULT UsbViewCache::X_Cache::Update(ULONG slot, const ViewRowRecord* record, BOOL mark) {
  if (slot >= o_->count_) return E_INVALIDARG;
  ViewRowRecord& r = o_->rows_[slot];
  r = *record;
  // shownHeight follows from the other fields, so it is worked out again here; Append stores the
  // record as given.
  if (r.heightKnown) r.shownHeight = ShownLines(r);
  if (mark) o_->modified_ = true;
  return S_OK;
}

HRESULT UsbViewCache::X_Cache::Get(ULONG slot, ViewRowRecord* record) {
  if (slot >= o_->count_) return E_INVALIDARG;
  *record = o_->rows_[slot];
  return S_OK;
}

// Rows are handed out by the list, which knows the database the rows refer to.
HRESULT UsbViewCache::X_Cache::GetItem(ULONG, ULONG, IUsbViewItem** out, BOOL) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT UsbViewCache::X_Cache::GetRange(ULONG firstSlot, ViewRowRecord* records, ULONG* count) {
  if (firstSlot >= o_->count_) return E_INVALIDARG;
  // With 4096 rows, firstSlot 4090 and *count 10 this gives 6. The check above keeps the
  // subtraction from wrapping.
  const ULONG n = std::min(*count, o_->count_ - firstSlot);
  std::memcpy(records, o_->rows_.data() + firstSlot, n * sizeof(ViewRowRecord));
  *count = n;
  return S_OK;
}

HRESULT UsbViewCache::LoadBlock(IStream* stream, ULONG size, const BYTE* header, ULONG headerSize) {
  ProfilerMark(7);
  // Emptied first, so that a failed decode leaves a block without rows, not a half-filled one.
  count_ = 0;
  if (headerSize < kViewBlockHeaderSize) return STG_E_INVALIDHEADER;
  ULONG n = 0;
  const HRESULT hr = DecodeViewRows(stream, size, header, key_, rows_.data(), &n);
  if (FAILED(hr)) return hr;
  count_ = n;
  modified_ = false;
  return S_OK;
}

HRESULT UsbViewCache::SaveBlock(BYTE* header, ULONG headerSize, IStream* stream, ULONG maxSize, ULONG* written) {
  if (!modified_) return S_FALSE;
  if (headerSize < kViewBlockHeaderSize) return E_INVALIDARG;
  // A closed block is rewritten in its old place: refuse a code that would no longer fit rather
  // than write over the next record.
  if (std::uint64_t(count_) * kMaxCodePerRow > maxSize) {
    // For 4096 rows the bound is 4096 * 20 = 81920 bytes; only with less room than the bound is
    // the code measured by an extra encoding.
    CountingStream counter;
    BYTE scratch[kViewBlockHeaderSize];
    // The trial run works on a copy, so a refused save leaves the caller's header as it was.
    std::memcpy(scratch, header, kViewBlockHeaderSize);
    HRESULT hr = EncodeViewRows(rows_.data(), count_, scratch, &counter, nullptr);
    if (FAILED(hr)) return hr;
    if (counter.total > maxSize) return STG_E_WRITEFAULT;
  }
  ULONG n = 0;
  const HRESULT hr = EncodeViewRows(rows_.data(), count_, header, stream, &n);
  if (FAILED(hr)) return hr;
  if (written) *written = n;
  // Cleared only after a complete write, so the next call tries a failed save again.
  modified_ = false;
  return S_OK;
}

}  // namespace UsbDB
