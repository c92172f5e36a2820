/*
 * Moves a search position through the rows of a view and, in repeat mode, through the data bytes
 * of transaction rows as well. Init must come first, since Step fails without a view. The byte
 * count of the current row is remembered with a flag; changing mode or direction drops it, and it
 * is read again when a forward step needs it. CFindResult keeps a cursor and highlight set
 * together.
 */
#include "application/winapp/search/FindPtr.h"

#include "application/winapp/search/SearchRows.h"

namespace search {

HRESULT FindPtr::Init(UsbDB::IUsbDataBase* database, UsbDB::IUsbViewDatabase* view, ULONG row) {
  database_ = database;
  view_ = view;
  row_ = row;
  backward_ = false;
  repeat_ = false;
  offset_ = 0;
  counted_ = false;
  rowCount_ = 0;
  rows_.Reset(view);
  return S_OK;
}

void FindPtr::SetRepeatMode(bool on, WORD offset) {
  repeat_ = on;
  offset_ = on ? offset : 0;
  counted_ = false;
}

void FindPtr::SetBackward(bool backward) {
  backward_ = backward;
  counted_ = false;
}

HRESULT FindPtr::GetPosition(ULONG* row, WORD* offset) {
  if (row) *row = row_;
  if (offset) *offset = offset_;
  return S_OK;
}

HRESULT FindPtr::CountBytes(ULONG row, WORD* count) {
  *count = kUnknownByteCount;
  UsbDB::ViewRowRecord r{};
  HRESULT hr = rows_.Read(row, &r);
  if (FAILED(hr)) return hr;
  if (r.kind != UsbDB::kViewRowTransaction) return S_OK;
  UsbDB::TransactionRecord t{};
  hr = ReadTransaction(database_.Get(), r.first, &t);
  if (FAILED(hr)) return hr;
  if (!(t.flags & UsbDB::TRF_DATA)) return S_OK;
  ComPtr<UsbDB::IUsbPacket2> packet;
  const BYTE* data = nullptr;
  WORD n = 0;
  hr = ReadDataBytes(database_.Get(), t, packet, &data, &n);
  if (FAILED(hr)) return hr;
  *count = n;
  return S_OK;
}

// Without repeat mode each step is one row. With it, a step stays in the row while bytes remain;
// rows without data take one step.
HRESULT FindPtr::Step() {
  if (!view_) return E_UNEXPECTED;
  if (!repeat_) {
    if (backward_) {
      if (row_ == 0) return 1;
      --row_;
    } else {
      if (!HasRowAfter()) return 1;
      ++row_;
    }
    return S_OK;
  }
  if (backward_) {
    if (offset_ > 0) {
      --offset_;
      return S_OK;
    }
    if (row_ == 0) return 1;
    --row_;
    offset_ = 0;
    const HRESULT hr = CountBytes(row_, &byteCount_);
    counted_ = SUCCEEDED(hr);
    // Going backward enters a row at its last byte: 5 bytes give offset 4. Empty rows, rows
    // without data and failed reads leave it at 0.
    if (byteCount_ != 0 && byteCount_ != kUnknownByteCount) offset_ = static_cast<WORD>(byteCount_ - 1);
    return FAILED(hr) ? hr : S_OK;
  }
  if (!counted_) {
    const HRESULT hr = CountBytes(row_, &byteCount_);
    if (FAILED(hr)) return hr;
    counted_ = true;
  }
  // With 3 bytes, offset 1 moves to 2, and the next step leaves the row.
  if (byteCount_ != kUnknownByteCount && static_cast<ULONG>(offset_) + 1 < byteCount_) {
    ++offset_;
    return S_OK;
  }
  if (!HasRowAfter()) return 1;
  // The new row's bytes are counted when they are first needed (a data method tells them).
  ++row_;
  offset_ = 0;
  counted_ = false;
  return S_OK;
}

bool FindPtr::HasRowAfter() {
  // Rows are only ever added while a search runs: the count is asked again when it is reached.
  if (row_ + 1 < rowCount_) return true;
  rowCount_ = view_->GetRowCount();
  return row_ + 1 < rowCount_;
}

bool CreateFindPtr(IFindPtr** out) { return RCObject2<FindPtr>::Create(out); }

void CFindResult::Reset(bool alsoCursor) {
  hilight_ = nullptr;
  if (alsoCursor) cursor_ = nullptr;
}

void CFindResult::CopyFrom(const CFindResult& other) {
  cursor_ = other.cursor_;
  hilight_ = other.hilight_;
}

void CFindResult::Set(IFindPtr* cursor, IHilightItems* hilight) {
  cursor_ = cursor;
  hilight_ = hilight;
}

// The caller owns the added reference and has to release it.
IHilightItems* CFindResult::GetHilight() const {
  if (hilight_) hilight_->AddRef();
  return hilight_.Get();
}

IFindPtr* CFindResult::GetCursor() const {
  if (cursor_) cursor_->AddRef();
  return cursor_.Get();
}

}  // namespace search
