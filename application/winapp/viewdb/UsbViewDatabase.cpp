#include "application/winapp/viewdb/UsbViewDatabase.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/ProfilerMark.h"
#include "application/winapp/foundation/streams/StorageUtil.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/database/UsbDbQuantum.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "application/winapp/usbdb/transactions/TransactionList.h"
#include "application/winapp/viewdb/UsbViewItemComposer.h"
#include "application/winapp/viewdb/UsbViewList.h"
#include "platform/win/report.h"
#include "platform/win/tick.h"

namespace UsbDB {
namespace {

constexpr char kSource[] = "UsbViewDatabase.cpp";
constexpr BYTE kTag[6] = {'U', 'V', 'D', 'S', 'S', 0};
constexpr ULONG kBlockSize = 24;
// The views' own job thread: beside the packet databases' thread (key 4), so that a capture's
// indexing and its rows run side by side. The views read the database in ranges, so the two
// threads seldom meet on a list's lock.
constexpr std::uint32_t kJobControllerKey = 5;
constexpr int kJobThreadPriority = -1;
constexpr ULONG kNoItem = 0xFFFFFFFF;
// Items (and their transactions' records) read ahead in one batch.
constexpr ULONG kRangeBatch = 256;
// Items between two looks at the clock; a look costs about as much as an item.
constexpr ULONG kItemsPerClockLook = 16;

// Kept rows (see the header).
constexpr BYTE kStateTag[6] = {'P', 'V', 'W', 'S', 'T', 0};
constexpr ULONG kStateFormat = 1;
constexpr ULONG kMaxStamp = 4096;
constexpr OLECHAR kStateStorage[] = u"ViewState";
constexpr OLECHAR kRowStorage[] = u"ViewItem";
constexpr OLECHAR kStateStream[] = u"State";

HRESULT PutU32(IStream* stream, ULONG v) {
  const BYTE b[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
  return WriteAll(stream, b, sizeof b);
}

bool GetU32(IStream* stream, ULONG* v) {
  BYTE b[4];
  if (FAILED(ReadAll(stream, b, sizeof b))) return false;
  *v = b[0] | (ULONG(b[1]) << 8) | (ULONG(b[2]) << 16) | (ULONG(b[3]) << 24);
  return true;
}

// Copies the element `name` of `from` (a sub-storage may be open: the view list holds its rows'
// one) to a new one of that name in `to`.
HRESULT CopyElement(IStorage* from, IStorage* to, const OLECHAR* name) {
  constexpr DWORD kMoveCopy = 1;  // STGMOVE_COPY
  return from->MoveElementTo(name, to, name, kMoveCopy);
}

}  // namespace

// ---- snapshot ----------------------------------------------------------------------------

void UsbViewDatabaseSnapshot::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

HRESULT UsbViewDatabaseSnapshot::Load(IStream* stream) {
  ReportInternalError(kSource, __LINE__);
  BYTE tag[6] = {};
  ULONG got = 0;
  HRESULT hr = stream->Read(tag, sizeof tag, &got);
  if (FAILED(hr)) return hr;
  if (got != sizeof tag || std::memcmp(tag, kTag, sizeof tag) != 0) return STG_E_INVALIDHEADER;
  BYTE block[kBlockSize];
  hr = stream->Read(block, sizeof block, &got);
  if (FAILED(hr) || got != sizeof block) return STG_E_READFAULT;
  ComPtr<IUsbDBSnapshot> nested;
  if (!CreateUsbViewListSnapshot(&nested)) {
    ReportInternalError(kSource, __LINE__);
    return E_OUTOFMEMORY;
  }
  hr = nested->Load(stream);
  if (FAILED(hr)) return hr;
  std::memcpy(&nextItem, block + 16, 4);
  reserved = block[20];
  list = nested;
  composer.Reset();
  return S_OK;
}

HRESULT UsbViewDatabaseSnapshot::Save(IStream* stream) {
  ReportInternalError(kSource, __LINE__);
  BYTE block[kBlockSize] = {};
  std::memcpy(block + 16, &nextItem, 4);
  block[20] = reserved;
  if (FAILED(WriteAll(stream, kTag, sizeof kTag))) return STG_E_WRITEFAULT;
  if (FAILED(WriteAll(stream, block, sizeof block))) return STG_E_WRITEFAULT;
  if (!list) return E_FAIL;
  const HRESULT hr = list->Save(stream);
  return FAILED(hr) ? hr : S_OK;
}

// ---- sinks -------------------------------------------------------------------------------

HRESULT UsbViewDatabase::X_DbSink::QueryInterface(REFIID iid, void** out) {
  if (iid == IUsbEventSink::iid || iid == IID_IUnknown) {
    AddRef();
    *out = static_cast<IUsbEventSink*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

void UsbViewDatabase::X_DbSink::OnEvent(DWORD code, DWORD) {
  if (code == kUsbEventNewData) o_->PostJob(TRUE);
  else if (code != kUsbEventLimitReached && code != kUsbEventInputStopped && code != kUsbEventItemCount)
    ReportInternalError(kSource, __LINE__);
}

HRESULT UsbViewDatabase::X_ListSink::QueryInterface(REFIID, void** out) {
  *out = nullptr;
  ReportInternalError(kSource, __LINE__);
  return E_NOTIMPL;
}

void UsbViewDatabase::X_ListSink::OnEvent(DWORD code, DWORD value) {
  o_->owner_.ForEach([&](IUsbEventSink* owner) { owner->OnEvent(code, value); });
}

void UsbViewDatabase::X_ListSink::OnFailure(HRESULT code) {
  o_->failed_ = 1;
  o_->owner_.ForEach([&](IUsbEventSink* owner) { owner->OnFailure(code); });
}

// ---- view database -----------------------------------------------------------------------

UsbViewDatabase::UsbViewDatabase() : dbSink_(this), listSink_(this) { SetBaseLevel(1); }

UsbViewDatabase::~UsbViewDatabase() { Close(); }

bool CreateUsbViewDatabase(IUsbViewDatabase** out) {
  auto* db = new (std::nothrow) UsbViewDatabase();
  if (!db) return false;
  db->AddRef();
  *out = db;
  return true;
}

namespace {
HRESULT CreateViewDatabaseComponent(REFIID iid, void** out) {
  ComPtr<IUsbViewDatabase> db;
  if (!CreateUsbViewDatabase(&db)) return E_OUTOFMEMORY;
  return db->QueryInterface(iid, out);
}
}  // namespace

void RegisterUsbViewDatabaseClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterUsbViewClasses();
    RegisterComponentClass(CLSID_UsbViewDatabase, &CreateViewDatabaseComponent);
  });
}

HRESULT UsbViewDatabase::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IUsbViewDatabase::iid || iid == IID_IUnknown) {
    AddRef();
    *out = static_cast<IUsbViewDatabase*>(this);
    return S_OK;
  }
  if (iid == IUsbDataBase::iid) {
    // The packet database the view sits on; none before Open.
    pelmor::win::CriticalSectionLock hold(refsLock_);
    *out = ComPtr<IUsbDataBase>(database_).Detach();
    return S_OK;
  }
  ReportInternalError(kSource, __LINE__);
  return E_NOINTERFACE;
}

