#include "application/winapp/usbdb/items/UsbItemList.h"

#include <algorithm>

#include "application/winapp/usbdb/UsbDataBase.h"

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/ProfilerMark.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "platform/win/report.h"

namespace UsbDB {
namespace {
constexpr char kSource[] = "UsbItemList.cpp";
constexpr char kTag[6] = "ITMSS";
constexpr ULONG kMaxItemBlockBytes = kItemsPerBlock / 4;
}  // namespace

// ---- UsbItemBlockCache ------------------------------------------------------------------

HRESULT UsbItemBlockCache::X_Cache::Push(ULONG kind, ULONG value) {
  if (o_->count_ >= kItemsPerBlock) return E_INVALIDARG;
  o_->kinds_[o_->count_] = kind;
  o_->values_[o_->count_] = value;
  ++o_->count_;
  o_->modified_ = true;
  return S_OK;
}

HRESULT UsbItemBlockCache::X_Cache::GetAt(ULONG slot, ULONG* kind, ULONG* value) {
  if (slot >= o_->count_) return E_INVALIDARG;
  if (kind) *kind = o_->kinds_[slot];
  if (value) *value = o_->values_[slot];
  return S_OK;
}

HRESULT UsbItemBlockCache::SaveBlock(BYTE* header, ULONG headerSize, IStream* stream, ULONG, ULONG* written) {
  if (!modified_) return S_FALSE;
  if (headerSize < kItemHeaderSize) return E_INVALIDARG;
  BYTE bytes[kMaxItemBlockBytes] = {};
  bool seen[3] = {};
  std::memset(header, 0, kItemHeaderSize);
  PutLE32(header, count_);
  for (ULONG j = 0; j < count_; ++j) {
    // The format has no code for other kinds; they are stored as transactions.
    const ULONG kind = kinds_[j] <= 2 ? kinds_[j] : 0;
    if (!seen[kind]) {
      seen[kind] = true;
      PutLE32(header + 4 + 4 * kind, values_[j]);
    }
    bytes[j / 4] |= static_cast<BYTE>(kind << (2 * (j % 4)));
  }
  const ULONG n = (count_ + 3) / 4;
  const HRESULT hr = WriteRecordBytes(stream, bytes, n);
  if (FAILED(hr)) return hr;
  if (written) *written = n;
  modified_ = false;
  return S_OK;
}

HRESULT UsbItemBlockCache::LoadBlock(IStream* stream, ULONG size, const BYTE* header, ULONG headerSize) {
  ProfilerMark(8);
  count_ = 0;
  if (headerSize < kItemHeaderSize) return STG_E_INVALIDHEADER;
  const ULONG count = GetLE32(header);
  // The record holds exactly the codes of the header's count, never more than a block's.
  if (count > kItemsPerBlock || size != (count + 3) / 4) return STG_E_INVALIDHEADER;
  BYTE bytes[kMaxItemBlockBytes];
  const HRESULT hr = ReadRecordBytes(stream, size, bytes, sizeof bytes);
  if (FAILED(hr)) return hr;
  ULONG next[3] = {GetLE32(header + 4), GetLE32(header + 8), GetLE32(header + 12)};
  BYTE b = 0;
  for (ULONG j = 0; j < count; ++j) {
    if (j % 4 == 0) b = bytes[j / 4];
    const ULONG kind = b & 3;
    b >>= 2;
    if (kind == 3) return STG_E_INVALIDHEADER;
    kinds_[j] = kind;
    values_[j] = next[kind]++;
  }
  count_ = count;
  modified_ = false;
  return S_OK;
}

// ---- UsbItem ----------------------------------------------------------------------------

HRESULT UsbItem::InitEvent(ULONG itemIndex, ULONG eventIndex) {
  itemIndex_ = itemIndex;
  kind_ = kItemEvent;
  eventIndex_ = eventIndex;
  return S_OK;
}

HRESULT UsbItem::InitSof(ULONG itemIndex, ULONG sofIndex) {
  itemIndex_ = itemIndex;
  kind_ = kItemSof;
  sofIndex_ = sofIndex;
  return S_OK;
}

HRESULT UsbItem::InitTransaction(ULONG itemIndex, ULONG transactionIndex) {
  itemIndex_ = itemIndex;
  kind_ = kItemTransaction;
  transactionIndex_ = transactionIndex;
  return S_OK;
}

HRESULT UsbItem::GetItemIndex(ULONG* index) {
  if (!index) return E_POINTER;
  *index = itemIndex_;
  return S_OK;
}

HRESULT UsbItem::GetKind(ULONG* kind) {
  if (!kind) return E_POINTER;
  *kind = kind_;
  return S_OK;
}

HRESULT UsbItem::GetEventIndex(ULONG* index) {
  if (!index) return E_POINTER;
  if (kind_ != kItemEvent) return E_FAIL;
  *index = eventIndex_;
  return S_OK;
}

HRESULT UsbItem::GetSofIndex(ULONG* index) {
  if (!index) return E_POINTER;
  if (kind_ != kItemSof) return E_FAIL;
  *index = sofIndex_;
  return S_OK;
}

HRESULT UsbItem::GetTransactionIndex(ULONG* index) {
  if (!index) return E_POINTER;
  if (kind_ != kItemTransaction) return E_FAIL;
  *index = transactionIndex_;
  return S_OK;
}

bool CreateUsbItem(IUsbItem** out) { return RCObject2<UsbItem>::Create(out); }
bool CreateUsbItem(UsbItem** out) { return RCObject2<UsbItem>::Create(out); }

// ---- UsbItemList ------------------------------------------------------------------------

HRESULT UsbItemList::Open(IStorage* storage, IUsbDBSnapshot* snapshot, ITransactionList* transactions, ISofInfo* sof,
                          IUsbEventList* events) {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.IsOpen()) return E_FAIL;
  UsbItemListSnapshot* snap = nullptr;
  if (snapshot && !(snap = dynamic_cast<UsbItemListSnapshot*>(snapshot))) return E_INVALIDARG;
  const HRESULT hr =
      core_.Open(storage, CLSID_UsbItemBlockCache, snap ? snap->records.Get() : nullptr, snap == nullptr);
  if (FAILED(hr)) return hr;
  transactionList_ = transactions;
  sofInfo_ = sof;
  eventList_ = events;
  all_ = snap ? snap->all : 0;
  events_ = snap ? snap->events : 0;
  transactions_ = snap ? snap->transactions : 0;
  sofs_ = snap ? snap->sofs : 0;
  core_.snapshot = snapshot;
  return S_OK;
}

