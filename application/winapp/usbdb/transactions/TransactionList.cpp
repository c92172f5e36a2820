/*
 * Turns incoming USB packets into stored transaction records and reads them back. Packets go to
 * the builder, which gets this list as its record writer; WriteRecord then appends a record or
 * rewrites the last one in the block that holds it. Reads find their block by the same arithmetic.
 * The count, the builder's state and the record set describe one moment in the capture, so they
 * are snapshotted and restored together under the list's lock. Open must succeed before packets
 * are added, and once the core is marked failed, adding packets and reading records answer
 * E_ACCESSDENIED.
 */
#include "application/winapp/usbdb/transactions/TransactionList.h"

#include <algorithm>
#include <cstring>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/ProfilerMark.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "application/winapp/usbdb/transactions/TransactionCache.h"
#include "platform/win/report.h"

namespace UsbDB {
namespace {
constexpr char kSource[] = "TransactionList.cpp";
// Five letters and the terminating zero fill the six tag bytes that Save and Load both pass on.
constexpr char kTag[6] = "TRSSS";
}  // namespace

void TransactionList::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

HRESULT TransactionList::Open(IStorage* storage, IUsbDBSnapshot* snapshot, IUsbPacketList* packetList) {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.IsOpen()) return E_FAIL;
  TransactionListSnapshot* snap = nullptr;
  // A snapshot of another kind is refused here, before the core is opened, so the list stays
  // closed.
  if (snapshot && !(snap = dynamic_cast<TransactionListSnapshot*>(snapshot))) return E_INVALIDARG;
  const HRESULT hr =
      core_.Open(storage, CLSID_TransactionCache, snap ? snap->records.Get() : nullptr, snap == nullptr);
  if (FAILED(hr)) return hr;
  packetList_ = packetList;
  if (snap) {
    // The builder's state must come from the same snapshot as the count: it decides whether the
    // next packet extends the last record or starts a new one.
    count_ = snap->count;
    builder_ = snap->builder;
    core_.snapshot = snapshot;
  } else {
    count_ = 0;
    builder_ = TransactionBuilder{};
  }
  return S_OK;
}

// Writes out stored records only. A transaction the builder still has pending is the business of
// FlushPending.
HRESULT TransactionList::Flush() {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  return core_.FlushRecords();
}

HRESULT TransactionList::CreateSnapshot(IUsbDBSnapshot** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  pelmor::win::CriticalSectionLock lock(core_.lock);
  ComPtr<IUsbDBSnapshot> nested;
  // The records are snapshotted under the same lock hold as the copies of count and builder below,
  // so no packet can slip in between and leave the three out of step.
  const HRESULT hr = core_.SnapshotRecords(&nested);
  if (FAILED(hr)) return hr;
  TransactionListSnapshot* s = nullptr;
  if (!RCObject2<TransactionListSnapshot>::Create(&s)) return E_OUTOFMEMORY;
  s->count = count_;
  s->builder = builder_;
  s->records = nested;
  *out = s;
  return S_OK;
}

HRESULT TransactionList::RestoreSnapshot(IUsbDBSnapshot* snapshot) {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.failed) return E_ACCESSDENIED;
  auto* s = dynamic_cast<TransactionListSnapshot*>(snapshot);
  if (!s || !core_.records) return E_INVALIDARG;
  // Restoring only goes back: a snapshot with more transactions or a later next packet than the
  // list has now is refused. With 100 transactions here, a snapshot of 80 passes this test and one
  // of 120 does not.
  if (s->count > count_ || s->builder.nextPacket > builder_.nextPacket) return E_INVALIDARG;
  core_.DropHeld();
  core_.records->Flush();
  const HRESULT hr = core_.records->RestoreSnapshot(s->records.Get());
  if (FAILED(hr)) return hr;
  // Set only after the record set was restored, so a failure above leaves the old count and
  // builder state.
  count_ = s->count;
  builder_ = s->builder;
  core_.snapshot = snapshot;
  return S_OK;
}

HRESULT TransactionList::Close() {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  core_.Close();
  // The count and the builder keep their last values here; the next successful Open sets both.
  packetList_.Reset();
  return S_OK;
}

HRESULT TransactionList::Clear() {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  count_ = 0;
  builder_ = TransactionBuilder{};
  return core_.Clear();
}

HRESULT TransactionList::SetEventSink(IUsbEventSink* sink, BOOL enable) {
  core_.SetEventSink(sink, enable);
  return S_OK;
}

HRESULT TransactionList::GetCount(ULONG* count) {
  if (!count) return E_POINTER;
  *count = count_.load(std::memory_order_acquire);
  return S_OK;
}

// Called back by the builder while the lock is held by whoever added the packet. Without append it
// rewrites the newest record, which is how a transaction grows as its later packets arrive.
HRESULT TransactionList::WriteRecord(const TransactionRecord& record, bool append) {
  // Without a record there is nothing to replace, and n - 1 below would wrap around.
  if (!append && count_ == 0) return E_FAIL;
  const ULONG n = count_.load(std::memory_order_relaxed);
  // With n = 4096, an append goes to block 1, while a replace goes to record 4095, the last slot
  // of block 0.
  const ULONG p = append ? n : n - 1;
  ITransactionCache* block = nullptr;
  HRESULT hr = core_.Borrow(p / kTransactionsPerBlock, true, &block);
  if (FAILED(hr)) return hr;
  hr = append ? block->Append(&record, TRUE) : block->Replace(p % kTransactionsPerBlock, &record, TRUE);
  if (FAILED(hr)) {
    core_.Fail();
    return hr;
  }
  // The release store pairs with the acquire load in GetCount: a reader that sees n + 1 also sees
  // the writes made before it. A replace leaves the count alone.
  if (append) count_.store(n + 1, std::memory_order_release);
  return S_OK;
}