ULONG UsbViewDatabase::AddRef() { return static_cast<ULONG>(++refCount_); }

ULONG UsbViewDatabase::Release() {
  const long n = --refCount_;
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

ComPtr<IUsbViewList> UsbViewDatabase::List() {
  pelmor::win::CriticalSectionLock hold(refsLock_);
  return list_;
}

ComPtr<IJobListController> UsbViewDatabase::Controller() {
  pelmor::win::CriticalSectionLock hold(refsLock_);
  return controller_;
}

HRESULT UsbViewDatabase::SetName(const OLECHAR* name) {
  name_ = name ? std::u16string(name) : std::u16string();
  return S_OK;
}

HRESULT UsbViewDatabase::Open(IUsbDataBase* database, IStorage* storage, const BYTE* key) {
  if (database_) return STG_E_INUSE;
  if (!database || !storage) return E_INVALIDARG;
  const bool create = key == nullptr;
  ComPtr<IStorage> sub;
  HRESULT hr = CreateOrOpenSubStorage(storage, u"ViewItem", &sub, create);
  if (FAILED(hr)) return hr;
  ComPtr<IStream> stream;
  hr = CreateOrOpenStream(storage, u"KeyAndSnapshot", &stream, create);
  if (FAILED(hr)) return hr;
  ComPtr<IUsbViewList> list;
  if (!CreateUsbViewList(&list)) return E_OUTOFMEMORY;
  // A view starts by showing every item but the silent bus events.
  ComPtr<IUsbItemFilter> filter;
  if (!CreateUsbItemNoFilter(&filter, database)) return E_OUTOFMEMORY;
  RegisterUsbViewClasses();
  ComPtr<IUsbViewItemComposer> composer;
  hr = CreateComponentInstance(CLSID_UsbViewItemComposer, nullptr, 0, IUsbViewItemComposer::iid,
                               composer.PutVoid());
  if (FAILED(hr)) return hr;

  ComPtr<IUsbDBSnapshot> snapshot;
  if (key) {
    // This system never writes the stream; a key that matches is no case it makes.
    ReportInternalError(kSource, __LINE__);
    LARGE_INTEGER zero{};
    BYTE stored[16];
    ULONG got = 0;
    if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr)) || FAILED(stream->Read(stored, 16, &got)) || got != 16 ||
        std::memcmp(stored, key, 16) != 0)
      return STG_E_INVALIDHEADER;
    if (!RCObject2<UsbViewDatabaseSnapshot>::Create(&snapshot)) return E_OUTOFMEMORY;
    if (FAILED(snapshot->Load(stream.Get()))) return STG_E_INVALIDHEADER;
  }
  ComPtr<IJobListController> controller;
  if (!GetJobListController(kJobControllerKey, kJobThreadPriority, &controller)) return E_FAIL;
  auto* snap = static_cast<UsbViewDatabaseSnapshot*>(snapshot.Get());
  hr = list->Open(sub.Get(), snap ? snap->list.Get() : nullptr, database);
  if (FAILED(hr)) return hr;
  hr = database->AdviseSink(GetUDBQuantum(), &dbSink_);
  if (FAILED(hr)) {
    list->Close();
    return hr;
  }
  failed_ = 0;
  list->SetEventSink(&listSink_, TRUE);
  composer->Init(database, TRUE);

  pelmor::win::CriticalSectionLock hold(lock_);
  {
    pelmor::win::CriticalSectionLock refs(refsLock_);
    list_ = list;
    controller_ = controller;
    database_ = database;
  }
  storage_ = storage;
  filter_ = filter;
  composer_ = composer;
  keyStream_ = stream;
  nextItem_ = 0;
  heldItem_ = kNoItem;
  sofWaitedBelow_ = 0;
  ranges_.Reset();
  database->QueryInterface(IUsbRecordRanges::iid, ranges_.PutVoid());
  settling_.Reset();
  database->QueryInterface(IUsbSofSettling::iid, settling_.PutVoid());
  if (key) std::memcpy(key_.data(), key, 16);
  else key_.fill(0);
  snapshot_ = snapshot;
  reserved_ = 0;
  rowsChanged_ = false;
  return S_OK;
}

