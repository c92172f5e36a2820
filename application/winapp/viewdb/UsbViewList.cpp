/*
 * Stores view rows in blocks of kViewRowsPerBlock inside a record set and hands them out as items
 * holding copies. A row number splits into a block key and a slot, and rowCount_ tells how many
 * rows are valid. The public methods take lock_, and helpers such as Block, ReadRow and
 * UpdateLocked count on their caller holding it. Writing needs the state kWorking, while reading
 * goes on after the input has stopped and is refused in kFailed. Row heights are worked out on
 * first request and written back to the block.
 */
#include "application/winapp/viewdb/UsbViewList.h"

#include <algorithm>
#include <cstring>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/Rental.h"
#include "application/winapp/foundation/streams/StorageUtil.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "application/winapp/viewdb/UsbViewCache.h"
#include "application/winapp/viewdb/UsbViewItem.h"
#include "platform/win/report.h"

namespace UsbDB {
namespace {

constexpr char kSource[] = "UsbViewList.cpp";
constexpr BYTE kTag[6] = {'U', 'D', 'B', 'S', 'S', 0};
constexpr ULONG kCacheBlocks = 20;

UsbViewListSnapshot* AsListSnapshot(IUsbDBSnapshot* s) { return dynamic_cast<UsbViewListSnapshot*>(s); }

}  // namespace

// ---- UsbViewListSnapshot ---------------------------------------------------------------

void UsbViewListSnapshot::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

bool CreateUsbViewListSnapshot(IUsbDBSnapshot** out) { return RCObject2<UsbViewListSnapshot>::Create(out); }

// Reads the tag, the row count and the nested record set snapshot, in the order Save writes them.
// The members are set last, so a failed load leaves the snapshot unchanged.
HRESULT UsbViewListSnapshot::Load(IStream* stream) {
  BYTE tag[6] = {};
  ULONG got = 0;
  HRESULT hr = stream->Read(tag, sizeof tag, &got);
  if (FAILED(hr)) return hr;
  if (got != sizeof tag || std::memcmp(tag, kTag, sizeof tag) != 0) return STG_E_INVALIDHEADER;
  BYTE count[4];
  hr = stream->Read(count, sizeof count, &got);
  if (FAILED(hr) || got != sizeof count) return STG_E_READFAULT;
  ComPtr<IUsbDBSnapshot> nested;
  hr = CreateComponentInstance(CLSID_VarLenRecordSetSnapshot, nullptr, 0, IUsbDBSnapshot::iid, nested.PutVoid());
  if (FAILED(hr)) {
    ReportInternalError(kSource, __LINE__);
    return hr;
  }
  hr = nested->Load(stream);
  if (FAILED(hr)) return hr;
  // The count is stored low byte first whatever the machine's byte order: 2C 01 00 00 is 300 rows.
  rowCount = count[0] | (ULONG(count[1]) << 8) | (ULONG(count[2]) << 16) | (ULONG(count[3]) << 24);
  records = nested;
  return S_OK;
}

HRESULT UsbViewListSnapshot::Save(IStream* stream) {
  // The packet database never saves a view's snapshot.
  ReportInternalError(kSource, __LINE__);
  const BYTE count[4] = {BYTE(rowCount), BYTE(rowCount >> 8), BYTE(rowCount >> 16), BYTE(rowCount >> 24)};
  HRESULT hr = WriteAll(stream, kTag, sizeof kTag);
  if (FAILED(hr)) return STG_E_WRITEFAULT;
  hr = WriteAll(stream, count, sizeof count);
  if (FAILED(hr)) return STG_E_WRITEFAULT;
  if (!records) return E_FAIL;
  return records->Save(stream);
}

// ---- UsbViewList -----------------------------------------------------------------------

bool CreateUsbViewList(IUsbViewList** out) { return RCObject2<UsbViewList>::Create(out); }

void UsbViewList::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

UsbViewList::~UsbViewList() { Close(); }

HRESULT UsbViewList::X_Sink::QueryInterface(REFIID iid, void** out) {
  if (iid == IUsbEventSink::iid || iid == IID_IUnknown) {
    *out = static_cast<IUsbEventSink*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

void UsbViewList::X_Sink::OnEvent(DWORD code, DWORD value) {
  {
    pelmor::win::CriticalSectionLock hold(o_->lock_);
    // A stopped list takes no more rows, updates or flushes, but its rows can still be read.
    if (code == kUsbEventInputStopped) o_->state_ = kStopped;
    else if (code != kUsbEventNewData && code != kUsbEventLimitReached) ReportInternalError(kSource, __LINE__);
  }
  o_->sink_.ForEach([&](IUsbEventSink* sink) { sink->OnEvent(code, value); });
}

// Reports a failure to the sinks and marks the list as failed, after which reads and writes are
// refused. Callers such as AppendRows already hold lock_; a critical section lets the same thread
// enter again. Without a sink it returns before the state is changed.
void UsbViewList::RaiseFailure(HRESULT code) {
  // A row block that does not match its index entry is a failure of the rows like any other.
  if (code == kUsbFailureMismatch) code = kUsbFailure;
  {
    pelmor::win::CriticalSectionLock hold(lock_);
    if (sink_.Empty()) return;
    if (code == kUsbFailureMediumFull || code == kUsbFailure) state_ = kFailed;
    else ReportInternalError(kSource, __LINE__);
  }
  sink_.ForEach([&](IUsbEventSink* sink) { sink->OnFailure(code); });
}

HRESULT UsbViewList::Open(IStorage* storage, IUsbDBSnapshot* snapshot, IUsbDataBase* database) {
  pelmor::win::CriticalSectionLock hold(lock_);
  // storage_ doubles as the mark of an open list, so Close has to come before another Open.
  if (storage_) return E_FAIL;
  UsbViewListSnapshot* snap = nullptr;
  // A snapshot of another class is refused before anything is created.
  if (snapshot && !(snap = AsListSnapshot(snapshot))) return E_INVALIDARG;
  RegisterUsbDbClasses();
  ComPtr<IClassFactory> factory(MakeRentalFactory<UsbViewCache>());
  if (!factory) return E_OUTOFMEMORY;
  ComPtr<IVarLenRecordSet> records;
  HRESULT hr = CreateComponentInstance(CLSID_VarLenRecordSet, nullptr, 0, IVarLenRecordSet::iid, records.PutVoid());
  if (FAILED(hr)) return hr;
  ComPtr<IStream> index, data;
  hr = CreateOrOpenStream(storage, u"Index", &index, snapshot == nullptr);
  if (FAILED(hr)) return hr;
  hr = CreateOrOpenStream(storage, u"Stream", &data, snapshot == nullptr);
  if (FAILED(hr)) return hr;
  hr = records->Open(data.Get(), index.Get(), factory.Get(), snap ? snap->records.Get() : nullptr);
  if (FAILED(hr)) return hr;
  records->SetCacheLimit(kCacheBlocks);
  records->SetSink(&sinkPart_, TRUE);
  // A failure before this point leaves the members untouched, so Open can be tried again. Once
  // storage_ is set the list counts as open until Close.
  state_ = kWorking;
  storage_ = storage;
  records_ = records;
  database_ = database;
  // The count stays 0 until the record set has gone back to the snapshot, so the rows counted are
  // there to be read.
  rowCount_ = 0;
  snapshot_.Reset();
  if (snap) {
    hr = records_->RestoreSnapshot(snap->records.Get());
    if (FAILED(hr)) return hr;
    rowCount_ = snap->rowCount;
    snapshot_ = snapshot;
  }
  return S_OK;
}

// The temporary pointer takes a reference and Detach passes it to the caller. Close keeps
// database_, so items still in use can reach it afterwards.
HRESULT UsbViewList::GetDatabase(IUsbDataBase** out) {
  pelmor::win::CriticalSectionLock hold(lock_);
  *out = ComPtr<IUsbDataBase>(database_).Detach();
  return S_OK;
}

HRESULT UsbViewList::Flush() {
  pelmor::win::CriticalSectionLock hold(lock_);
  if (state_ != kWorking) return E_ACCESSDENIED;
  if (!records_) return E_FAIL;
  return records_->Flush();
}

HRESULT UsbViewList::Close() {
  ComPtr<IVarLenRecordSet> records;
  {
    pelmor::win::CriticalSectionLock hold(lock_);
    // Makes a second Close harmless, which the destructor relies on after an explicit one.
    if (!storage_) return S_OK;
    if (records_) {
      records_->Flush();
      records_->Close();
    }
    // Moved to a local so that the set outlives the lock and its sink can be removed below.
    records = std::move(records_);
    snapshot_.Reset();
    storage_.Reset();
  }
  // Unhooked outside the list lock, which a notice of the set under way takes.
  if (records) records->SetSink(&sinkPart_, FALSE);
  return S_OK;
}

// Takes the list lock so that a reader never sees a half-emptied list.
HRESULT UsbViewList::Clear() {
  pelmor::win::CriticalSectionLock hold(lock_);
  rowCount_ = 0;
  const HRESULT hr = records_ ? records_->Clear() : E_FAIL;
  snapshot_.Reset();
  // A successful Clear also brings a stopped or failed list back to work.
  state_ = FAILED(hr) ? kFailed : kWorking;
  return FAILED(hr) ? E_FAIL : S_OK;
}

HRESULT UsbViewList::SetEventSink(IUsbEventSink* sink, BOOL enable) {
  // Disabling clears the sink whatever pointer is passed.
  sink_.Set(enable ? sink : nullptr);
  return S_OK;
}

HRESULT UsbViewList::CreateSnapshot(IUsbDBSnapshot** out) {
  *out = nullptr;
  pelmor::win::CriticalSectionLock hold(lock_);
  if (state_ == kFailed) return E_ACCESSDENIED;
  if (!records_) return E_FAIL;
  ComPtr<IUsbDBSnapshot> nested;
  HRESULT hr = records_->CreateSnapshot(&nested);
  if (FAILED(hr)) return hr;
  ComPtr<IUsbDBSnapshot> snapshot;
  if (!CreateUsbViewListSnapshot(&snapshot)) return E_OUTOFMEMORY;
  auto* s = AsListSnapshot(snapshot.Get());
  // The row count and the record set's snapshot are taken under one hold of the lock, so they
  // describe the same rows.
  s->rowCount = rowCount_;
  s->records = nested;
  *out = snapshot.Detach();
  return S_OK;
}

HRESULT UsbViewList::RestoreSnapshot(IUsbDBSnapshot* snapshot) {
  pelmor::win::CriticalSectionLock hold(lock_);
  if (state_ != kWorking) return E_ACCESSDENIED;
  auto* s = AsListSnapshot(snapshot);
  if (!s || !records_) return E_INVALIDARG;
  // Restoring only goes back: a snapshot with more rows than the list has now cannot be reached.
  if (s->rowCount > rowCount_) return E_INVALIDARG;
  // Cached blocks may hold rows behind the snapshot: let them go before the set goes back.
  HRESULT hr = records_->Flush();
  if (FAILED(hr)) return hr;
  hr = records_->RestoreSnapshot(s->records.Get());
  if (FAILED(hr)) return hr;
  rowCount_ = s->rowCount;
  snapshot_ = snapshot;
  return S_OK;
}

HRESULT UsbViewList::GetCount(ULONG* count) {
  pelmor::win::CriticalSectionLock hold(lock_);
  *count = rowCount_;
  return S_OK;
}

// Fetches the block that holds a row; the slot inside it is row % kViewRowsPerBlock. With blocks
// of 100 rows, row 250 would be slot 50 of block 2. The caller checks the row against rowCount_.
HRESULT UsbViewList::Block(ULONG row, IUsbViewCache** out) {
  if (!records_) return E_FAIL;
  return records_->GetRecord(row / kViewRowsPerBlock, IUsbViewCache::iid, reinterpret_cast<void**>(out));
}

HRESULT UsbViewList::Append(IUsbViewItem* item) {
  ViewRowRecord r{};
  item->GetRecord(&r);
  return AppendRows(&r, 1);
}

HRESULT UsbViewList::AppendRows(const ViewRowRecord* records, ULONG count) {
  pelmor::win::CriticalSectionLock hold(lock_);
  if (state_ != kWorking) return E_ACCESSDENIED;
  if (!records_) return E_FAIL;
  while (count > 0) {
    ULONG key = rowCount_ / kViewRowsPerBlock;
    ComPtr<IUsbViewCache> block;
    // A key below the set's count means that the block exists and is filled further; otherwise the
    // rows so far end on a block boundary and a new block is added.
    HRESULT hr = key < records_->GetCount() ? records_->GetRecord(key, IUsbViewCache::iid, block.PutVoid())
                                            : records_->AppendRecord(&key, IUsbViewCache::iid, block.PutVoid());
    if (FAILED(hr)) return hr;
    // Takes as many rows as still fit in this block. With blocks of 100 and 250 rows stored, 120
    // new rows go in as 50 and then 70.
    const ULONG n = std::min(count, kViewRowsPerBlock - rowCount_ % kViewRowsPerBlock);
    for (ULONG i = 0; i < n; ++i) {
      ViewRowRecord r = records[i];
      // The list numbers its rows itself; an index set by the caller is overwritten in the copy.
      r.rowIndex = rowCount_;
      hr = block->Append(&r, TRUE);
      if (FAILED(hr)) {
        RaiseFailure(kUsbFailure);
        return hr;
      }
      // Counted one by one, so if a later row fails the ones already stored remain valid.
      ++rowCount_;
    }
    records += n;
    count -= n;
  }
  return S_OK;
}

HRESULT UsbViewList::UpdateLocked(ULONG row, IUsbViewItem* item) {
  if (row >= rowCount_) return E_OUTOFMEMORY;
  ComPtr<IUsbViewCache> block;
  HRESULT hr = Block(row, &block);
  if (FAILED(hr)) return hr;
  ViewRowRecord r{};
  item->GetRecord(&r);
  // The item may carry another index or none, so the row's own number is put in.
  r.rowIndex = row;
  hr = block->Update(row % kViewRowsPerBlock, &r, TRUE);
  // Any answer but S_OK counts as a failure here, S_FALSE included.
  if (hr != S_OK) RaiseFailure(kUsbFailure);
  return hr;
}

HRESULT UsbViewList::UpdateLast(IUsbViewItem* item) {
  pelmor::win::CriticalSectionLock hold(lock_);
  if (state_ != kWorking) return E_ACCESSDENIED;
  // In an empty list this wraps to 0xFFFFFFFF, which the range check in UpdateLocked turns away.
  return UpdateLocked(rowCount_ - 1, item);
}

HRESULT UsbViewList::Update(ULONG row, IUsbViewItem* item) {
  pelmor::win::CriticalSectionLock hold(lock_);
  if (state_ != kWorking) return E_ACCESSDENIED;
  return UpdateLocked(row, item);
}

// Fills in the height of a row and stores it in the block, so the next reader finds heightKnown
// set and needs no transaction lookup.
HRESULT UsbViewList::ComputeHeight(IUsbViewCache* block, ULONG slot, ViewRowRecord* r) {
  switch (r->kind) {
    case kViewRowTransaction: {
      ComPtr<IUsbTransaction> t;
      HRESULT hr = database_ ? database_->GetTransaction(r->first, &t) : E_FAIL;
      if (FAILED(hr)) return hr;
      if (!t) return E_FAIL;
      TransactionRecord tr{};
      hr = t->GetRecord(&tr);
      if (FAILED(hr)) return hr;
      // A transaction with data or an irregular packet takes dataLengthClass + 1 lines, so class 3
      // gives 4. Others take one line.
      r->height = (tr.flags & (TRF_DATA | TRF_IRREGULAR)) ? static_cast<std::uint16_t>(tr.dataLengthClass + 1) : 1;
      break;
    }
    case kViewRowSof:
    case kViewRowEvent:
      r->height = 1;
      break;
    default:
      RaiseFailure(kUsbFailure);
      return E_FAIL;
  }
  r->heightKnown = 1;
  // ShownLines is given the record with its height already set, so it has to follow the two
  // assignments above.
  r->shownHeight = ShownLines(*r);
  const HRESULT hr = block->Update(slot, r, TRUE);
  if (hr != S_OK) RaiseFailure(kUsbFailure);
  return hr;
}

// The item gets a copy of the record, so later updates of the row do not show in it. Its one
// reference passes to the caller.
HRESULT UsbViewList::MakeItem(ULONG row, const ViewRowRecord& r, IUsbViewItem** out) {
  IUsbViewItem* item = nullptr;
  if (!CreateUsbViewItem(&item)) return E_OUTOFMEMORY;
  item->Init(row, this, nullptr);
  item->SetRecord(&r);
  *out = item;
  return S_OK;
}

HRESULT UsbViewList::GetItem(ULONG row, IUsbViewItem** out, BOOL computeHeight) {
  *out = nullptr;
  pelmor::win::CriticalSectionLock hold(lock_);
  if (state_ == kFailed) return E_ACCESSDENIED;
  if (row >= rowCount_) return E_INVALIDARG;
  ComPtr<IUsbViewCache> block;
  HRESULT hr = Block(row, &block);
  if (FAILED(hr)) return hr;
  const ULONG slot = row % kViewRowsPerBlock;
  ViewRowRecord r{};
  hr = block->Get(slot, &r);
  if (FAILED(hr)) {
    RaiseFailure(kUsbFailure);
    return hr;
  }
  if (computeHeight && !r.heightKnown) {
    hr = ComputeHeight(block.Get(), slot, &r);
    // S_FALSE becomes an error, because no item is handed out.
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  }
  return MakeItem(row, r, out);
}

// *count holds the number of items asked for on entry and the number made on return. The request
// is cut at the end of the list and then served block by block.
HRESULT UsbViewList::GetItems(ULONG first, ULONG* count, IUsbViewItem** out, BOOL computeHeight) {
  pelmor::win::CriticalSectionLock hold(lock_);
  const ULONG asked = *count;
  *count = 0;
  if (state_ == kFailed) return E_ACCESSDENIED;
  if (first >= rowCount_) return E_INVALIDARG;
  ULONG n = std::min(asked, rowCount_ - first);
  HRESULT last = S_OK;
  ULONG made = 0;
  // range_ is a buffer kept between calls and shared by them, so it must be used under lock_.
  if (range_.size() < kViewRowsPerBlock) range_.resize(kViewRowsPerBlock);
  while (n > 0) {
    ComPtr<IUsbViewCache> block;
    last = Block(first, &block);
    if (FAILED(last)) break;
    ULONG got = std::min<ULONG>(n, kViewRowsPerBlock);
    // got goes in as the number of rows wanted and comes back as the number read; the outer loop
    // fetches the rest from the next block.
    last = block->GetRange(first % kViewRowsPerBlock, range_.data(), &got);
    if (FAILED(last)) {
      RaiseFailure(kUsbFailure);
      break;
    }
    // Without this check an empty answer would leave n unchanged and the loop would not end.
    if (!got) {
      last = E_FAIL;
      break;
    }
    for (ULONG i = 0; i < got; ++i) {
      ViewRowRecord& r = range_[i];
      if (computeHeight && !r.heightKnown) {
        // first moves on with i, so it gives the slot of r itself and not the start of the range.
        last = ComputeHeight(block.Get(), (first % kViewRowsPerBlock), &r);
        if (last != S_OK) break;
      }
      last = MakeItem(first, r, &out[made]);
      if (FAILED(last)) break;
      ++made;
      ++first;
    }
    if (last != S_OK) break;
    n -= got;
  }
  *count = made;
  // Items already made are handed over even if a later row failed; the caller sees this from the
  // smaller count.
  if (made) return S_OK;
  return FAILED(last) ? last : E_FAIL;
}

HRESULT UsbViewList::ReadRow(ULONG row, ViewRowRecord* record) {
  ComPtr<IUsbViewCache> block;
  HRESULT hr = Block(row, &block);
  if (FAILED(hr)) return hr;
  hr = block->Get(row % kViewRowsPerBlock, record);
  if (FAILED(hr)) RaiseFailure(kUsbFailure);
  return hr;
}

// Looks at the given row first and then steps towards one end until a transaction row turns up.
// S_FALSE means that there is none on that side. The starting row must be below rowCount_.
HRESULT UsbViewList::NearestTransactionRow(ULONG row, bool forward, ULONG* found, ViewRowRecord* record) {
  for (;;) {
    const HRESULT hr = ReadRow(row, record);
    if (FAILED(hr)) return hr;
    if (record->kind == kViewRowTransaction) {
      *found = row;
      return S_OK;
    }
    if (forward) {
      if (++row >= rowCount_) return S_FALSE;
    } else {
      if (row == 0) return S_FALSE;
      --row;
    }
  }
}

// Binary search by transaction index, which relies on the indices rising with the row number. SOF
// and event rows carry no such index, so the probes slide to the nearest transaction row. With
// transactions 0, 5 and 9 in rows 0, 2 and 4, a search for 5 probes row 2, makes it the upper end
// and returns it. A transaction counted inside a folded row is not found, as the row records just
// its first.
HRESULT UsbViewList::FindTransactionRow(ULONG t, ULONG* row) {
  pelmor::win::CriticalSectionLock hold(lock_);
  if (state_ == kFailed) return E_ACCESSDENIED;
  if (!rowCount_) return S_FALSE;
  ULONG lo = 0, hi = 0;
  ViewRowRecord rl{}, rh{};
  HRESULT hr = NearestTransactionRow(0, true, &lo, &rl);
  if (hr != S_OK) return hr;
  hr = NearestTransactionRow(rowCount_ - 1, false, &hi, &rh);
  if (hr != S_OK) return hr;
  // Both end transactions must be available in the database before the search starts.
  for (ULONG first : {rl.first, rh.first}) {
    ComPtr<IUsbTransaction> tx;
    hr = database_ ? database_->GetTransaction(first, &tx) : E_FAIL;
    if (hr != S_OK) return hr;
  }
  while (t != rl.first) {
    if (t == rh.first) {
      *row = hi;
      return S_OK;
    }
    if (lo == hi) return S_FALSE;
    const ULONG m = lo + (hi - lo) / 2;
    ULONG mb = 0;
    ViewRowRecord rb{};
    hr = NearestTransactionRow(m, false, &mb, &rb);
    if (FAILED(hr)) return hr;
    // The row at lo is a transaction and lies at or before m, so finding none means that the rows
    // contradict each other.
    if (hr == S_FALSE) return E_FAIL;
    if (rb.first < t) {
      ULONG mf = 0;
      ViewRowRecord rf{};
      hr = NearestTransactionRow(m, true, &mf, &rf);
      if (FAILED(hr)) return hr;
      if (hr == S_FALSE) return E_FAIL;
      // t falls between two neighbouring transaction rows, or the lower end can move no further;
      // either way no row starts with it.
      if (t < rf.first || mf == lo) return S_FALSE;
      lo = mf;
      rl = rf;
    } else {
      // The probe may itself be the row wanted, so it becomes the upper end and is compared at the
      // top of the loop.
      hi = mb;
      rh = rb;
    }
  }
  *row = lo;
  return S_OK;
}

}  // namespace UsbDB