HRESULT UsbItemList::Flush() {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  return core_.FlushRecords();
}

HRESULT UsbItemList::CreateSnapshot(IUsbDBSnapshot** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  pelmor::win::CriticalSectionLock lock(core_.lock);
  ComPtr<IUsbDBSnapshot> nested;
  const HRESULT hr = core_.SnapshotRecords(&nested);
  if (FAILED(hr)) return hr;
  UsbItemListSnapshot* s = nullptr;
  if (!RCObject2<UsbItemListSnapshot>::Create(&s)) return E_OUTOFMEMORY;
  s->all = all_;
  s->events = events_;
  s->transactions = transactions_;
  s->sofs = sofs_;
  s->records = nested;
  *out = s;
  return S_OK;
}

HRESULT UsbItemList::RestoreSnapshot(IUsbDBSnapshot* snapshot) {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.failed) return E_ACCESSDENIED;
  auto* s = dynamic_cast<UsbItemListSnapshot*>(snapshot);
  if (!s || !core_.records) return E_INVALIDARG;
  if (s->all > all_ || s->events > events_ || s->transactions > transactions_ || s->sofs > sofs_)
    return E_INVALIDARG;
  core_.DropHeld();
  core_.records->Flush();
  const HRESULT hr = core_.records->RestoreSnapshot(s->records.Get());
  if (FAILED(hr)) return hr;
  all_ = s->all;
  events_ = s->events;
  transactions_ = s->transactions;
  sofs_ = s->sofs;
  core_.snapshot = snapshot;
  return S_OK;
}

HRESULT UsbItemList::Close() {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  core_.Close();
  return S_OK;
}

HRESULT UsbItemList::Clear() {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  all_ = events_ = transactions_ = sofs_ = 0;
  return core_.Clear();
}

HRESULT UsbItemList::SetEventSink(IUsbEventSink* sink, BOOL enable) {
  core_.SetEventSink(sink, enable);
  return S_OK;
}

HRESULT UsbItemList::GetCount(ULONG* count) {
  if (!count) return E_POINTER;
  pelmor::win::CriticalSectionLock lock(core_.lock);
  *count = all_;
  return S_OK;
}

HRESULT UsbItemList::AddItem(ULONG kind, ULONG value) {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  return AddItemLocked(kind, value);
}

HRESULT UsbItemList::AddItems(const ULONG* kinds, const ULONG* values, ULONG count) {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  for (ULONG i = 0; i < count; ++i) {
    const HRESULT hr = AddItemLocked(kinds[i], values[i]);
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

HRESULT UsbItemList::AddItemLocked(ULONG kind, ULONG value) {
  if (core_.failed) return E_ACCESSDENIED;
  IUsbItemBlockCache* block = nullptr;
  HRESULT hr = core_.Borrow(all_ / kItemsPerBlock, true, &block);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = block->Push(kind, value))) {
    core_.Fail();
    return hr;
  }
  switch (kind) {
    case kItemTransaction:
      ++transactions_;
      break;
    case kItemSof:
      ++sofs_;
      break;
    case kItemEvent:
      ++events_;
      break;
    default:
      ReportInternalError(kSource, __LINE__);
  }
  ++all_;
  return S_OK;
}