HRESULT UsbViewDatabase::Flush() {
  if (failed_) return E_ACCESSDENIED;
  ComPtr<IUsbViewList> list = List();
  if (!list) return E_FAIL;
  const HRESULT hr = list->Flush();
  return FAILED(hr) ? hr : S_OK;
}

void UsbViewDatabase::DropAll() {
  key_.fill(0);
  snapshot_.Reset();
  {
    pelmor::win::CriticalSectionLock refs(refsLock_);
    list_.Reset();
    controller_.Reset();
    database_.Reset();
  }
  composer_.Reset();
  filter_.Reset();
  storage_.Reset();
  ranges_.Reset();
  settling_.Reset();
  itemObject_.Reset();
}

HRESULT UsbViewDatabase::Close() {
  // The packet database's notices post the job: stop them before the job is cancelled (waiting
  // for a running slice), so that no slice runs after this.
  ComPtr<IUsbDataBase> database;
  {
    pelmor::win::CriticalSectionLock hold(lock_);
    database = database_;
  }
  if (database) database->UnadviseSink(&dbSink_);
  if (auto controller = Controller()) controller->Cancel(this);
  pelmor::win::CriticalSectionLock hold(lock_);
  if (list_) {
    list_->SetEventSink(&listSink_, FALSE);
    list_->Close();
  }
  DropAll();
  return S_OK;
}

// Runs under the database lock, so that no slice works on the rows while they go.
HRESULT UsbViewDatabase::Clear() {
  pelmor::win::CriticalSectionLock hold(lock_);
  HRESULT hr = S_OK;
  if (keyStream_) {
    ULARGE_INTEGER zero{};
    hr = keyStream_->SetSize(zero);
  }
  if (composer_) composer_->Reset(0);
  const HRESULT cleared = list_ ? list_->Clear() : E_FAIL;
  snapshot_.Reset();
  nextItem_ = 0;
  reserved_ = 0;
  heldItem_ = kNoItem;
  sofWaitedBelow_ = 0;
  rowsChanged_ = false;
  const bool bad = FAILED(hr) || FAILED(cleared);
  failed_ = bad ? 1 : 0;
  return bad ? E_FAIL : S_OK;
}