HRESULT TransactionList::AddPacket(ULONG packetIndex, IUsbPacket2* packet) {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  return AddPacketHeld(packetIndex, packet);
}

// Takes no lock itself, so that a writer adding many packets can lock once around the whole run. A
// failed core is reported before a list that is not open.
HRESULT TransactionList::AddPacketHeld(ULONG packetIndex, IUsbPacket2* packet) {
  if (core_.failed) return E_ACCESSDENIED;
  if (!core_.records) return E_FAIL;
  return builder_.AddPacket(packetIndex, packet, *this);
}

HRESULT TransactionList::AddPacketHeld(ULONG packetIndex, RoutedPacket* packet) {
  if (core_.failed) return E_ACCESSDENIED;
  if (!core_.records) return E_FAIL;
  return builder_.AddPacket(packetIndex, packet, *this);
}

HRESULT TransactionList::FlushPending() {
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.failed) return E_ACCESSDENIED;
  if (!core_.records) return E_FAIL;
  return builder_.FlushPending(*this);
}

HRESULT TransactionList::GetRecord(ULONG index, TransactionRecord* record) {
  if (!record) return E_POINTER;
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.failed) return E_ACCESSDENIED;
  if (index >= count_) return E_INVALIDARG;
  ITransactionCache* block = nullptr;
  // Index 5000 is slot 904 of block 1.
  HRESULT hr = core_.Borrow(index / kTransactionsPerBlock, false, &block);
  if (FAILED(hr)) return hr;
  hr = block->Get(index % kTransactionsPerBlock, record);
  if (FAILED(hr)) core_.Fail();
  return hr;
}

HRESULT TransactionList::GetSettledRecords(ULONG first, ULONG count, TransactionRecord* records, ULONG* got) {
  if (!records || !got) return E_POINTER;
  *got = 0;
  pelmor::win::CriticalSectionLock lock(core_.lock);
  if (core_.failed) return E_ACCESSDENIED;
  // With 10 transactions 9 are settled, so first = 5 and count = 100 give the four records 5 to 8.
  const ULONG settled = count_ == 0 ? 0 : count_ - 1;
  if (first >= settled) return S_OK;
  // Cannot wrap, since first is below settled here.
  const ULONG n = std::min(count, settled - first);
  // Each pass borrows one block and reads all it can from it. With first = 4094 and n = 5, the
  // first pass reads slots 4094 and 4095 of block 0 and the second reads slots 0 to 2 of block 1.
  // On an error *got stays 0, even if part of the buffer has been filled.
  for (ULONG i = 0; i < n;) {
    const ULONG index = first + i;
    ITransactionCache* block = nullptr;
    HRESULT hr = core_.Borrow(index / kTransactionsPerBlock, false, &block);
    if (FAILED(hr)) return hr;
    const ULONG end = std::min(n, i + (kTransactionsPerBlock - index % kTransactionsPerBlock));
    for (; i < end; ++i) {
      if (FAILED(hr = block->Get((first + i) % kTransactionsPerBlock, records + i))) {
        core_.Fail();
        return hr;
      }
    }
  }
  *got = n;
  return S_OK;
}

HRESULT TransactionList::GetTransaction(ULONG index, IUsbTransaction** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ProfilerMark(13);
  TransactionRecord record;
  // GetRecord takes the lock and checks the index; the object is then built from a private copy of
  // the record, so later rewrites of the last transaction do not reach it.
  HRESULT hr = GetRecord(index, &record);
  if (FAILED(hr)) return hr;
  IUsbTransaction* t = nullptr;
  if (!CreateUsbTransaction(&t)) return E_OUTOFMEMORY;
  t->SetSource(packetList_.Get());
  t->SetRecord(&record);
  *out = t;
  return S_OK;
}

HRESULT TransactionList::SwitchStorage(IStorage* storage, IBackupStorages** backup) {
  return core_.SwitchStorage(storage, backup);
}

HRESULT TransactionList::RestoreStorage(IBackupStorages* backup) { return core_.RestoreStorage(backup); }

// ---- snapshot ---------------------------------------------------------------------------

void TransactionListSnapshot::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

HRESULT TransactionListSnapshot::Save(IStream* stream) {
  // Four bytes of count and 36 of builder state. The builder is copied as raw memory, so a change
  // to its members or their order changes the saved format, and Save and Load must keep the same
  // offsets.
  BYTE fixed[40];
  PutLE32(fixed, count);
  std::memcpy(fixed + 4, &builder, sizeof builder);
  if (!records) return E_FAIL;
  return SaveListSnapshot(stream, kTag, fixed, sizeof fixed, records.Get());
}

HRESULT TransactionListSnapshot::Load(IStream* stream) {
  BYTE fixed[40];
  ComPtr<IUsbDBSnapshot> nested;
  const HRESULT hr = LoadListSnapshot(stream, kTag, fixed, sizeof fixed, &nested, kSource);
  if (FAILED(hr)) return hr;
  // The members are assigned only after the whole load succeeded, so a failed load leaves this
  // snapshot as it was.
  count = GetLE32(fixed);
  std::memcpy(&builder, fixed + 4, sizeof builder);
  records = nested;
  return S_OK;
}

}  // namespace UsbDB