HRESULT UsbItemList::GetItemInfo(ULONG index, ULONG* kind, ULONG* value) {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.failed) return E_ACCESSDENIED;
  if (index >= all_) return E_INVALIDARG;
  IUsbItemBlockCache* block = nullptr;
  HRESULT hr = core_.Borrow(index / kItemsPerBlock, false, &block);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = block->GetAt(index % kItemsPerBlock, kind, value))) core_.Fail();
  return hr;
}

HRESULT UsbItemList::GetItemInfos(ULONG first, ULONG count, ULONG* kinds, ULONG* values, ULONG* got) {
  if (!kinds || !values || !got) return E_POINTER;
  *got = 0;
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.failed) return E_ACCESSDENIED;
  if (first > all_) return E_INVALIDARG;
  const ULONG n = std::min(count, all_ - first);
  for (ULONG i = 0; i < n;) {
    const ULONG index = first + i;
    IUsbItemBlockCache* block = nullptr;
    HRESULT hr = core_.Borrow(index / kItemsPerBlock, false, &block);
    if (FAILED(hr)) return hr;
    // The rest of this block in one go.
    const ULONG end = std::min(n, i + (kItemsPerBlock - index % kItemsPerBlock));
    for (; i < end; ++i) {
      if (FAILED(hr = block->GetAt((first + i) % kItemsPerBlock, kinds + i, values + i))) {
        core_.Fail();
        return hr;
      }
    }
  }
  *got = n;
  return S_OK;
}

HRESULT UsbItemList::GetItem(ULONG index, IUsbItem** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.failed) return E_ACCESSDENIED;
  // A reader's wrong index is its own error: it does not stop the list.
  if (index > all_) return E_INVALIDARG;
  if (index == all_) return S_FALSE;
  ULONG kind = 0, value = 0;
  HRESULT hr = GetItemInfo(index, &kind, &value);
  if (FAILED(hr)) return hr;
  IUsbItem* item = nullptr;
  if (!CreateUsbItem(&item)) {
    core_.Fail();
    return E_OUTOFMEMORY;
  }
  switch (kind) {
    case kItemTransaction:
      item->InitTransaction(index, value);
      break;
    case kItemSof:
      item->InitSof(index, value);
      break;
    case kItemEvent:
      item->InitEvent(index, value);
      break;
    default:
      ReportInternalError(kSource, __LINE__);
      item->Release();
      return E_FAIL;
  }
  *out = item;
  return S_OK;
}

HRESULT UsbItemList::GetTransaction(ULONG index, IUsbTransaction** out) {
  if (core_.failed) return E_ACCESSDENIED;
  if (!transactionList_) return E_FAIL;
  return transactionList_->GetTransaction(index, out);
}

HRESULT UsbItemList::SwitchStorage(IStorage* storage, IBackupStorages** backup) {
  return core_.SwitchStorage(storage, backup);
}

HRESULT UsbItemList::RestoreStorage(IBackupStorages* backup) { return core_.RestoreStorage(backup); }

// ---- snapshot ---------------------------------------------------------------------------

void UsbItemListSnapshot::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

HRESULT UsbItemListSnapshot::Save(IStream* stream) {
  BYTE fixed[16];
  PutLE32(fixed, all);
  PutLE32(fixed + 4, events);
  PutLE32(fixed + 8, transactions);
  PutLE32(fixed + 12, sofs);
  if (!records) return E_FAIL;
  return SaveListSnapshot(stream, kTag, fixed, sizeof fixed, records.Get());
}

HRESULT UsbItemListSnapshot::Load(IStream* stream) {
  BYTE fixed[16];
  ComPtr<IUsbDBSnapshot> nested;
  const HRESULT hr = LoadListSnapshot(stream, kTag, fixed, sizeof fixed, &nested, kSource);
  if (FAILED(hr)) return hr;
  const ULONG a = GetLE32(fixed), e = GetLE32(fixed + 4), t = GetLE32(fixed + 8), s = GetLE32(fixed + 12);
  if (std::uint64_t(e) + t + s != a) return STG_E_INVALIDHEADER;
  all = a;
  events = e;
  transactions = t;
  sofs = s;
  records = nested;
  return S_OK;
}

// ---- filters ----------------------------------------------------------------------------

namespace {
// Bus events that a reader never needs as rows: the time base and the trigger.
HRESULT EventHidden(const ItemSource& source, IUsbItem* item) {
  ULONG index = 0;
  HRESULT hr = item->GetEventIndex(&index);
  if (FAILED(hr)) return hr;
  ComPtr<IUsbEvent> ev;
  if ((hr = source.GetEvent(index, &ev)) != S_OK) return FAILED(hr) ? hr : E_FAIL;
  WORD code = 0;
  ev->GetCode(&code);
  return code == 224 || code == 216 ? S_FALSE : S_OK;
}
}  // namespace