HRESULT UsbViewDatabase::GetProgress(ULONG* done, ULONG* total) {
  // Without the database lock: a running slice may hold it for its whole budget.
  ComPtr<IUsbDataBase> db;
  {
    pelmor::win::CriticalSectionLock refs(refsLock_);
    db = database_;
  }
  *done = nextItem_ + 1;
  ULONG n = 0;
  if (db) db->GetItemCount(&n);
  *total = n;
  return *done >= n ? S_FALSE : S_OK;
}

HRESULT UsbViewDatabase::SetItemFilter(IUsbItemFilter* filter) {
  pelmor::win::CriticalSectionLock hold(lock_);
  filter_ = filter;
  return S_OK;
}

HRESULT UsbViewDatabase::SetComposer(IUsbViewItemComposer* composer) {
  pelmor::win::CriticalSectionLock hold(lock_);
  composer_ = composer;
  return S_OK;
}

HRESULT UsbViewDatabase::ExtendRows(ULONG budgetMs, BOOL* more) {
  *more = TRUE;
  pelmor::win::CriticalSectionLock hold(lock_);
  if (!database_ || !list_ || !composer_ || !filter_) return E_FAIL;
  // New rows gather in newRows_ and go to the list a block's worth at a time, under one list
  // lock; a change to the last of them (folded polls, a longer SOF run) is copied there. A row
  // from an earlier slice that grows is written once, before a row follows it and before the
  // slice ends, not once per item. Readers see the rows when the slice is over, under this lock.
  // No row object is kept between items, so that the composer can use its object again.
  newRows_.clear();
  const auto appendNewRows = [&]() -> HRESULT {
    const HRESULT hr = newRows_.empty() ? S_OK : list_->AppendRows(newRows_.data(), ULONG(newRows_.size()));
    newRows_.clear();
    return hr;
  };
  ComPtr<IUsbViewItem> lastRow;
  const auto writeLastRow = [&]() -> HRESULT {
    if (!lastRow) return S_OK;
    const HRESULT hr = list_->UpdateLast(lastRow.Get());
    lastRow.Reset();
    return hr;
  };
  bool changed = false;
  const auto put = [&](IUsbViewItem* row, bool append) -> HRESULT {
    if (!append) {
      if (!newRows_.empty()) return row->GetRecord(&newRows_.back());
      if (lastRow.Get() != row) lastRow = row;
      return S_OK;
    }
    HRESULT hr = writeLastRow();
    if (FAILED(hr)) return hr;
    if (newRows_.size() == kViewRowsPerBlock && FAILED(hr = appendNewRows())) return hr;
    newRows_.emplace_back();
    return row->GetRecord(&newRows_.back());
  };
  // Items before the last one come from batches read ahead: [batchFirst, batchFirst + batchCount)
  // in batchKinds_/batchValues_, the settled records of their transactions from recordFirst on.
  ULONG total = 0;
  ULONG batchFirst = 0, batchCount = 0, recordFirst = 0, recordCount = 0;
  const auto fromBatch = [&](ULONG index, IUsbItem*& item, const TransactionRecord*& record) -> HRESULT {
    if (index - batchFirst >= batchCount) {
      batchKinds_.resize(kRangeBatch);
      batchValues_.resize(kRangeBatch);
      batchRecords_.resize(kRangeBatch);
      const ULONG want = std::min(kRangeBatch, total - 1 - index);
      HRESULT hr = ranges_->GetItemInfos(index, want, batchKinds_.data(), batchValues_.data(), &batchCount);
      if (FAILED(hr)) return hr;
      batchFirst = index;
      recordCount = 0;
      if (batchCount == 0) return S_FALSE;
      ULONG low = kNoItem, high = 0;
      for (ULONG i = 0; i < batchCount; ++i) {
        if (batchKinds_[i] != kItemTransaction) continue;
        low = std::min(low, batchValues_[i]);
        high = std::max(high, batchValues_[i]);
      }
      if (low != kNoItem) {
        // Without them (another database's lists) the composer reads each record itself.
        hr = ranges_->GetSettledTransactions(low, std::min(kRangeBatch, high - low + 1), batchRecords_.data(),
                                             &recordCount);
        if (FAILED(hr)) recordCount = 0;
        if (FAILED(hr) && hr != E_NOTIMPL) return hr;
        recordFirst = low;
      }
    }
    const ULONG slot = index - batchFirst;
    const ULONG kind = batchKinds_[slot], value = batchValues_[slot];
    if (itemObject_ && itemObject_->RefCount() != 1) itemObject_.Reset();  // somebody kept it
    if (!itemObject_ && !CreateUsbItem(&itemObject_)) return E_OUTOFMEMORY;
    switch (kind) {
      case kItemTransaction: itemObject_->InitTransaction(index, value); break;
      case kItemSof: itemObject_->InitSof(index, value); break;
      case kItemEvent: itemObject_->InitEvent(index, value); break;
      default: return E_FAIL;
    }
    item = itemObject_.Get();
    record = kind == kItemTransaction && value - recordFirst < recordCount ? &batchRecords_[value - recordFirst]
                                                                           : nullptr;
    return S_OK;
  };
  const HRESULT loop = [&]() -> HRESULT {
    database_->GetItemCount(&total);
    const std::uint32_t deadline = pelmor::win::GetTickCount() + budgetMs;
    bool holdRanOut = false;
    for (ULONG sinceLook = 0;;) {
      const bool last = total != 0 && nextItem_ >= total - 1;
      // An item from a batch is the reused object, held by itemObject_; any other is read alone.
      ComPtr<IUsbItem> single;
      IUsbItem* item = nullptr;
      const TransactionRecord* record = nullptr;
      HRESULT hr = S_OK;
      if (ranges_ && total != 0 && !last) {
        hr = fromBatch(nextItem_, item, record);
      } else {
        hr = database_->GetItem(nextItem_, &single);
        item = single.Get();
      }
      if (FAILED(hr)) return hr;
      if (hr == S_FALSE || !item) {
        *more = FALSE;
        break;
      }
      ULONG kind = 0;
      item->GetKind(&kind);
      bool complete = true;
      if (last && kind == kItemTransaction) {
        // A transaction without its handshake yet may still change: keep it back a while.
        ULONG t = 0;
        ComPtr<IUsbTransaction> tx;
        TransactionRecord r{};
        complete = FAILED(item->GetTransactionIndex(&t)) || database_->GetTransaction(t, &tx) != S_OK || !tx ||
                   FAILED(tx->GetRecord(&r)) || (r.flags & TRF_HANDSHAKE);
      } else if (kind == kItemSof && settling_) {
        // A SOF run that the next SOFs may still make a high-speed run, or give another
        // microframe, is kept back the same while: its row copies those fields.
        ULONG s = 0, settled = 0;
        complete = FAILED(item->GetSofIndex(&s)) || s < sofWaitedBelow_ ||
                   FAILED(settling_->GetSettledSofCount(&settled)) || s < settled;
      }
      if (!complete) {
        const std::uint32_t now = pelmor::win::GetTickCount();
        if (heldItem_ != nextItem_ && !holdRanOut) {
          heldItem_ = nextItem_;
          heldTick_ = now;
          *more = FALSE;
          break;
        }
        if (now - heldTick_ < kHoldLastItemMs) {
          *more = FALSE;
          break;
        }
        // What came after the item waited for is not waited for again in this slice.
        holdRanOut = true;
        if (kind == kItemSof) database_->GetSofCount(&sofWaitedBelow_);
      }
      heldItem_ = kNoItem;
      hr = filter_->IsHiddenWithRecord(item, record);
      if (FAILED(hr)) return hr;
      if (hr == S_OK) {
        BOOL rowChanged = FALSE;
        ComPtr<IUsbViewItem> row;
        hr = composer_->ComposeWithRecord(item, record, &rowChanged, row);
        if (FAILED(hr)) return hr;
        if (hr == S_OK) {
          hr = put(row.Get(), true);
          if (FAILED(hr)) return hr;
          changed = true;  // a new row, also the last item's, is news for the view
        } else {
          if (rowChanged) changed = true;
          hr = put(row.Get(), false);
          if (FAILED(hr)) return hr;
        }
      } else {
        hr = composer_->Skip(item);
        if (FAILED(hr)) return hr;
      }
      if (last) {
        // The last item is composed again by the next slice while it grows.
        *more = FALSE;
        break;
      }
      // Only a slice writes it, under the lock: a plain store, not a locked increment per item.
      nextItem_.store(nextItem_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      changed = true;
      if (++sinceLook == kItemsPerClockLook) {
        sinceLook = 0;
        if (static_cast<std::int32_t>(pelmor::win::GetTickCount() - deadline) > 0) break;
      }
    }
    return S_OK;
  }();
  const HRESULT written = writeLastRow();
  const HRESULT appended = appendNewRows();
  if (FAILED(loop)) return loop;
  if (FAILED(written)) return written;
  if (FAILED(appended)) return appended;
  return changed ? S_OK : S_FALSE;
}

int UsbViewDatabase::HoldDelay() {
  // A last item kept back is composed when its hold is over, also when no data follows it
  // (a finished conversion, a reopened log, a stopped capture).
  pelmor::win::CriticalSectionLock hold(lock_);
  if (heldItem_ == kNoItem) return -1;
  const std::uint32_t waited = pelmor::win::GetTickCount() - heldTick_;
  return waited >= kHoldLastItemMs ? 0 : static_cast<int>(kHoldLastItemMs - waited);
}

int UsbViewDatabase::Run() {
  if (failed_) return -1;
  BOOL more = FALSE;
  const HRESULT hr = ExtendRows(budget_, &more);
  if (hr == S_OK) {
    listSink_.OnEvent(kUsbEventNewData, 0);
    return 0;
  }
  if (hr == S_FALSE) return more ? 0 : HoldDelay();
  owner_.ForEach([](IUsbEventSink* owner) { owner->OnFailure(kUsbFailure); });
  failed_ = 1;
  return 0;
}

HRESULT UsbViewDatabase::SuspendJob(BOOL suspend) {
  auto controller = Controller();
  if (!controller) return E_FAIL;
  if (suspend) controller->Suspend(this);
  else controller->Resume(this);
  return S_OK;
}

HRESULT UsbViewDatabase::Reserved(void*) {
  ReportInternalError(kSource, __LINE__);
  return E_NOTIMPL;
}

HRESULT UsbViewDatabase::CreateSnapshot(IUsbDBSnapshot** out) {
  *out = nullptr;
  if (failed_) return E_ACCESSDENIED;
  ComPtr<IUsbDBSnapshot> snapshot, list, composer;
  {
    pelmor::win::CriticalSectionLock hold(lock_);
    if (!list_ || !composer_) return E_FAIL;
    HRESULT hr = list_->Flush();
    if (FAILED(hr)) return hr;
    if (!RCObject2<UsbViewDatabaseSnapshot>::Create(&snapshot)) return E_OUTOFMEMORY;
    if (FAILED(hr = list_->CreateSnapshot(&list))) return hr;
    if (FAILED(hr = composer_->CreateSnapshot(&composer))) return hr;
    auto* s = static_cast<UsbViewDatabaseSnapshot*>(snapshot.Get());
    s->nextItem = nextItem_;
    s->reserved = reserved_;
  }
  auto* s = static_cast<UsbViewDatabaseSnapshot*>(snapshot.Get());
  s->list = list;
  s->composer = composer;
  *out = snapshot.Detach();
  return S_OK;
}

HRESULT UsbViewDatabase::RestoreSnapshot(IUsbDBSnapshot* snapshot) {
  if (failed_) return E_ACCESSDENIED;
  auto* s = dynamic_cast<UsbViewDatabaseSnapshot*>(snapshot);
  if (!s) return E_INVALIDARG;
  pelmor::win::CriticalSectionLock hold(lock_);
  if (!list_ || !composer_) return E_FAIL;
  HRESULT hr = list_->RestoreSnapshot(s->list.Get());
  if (FAILED(hr)) return hr;
  hr = composer_->RestoreSnapshot(s->composer.Get());
  if (FAILED(hr)) return hr;
  nextItem_ = s->nextItem;
  reserved_ = s->reserved;
  heldItem_ = kNoItem;
  sofWaitedBelow_ = 0;
  snapshot_ = snapshot;
  rowsChanged_ = true;
  return S_OK;
}

// ---- kept rows ---------------------------------------------------------------------------

HRESULT UsbViewDatabase::SaveState(IStorage* parent, const std::vector<BYTE>& stamp) {
  if (!parent || stamp.size() > kMaxStamp) return E_INVALIDARG;
  pelmor::win::CriticalSectionLock hold(lock_);
  if (!database_ || !list_ || !composer_ || !storage_ || failed_ || rowsChanged_) return S_FALSE;
  ULONG total = 0;
  database_->GetItemCount(&total);
  // Made up to the last item. The last one is made again by every slice (also when it is kept
  // back a while for its handshake), so the rows go on from there as they would here.
  if (total == 0 || nextItem_ + 1 != total) return S_FALSE;
  ComPtr<IUsbDBSnapshot> listSnapshot, composerSnapshot;
  HRESULT hr = list_->Flush();  // the rows written out, the ones of the open block too
  if (FAILED(hr)) return hr;
  if (FAILED(hr = list_->CreateSnapshot(&listSnapshot))) return hr;
  if (FAILED(hr = composer_->CreateSnapshot(&composerSnapshot))) return hr;
  auto* rows = dynamic_cast<UsbViewListSnapshot*>(listSnapshot.Get());
  auto* composer = dynamic_cast<UsbViewItemComposerSnapshot*>(composerSnapshot.Get());
  if (!rows || !rows->records || !composer) return E_FAIL;

  const HRESULT dropped = parent->DestroyElement(kStateStorage);
  if (FAILED(dropped) && dropped != STG_E_FILENOTFOUND) return dropped;
  const HRESULT written = [&]() -> HRESULT {
    ComPtr<IStorage> kept;
    HRESULT hr = CreateOrOpenSubStorage(parent, kStateStorage, &kept, true);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = CopyElement(storage_.Get(), kept.Get(), kRowStorage))) return hr;
    // The state goes last: without it the rows are never taken.
    ComPtr<IStream> state;
    if (FAILED(hr = CreateOrOpenStream(kept.Get(), kStateStream, &state, true))) return hr;
    const BYTE flags[2] = {BYTE(composer->hasCurrent ? 1 : 0), BYTE(composer->hasPrevious ? 1 : 0)};
    if (FAILED(hr = WriteAll(state.Get(), kStateTag, sizeof kStateTag)) || FAILED(hr = PutU32(state.Get(), kStateFormat)) ||
        FAILED(hr = PutU32(state.Get(), ULONG(stamp.size()))) ||
        (!stamp.empty() && FAILED(hr = WriteAll(state.Get(), stamp.data(), ULONG(stamp.size())))) ||
        FAILED(hr = PutU32(state.Get(), total)) || FAILED(hr = PutU32(state.Get(), nextItem_)) ||
        FAILED(hr = PutU32(state.Get(), rows->rowCount)) || FAILED(hr = PutU32(state.Get(), sizeof(ComposerState))) ||
        FAILED(hr = PutU32(state.Get(), sizeof(ViewRowRecord))) || FAILED(hr = WriteAll(state.Get(), flags, sizeof flags)) ||
        FAILED(hr = WriteAll(state.Get(), &composer->state, sizeof composer->state)) ||
        FAILED(hr = WriteAll(state.Get(), &composer->current, sizeof composer->current)) ||
        FAILED(hr = WriteAll(state.Get(), &composer->previous, sizeof composer->previous)))
      return hr;
    if (FAILED(hr = rows->records->Save(state.Get()))) return hr;
    return kept->Commit(0);
  }();
  if (FAILED(written)) {
    parent->DestroyElement(kStateStorage);
    return written;
  }
  return S_OK;
}

