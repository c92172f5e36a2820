/*
 * Counts the references of record-set blocks, opens, closes and switches the record set behind a
 * list, and moves snapshots and records to and from streams. A list core is opened over a storage
 * first; from then on the record set reports to the core's sink part, and a failure notice sets
 * the flag that makes flushes and snapshots refuse until a Clear succeeds or the list is opened
 * again. The core keeps up to two blocks borrowed, so each step that flushes, clears, saves,
 * switches or closes the record set lets go of them first.
 */
#include "application/winapp/usbdb/records/ListCommon.h"

#include <new>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/StorageUtil.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "platform/win/report.h"

namespace UsbDB {
namespace {
constexpr ULONG kCacheBlocks = 20;
const OLECHAR kIndexName[] = u"Index";
const OLECHAR kStreamName[] = u"Stream";
}  // namespace

// ---- RecordBlockBase --------------------------------------------------------------------

HRESULT RecordBlockBase::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // The class's own interface and the cache entry count as uses; the record part below takes only
  // a plain reference. The record set can thus hold a block without hiding the moment its last
  // user goes.
  if (IUnknown* part = UsePart(iid)) {
    AddUse();
    *out = part;
  } else if (iid == ICacheEntry::iid) {
    AddUse();
    *out = static_cast<ICacheEntry*>(&entryPart_);
  } else if (iid == IVarLenRecord::iid) {
    RentalGoods::AddRef();
    *out = static_cast<IVarLenRecord*>(&recordPart_);
  } else if (iid == IID_IUnknown) {
    RentalGoods::AddRef();
    *out = static_cast<IUnknown*>(static_cast<RentalGoods*>(this));
  } else {
    *out = nullptr;
    ReportInternalError(ReportSource(), __LINE__);
    return E_NOINTERFACE;
  }
  return S_OK;
}

// Each use is also a plain reference, so the block cannot go back while it has a user.
ULONG RecordBlockBase::AddUse() {
  useCount_.fetch_add(1, std::memory_order_relaxed);
  return RentalGoods::AddRef();
}

ULONG RecordBlockBase::ReleaseUse() {
  // fetch_sub answers the count before the step, so 1 means the last user has just gone. The local
  // copy keeps the owner alive through the call even if owner_ is reset meanwhile, and the block's
  // own reference is given up only afterwards.
  if (useCount_.fetch_sub(1, std::memory_order_acq_rel) == 1 && owner_) {
    ComPtr<IVarLenRecordSetSink> owner = owner_;
    owner->OnRecordReleased(&recordPart_);
  }
  return RentalGoods::Release();
}

void RecordBlockBase::OnReturn() { owner_.Reset(); }

// ---- RecordListCore ---------------------------------------------------------------------

HRESULT RecordListCore::Open(IStorage* stg, const CLSID& blockClass, IUsbDBSnapshot* nested, bool create) {
  if (!stg) return E_POINTER;
  RegisterUsbDbClasses();
  ComPtr<IClassFactory> factory;
  HRESULT hr = CreateRentalFactory(blockClass, nullptr, 0, IID_IClassFactory, factory.PutVoid());
  if (FAILED(hr)) return hr;
  ComPtr<IVarLenRecordSet> set;
  hr = CreateComponentInstance(CLSID_VarLenRecordSet, nullptr, 0, IVarLenRecordSet::iid, set.PutVoid());
  if (FAILED(hr)) return hr;
  // Everything stays in locals until the last step that can fail has passed, so a failed Open
  // leaves the members as they were.
  ComPtr<IStream> index, data;
  hr = CreateOrOpenStream(stg, kIndexName, &index, create);
  if (FAILED(hr)) return hr;
  hr = CreateOrOpenStream(stg, kStreamName, &data, create);
  if (FAILED(hr)) return hr;
  hr = set->Open(data.Get(), index.Get(), factory.Get(), nested);
  if (FAILED(hr)) return hr;
  set->SetCacheLimit(kCacheBlocks);
  // The sink part does not count references, so this pointer keeps nothing alive: Close has to
  // take it back before the core goes.
  set->SetSink(&sinkPart_, TRUE);
  storage = stg;
  records = set;
  failed = false;
  return S_OK;
}

void RecordListCore::Close() {
  DropHeld();
  if (records) {
    records->Flush();
    records->Close();
    // Blocks still held elsewhere keep the record set alive: it must not call this list.
    records->SetSink(nullptr, FALSE);
  }
  snapshot.Reset();
  records.Reset();
  storage.Reset();
}

// Success also ends an earlier failure, and a closed list counts as cleared.
HRESULT RecordListCore::Clear() {
  DropHeld();
  const HRESULT hr = records ? records->Clear() : S_OK;
  snapshot.Reset();
  failed = FAILED(hr);
  return failed ? E_FAIL : S_OK;
}