HRESULT UsbItemNoFilter::IsHidden(IUsbItem* item) {
  if (!item) return E_POINTER;
  ULONG kind = 0;
  item->GetKind(&kind);
  return kind == kItemEvent ? EventHidden(source, item) : S_OK;
}

bool UsbItemFilter::HidesTransaction(const TransactionRecord& r) const {
  if (!(r.flags & TRF_TOKEN)) return false;
  if (!AddrEndpBitmap::TestEndpoint(bitmap, r.address & 0x7F, r.tokenPid == 0x69, r.endpoint)) return true;
  if (setupOnly && r.tokenPid != 0x2D) return true;
  const bool nak = (r.flags & TRF_HANDSHAKE) && r.handshakePid == 0x5A;
  if (hideInNak && r.tokenPid == 0x69 && nak) return true;
  if (hideOutSetupNak && (r.tokenPid == 0xE1 || r.tokenPid == 0x2D) && nak) return true;
  if (hidePingNak && r.tokenPid == 0xB4) return true;
  return false;
}

HRESULT UsbItemFilter::IsHidden(IUsbItem* item) {
  if (!item) return E_POINTER;
  ULONG kind = 0;
  item->GetKind(&kind);
  switch (kind) {
    case kItemTransaction: {
      ULONG index = 0;
      HRESULT hr = item->GetTransactionIndex(&index);
      if (FAILED(hr)) return hr;
      ComPtr<IUsbTransaction> t;
      if ((hr = source.GetTransaction(index, &t)) != S_OK) return FAILED(hr) ? hr : E_FAIL;
      TransactionRecord r;
      t->GetRecord(&r);
      return HidesTransaction(r) ? S_FALSE : S_OK;
    }
    case kItemSof:
      return showSof ? S_OK : S_FALSE;
    case kItemEvent:
      return EventHidden(source, item);
    default:
      return S_FALSE;
  }
}

HRESULT UsbItemFilter::IsHiddenWithRecord(IUsbItem* item, const TransactionRecord* record) {
  if (!item) return E_POINTER;
  ULONG kind = 0;
  item->GetKind(&kind);
  if (!record || kind != kItemTransaction) return IsHidden(item);
  return HidesTransaction(*record) ? S_FALSE : S_OK;
}

HRESULT ItemSource::GetTransaction(ULONG index, IUsbTransaction** out) const {
  if (database) return database->GetTransaction(index, out);
  return transactions ? transactions->GetTransaction(index, out) : E_FAIL;
}

HRESULT ItemSource::GetEvent(ULONG index, IUsbEvent** out) const {
  if (database) return database->GetEvent(index, out);
  return events ? events->GetEvent(index, out) : E_FAIL;
}

namespace {
bool MakeNoFilter(IUsbItemFilter** out, ItemSource source) {
  UsbItemNoFilter* f = nullptr;
  if (!out || !RCObject2<UsbItemNoFilter>::Create(&f)) return false;
  f->source = std::move(source);
  *out = f;
  return true;
}

bool MakeFilter(IUsbItemFilter** out, ItemSource source, const ViewFilterSettings& settings) {
  UsbItemFilter* f = nullptr;
  if (!out || !RCObject2<UsbItemFilter>::Create(&f)) return false;
  f->source = std::move(source);
  f->showSof = settings.HideIdleSOF == 0;
  f->bitmap = settings.AddrEndp;
  f->hideInNak = settings.HideInNakTransaction != 0;
  f->hideOutSetupNak = settings.HideOutSetupNakTransaction != 0;
  f->hidePingNak = settings.HidePingNakTransaction != 0;
  f->setupOnly = settings.ShowSetupOnly != 0;
  *out = f;
  return true;
}
}  // namespace

bool CreateUsbItemNoFilter(IUsbItemFilter** out, IUsbDataBase* database) {
  return MakeNoFilter(out, ItemSource{database, nullptr, nullptr});
}

bool CreateUsbItemFilter(IUsbItemFilter** out, IUsbDataBase* database, ViewFilterSettings settings) {
  return MakeFilter(out, ItemSource{database, nullptr, nullptr}, settings);
}

bool CreateUsbItemNoFilter(IUsbItemFilter** out, ITransactionList* transactions, IUsbEventList* events) {
  return MakeNoFilter(out, ItemSource{nullptr, transactions, events});
}

bool CreateUsbItemFilter(IUsbItemFilter** out, ITransactionList* transactions, IUsbEventList* events,
                         ViewFilterSettings settings) {
  return MakeFilter(out, ItemSource{nullptr, transactions, events}, settings);
}

}  // namespace UsbDB