HRESULT UsbViewDatabase::RestoreState(IStorage* parent, const std::vector<BYTE>& stamp) {
  if (!parent) return E_INVALIDARG;
  pelmor::win::CriticalSectionLock hold(lock_);
  if (!database_ || !list_ || !composer_ || !storage_ || failed_) return E_FAIL;
  // Everything kept is read and checked before the view changes.
  ComPtr<IStorage> kept;
  ComPtr<IStream> state;
  if (FAILED(CreateOrOpenSubStorage(parent, kStateStorage, &kept, false)) ||
      FAILED(CreateOrOpenStream(kept.Get(), kStateStream, &state, false)))
    return S_FALSE;
  BYTE tag[sizeof kStateTag];
  ULONG format = 0, stampSize = 0;
  if (FAILED(ReadAll(state.Get(), tag, sizeof tag)) || std::memcmp(tag, kStateTag, sizeof tag) != 0 ||
      !GetU32(state.Get(), &format) || format != kStateFormat || !GetU32(state.Get(), &stampSize) ||
      stampSize != stamp.size())
    return S_FALSE;
  std::vector<BYTE> keptStamp(stampSize);
  if (stampSize && (FAILED(ReadAll(state.Get(), keptStamp.data(), stampSize)) || keptStamp != stamp)) return S_FALSE;
  ULONG keptTotal = 0, next = 0, rowCount = 0, stateSize = 0, rowSize = 0, total = 0;
  BYTE flags[2];
  database_->GetItemCount(&total);
  if (!GetU32(state.Get(), &keptTotal) || keptTotal != total || total == 0 || !GetU32(state.Get(), &next) ||
      next + 1 != total || !GetU32(state.Get(), &rowCount) || !GetU32(state.Get(), &stateSize) ||
      stateSize != sizeof(ComposerState) || !GetU32(state.Get(), &rowSize) || rowSize != sizeof(ViewRowRecord) ||
      FAILED(ReadAll(state.Get(), flags, sizeof flags)) || flags[0] > 1 || flags[1] > 1)
    return S_FALSE;
  ComPtr<IUsbDBSnapshot> composerSnapshot, listSnapshot, records;
  if (!RCObject2<UsbViewItemComposerSnapshot>::Create(&composerSnapshot) || !CreateUsbViewListSnapshot(&listSnapshot))
    return E_OUTOFMEMORY;
  auto* composer = static_cast<UsbViewItemComposerSnapshot*>(composerSnapshot.Get());
  composer->hasCurrent = flags[0] != 0;
  composer->hasPrevious = flags[1] != 0;
  if (FAILED(ReadAll(state.Get(), &composer->state, sizeof composer->state)) ||
      FAILED(ReadAll(state.Get(), &composer->current, sizeof composer->current)) ||
      FAILED(ReadAll(state.Get(), &composer->previous, sizeof composer->previous)))
    return S_FALSE;
  if (FAILED(CreateComponentInstance(CLSID_VarLenRecordSetSnapshot, nullptr, 0, IUsbDBSnapshot::iid, records.PutVoid())))
    return E_FAIL;
  if (FAILED(records->Load(state.Get()))) return S_FALSE;
  auto* rows = static_cast<UsbViewListSnapshot*>(listSnapshot.Get());
  rows->rowCount = rowCount;
  rows->records = records;

  // The new storage's empty rows make way for the kept ones.
  list_->SetEventSink(&listSink_, FALSE);
  list_->Close();
  {
    pelmor::win::CriticalSectionLock refs(refsLock_);
    list_.Reset();
  }
  const HRESULT taken = [&]() -> HRESULT {
    HRESULT hr = storage_->DestroyElement(kRowStorage);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = CopyElement(kept.Get(), storage_.Get(), kRowStorage))) return hr;
    ComPtr<IStorage> sub;
    if (FAILED(hr = CreateOrOpenSubStorage(storage_.Get(), kRowStorage, &sub, false))) return hr;
    ComPtr<IUsbViewList> list;
    if (!CreateUsbViewList(&list)) return E_OUTOFMEMORY;
    if (FAILED(hr = list->Open(sub.Get(), listSnapshot.Get(), database_.Get()))) return hr;
    ULONG count = 0;
    if (FAILED(list->GetCount(&count)) || count != rowCount) {
      list->Close();
      return STG_E_INVALIDHEADER;
    }
    if (FAILED(hr = composer_->RestoreSnapshot(composerSnapshot.Get()))) {
      list->Close();
      return hr;
    }
    list->SetEventSink(&listSink_, TRUE);
    pelmor::win::CriticalSectionLock refs(refsLock_);
    list_ = list;
    return S_OK;
  }();
  if (FAILED(taken)) {
    failed_ = 1;
    return taken;
  }
  nextItem_ = next;
  heldItem_ = kNoItem;
  sofWaitedBelow_ = 0;
  rowsChanged_ = false;
  return S_OK;
}