// Opens the streams without creating them, so the new storage must already hold both. The old
// storage and streams go to the caller in *backup, which RestoreStorage takes to go back.
HRESULT RecordListCore::SwitchStorage(IStorage* newStorage, IBackupStorages** backup) {
  if (!backup) return E_POINTER;
  *backup = nullptr;
  if (!records) return E_FAIL;
  DropHeld();
  ComPtr<IStream> index, data;
  HRESULT hr = CreateOrOpenStream(newStorage, kIndexName, &index, false);
  if (FAILED(hr)) return hr;
  hr = CreateOrOpenStream(newStorage, kStreamName, &data, false);
  if (FAILED(hr)) return hr;
  ComPtr<IBackupStorages> previous;
  hr = records->BeginBackup(data.Get(), index.Get(), &previous);
  if (FAILED(hr)) return hr;
  ComPtr<IStream> oldData, oldIndex;
  previous->GetAll(nullptr, &oldData, &oldIndex);
  if (!CreateBackupStorages(storage.Get(), oldData.Get(), oldIndex.Get(), backup)) {
    records->EndBackup(previous.Get());
    return E_OUTOFMEMORY;
  }
  // Changed last: on each failure above, storage still names the old one.
  storage = newStorage;
  return S_OK;
}

HRESULT RecordListCore::RestoreStorage(IBackupStorages* backup) {
  if (!backup) return E_POINTER;
  DropHeld();
  if (records) records->EndBackup(backup);
  ComPtr<IStorage> old;
  backup->GetAll(&old, nullptr, nullptr);
  storage = old;
  return S_OK;
}

void RecordListCore::Fail(HRESULT code) {
  failed = true;
  sink.ForEach([&](IUsbEventSink* s) { s->OnFailure(code); });
}

// ---- snapshots and record bytes ---------------------------------------------------------

HRESULT SaveListSnapshot(IStream* stream, const char (&tag)[6], const BYTE* fixed, ULONG n, IUsbDBSnapshot* nested) {
  if (!stream) return E_POINTER;
  HRESULT hr = WriteAll(stream, tag, 6);
  if (SUCCEEDED(hr) && n) hr = WriteAll(stream, fixed, n);
  if (FAILED(hr)) return STG_E_WRITEFAULT;
  return nested ? nested->Save(stream) : S_OK;
}

// Nothing in the saved form tells whether a nested snapshot follows, so `nested` must be given
// exactly when one was saved. On failure *nested is untouched, but `fixed` may already be
// overwritten.
HRESULT LoadListSnapshot(IStream* stream, const char (&tag)[6], BYTE* fixed, ULONG n, IUsbDBSnapshot** nested,
                         const char* source) {
  if (!stream) return E_POINTER;
  HRESULT hr = ReadSnapshotTag(stream, tag);
  if (FAILED(hr)) return hr;
  hr = ReadAll(stream, fixed, n);
  if (FAILED(hr)) return STG_E_READFAULT;
  if (!nested) return S_OK;
  RegisterUsbDbClasses();
  ComPtr<IUsbDBSnapshot> s;
  hr = CreateComponentInstance(CLSID_VarLenRecordSetSnapshot, nullptr, 0, IUsbDBSnapshot::iid, s.PutVoid());
  if (FAILED(hr)) {
    ReportInternalError(source, __LINE__);
    return hr;
  }
  hr = s->Load(stream);
  if (FAILED(hr)) return hr;
  *nested = s.Detach();
  return S_OK;
}

HRESULT ReadRecordBytes(IStream* stream, ULONG size, BYTE* buffer, ULONG capacity) {
  if (size > capacity) return STG_E_INVALIDHEADER;
  // Ends before the buffer is used: an empty vector's data() may be null.
  if (size == 0) return S_OK;
  ULONG got = 0;
  const HRESULT hr = stream->Read(buffer, size, &got);
  if (FAILED(hr)) return hr;
  // A stream may report success for a short read, so the count decides: 60 bytes got of 100 is
  // STG_E_READFAULT.
  return got == size ? S_OK : STG_E_READFAULT;
}

HRESULT ReadRecordBytes(IStream* stream, ULONG size, std::vector<BYTE>& bytes) {
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return ReadRecordBytes(stream, size, bytes.data(), size);
}

HRESULT WriteRecordBytes(IStream* stream, const BYTE* bytes, ULONG n) {
  if (n == 0) return S_OK;
  ULONG done = 0;
  const HRESULT hr = stream->Write(bytes, n, &done);
  if (FAILED(hr)) return hr;
  return done == n ? S_OK : STG_E_WRITEFAULT;
}

HRESULT RecordListCore::FlushRecords() {
  if (failed) return E_ACCESSDENIED;
  if (!records) return E_FAIL;
  // The core is itself a user of the blocks it holds. Letting go first lets their last-use notice
  // reach the record set before it flushes.
  DropHeld();
  return records->Flush();
}

HRESULT RecordListCore::SnapshotRecords(IUsbDBSnapshot** nested) {
  if (failed) return E_ACCESSDENIED;
  if (!records) return E_FAIL;
  DropHeld();
  return records->CreateSnapshot(nested);
}

}  // namespace UsbDB