// Row reads take only the view list's lock, so the view reads while a slice runs.
ULONG UsbViewDatabase::GetRowCount() {
  auto list = List();
  ULONG n = 0;
  if (list) list->GetCount(&n);
  return n;
}

HRESULT UsbViewDatabase::GetItem(ULONG row, IUsbViewItem** out, BOOL computeHeight) {
  ProfilerMark(2);
  *out = nullptr;
  if (failed_) return E_ACCESSDENIED;
  auto list = List();
  return list ? list->GetItem(row, out, computeHeight) : E_FAIL;
}

HRESULT UsbViewDatabase::GetItems(ULONG first, ULONG* count, IUsbViewItem** out, BOOL computeHeight) {
  ProfilerMark(2);
  if (failed_) return E_ACCESSDENIED;
  auto list = List();
  return list ? list->GetItems(first, count, out, computeHeight) : E_FAIL;
}

HRESULT UsbViewDatabase::UpdateRow(ULONG row, IUsbViewItem* item) {
  if (failed_) return E_ACCESSDENIED;
  rowsChanged_ = true;
  auto list = List();
  return list ? list->Update(row, item) : E_FAIL;
}

HRESULT UsbViewDatabase::FindTransactionRow(ULONG transaction, ULONG* row) {
  auto list = List();
  return list ? list->FindTransactionRow(transaction, row) : E_FAIL;
}

HRESULT UsbViewDatabase::Start(ULONG budgetMs, IUsbEventSink* owner) {
  if (budgetMs != 0xFFFFFFFF) budget_ = budgetMs;
  owner_.Set(owner);
  return PostJob(FALSE);
}

HRESULT UsbViewDatabase::PostJob(BOOL urgent) {
  auto controller = Controller();
  if (!controller) return E_FAIL;
  return controller->Post(this, urgent ? 2 : 0) ? S_OK : E_FAIL;
}

}  // namespace UsbDB
