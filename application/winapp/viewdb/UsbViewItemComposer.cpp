/*
 * Compose and ComposeWithRecord both go through ComposeInto, which copies the open row's record
 * and passes it to the method for the item's kind. S_OK means the item opened a row, S_FALSE that
 * the open row took it in or already held it. When a row ends, FinishRow has to run before NewRow,
 * because it reads the bus time from the open row and offers its object for reuse. Skip moves the
 * bus time for items that get no row. Init must supply the database first, or composing and
 * skipping fail with E_FAIL.
 */
#include "application/winapp/viewdb/UsbViewItemComposer.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "application/winapp/usbdb/transactions/SofBlockCache.h"
#include "application/winapp/viewdb/UsbViewItem.h"
#include "platform/win/report.h"

namespace UsbDB {
namespace {

constexpr char kSource[] = "FilterComposer.cpp";
constexpr BYTE kTag[6] = {'V', 'I', 'C', 'S', 'S', 0};
constexpr ULONG kStateSize = 40;
constexpr BYTE kPidNak = 0x5A;
constexpr BYTE kPidNyet = 0x96;
constexpr WORD kEventTimeBaseCode = 224;

// Events after which the bus time starts again from 0.
bool ResetsBusTime(WORD code) { return code == kEventNextLog || (code >= kEventBusReset && code <= 196); }

// Makes a row for one SOF run. Bus time counts in microframes, so first, the length of the run, is
// the SOF count at high speed and 8 times that at full speed: 3 full-speed SOFs last 24.
ViewRowRecord SofRow(ULONG n, const SofFrameRecord& f) {
  ViewRowRecord q{};
  q.itemNumber = n;
  q.kind = kViewRowSof;
  q.SetSofFields(f.frame, f.highSpeed, f.crcError);
  q.microframe = f.microframe;
  q.sofCount = f.count;
  q.first = f.highSpeed ? f.count : 8 * f.count;
  q.busTime = f.time;
  return q;
}

}  // namespace

// The frame number has 11 bits and wraps. A full-speed row at frame 2046 with 3 SOFs covers 2046,
// 2047 and 0, so b must start at frame 1. At high speed frame and microframe form one 14-bit
// number: frame 2047, microframe 6 with 3 SOFs must go on at frame 0, microframe 1. When false is
// returned, a is unchanged; after a merge it keeps its item number and start time.
bool MergeSofRuns(ViewRowRecord* a, const ViewRowRecord& b) {
  if (a->HighSpeed() != b.HighSpeed() || a->CrcError() || b.CrcError()) return false;
  if (!a->HighSpeed()) {
    if (b.Frame() != ((a->Frame() + a->sofCount) & 0x7FF)) return false;
  } else {
    const ULONG p = (a->Frame() * 8u + a->microframe + a->sofCount) & 0x3FFF;
    if (b.Frame() != p / 8 || b.microframe != p % 8) return false;
  }
  a->sofCount += b.sofCount;
  a->first = a->HighSpeed() ? a->sofCount : 8 * a->sofCount;
  return true;
}

// ---- snapshot ----------------------------------------------------------------------------

void UsbViewItemComposerSnapshot::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

HRESULT UsbViewItemComposerSnapshot::Load(IStream* stream) {
  ReportInternalError(kSource, __LINE__);
  BYTE tag[6] = {};
  ULONG got = 0;
  HRESULT hr = stream->Read(tag, sizeof tag, &got);
  if (FAILED(hr) || got != sizeof tag || std::memcmp(tag, kTag, sizeof tag) != 0) return STG_E_INVALIDHEADER;
  BYTE b[kStateSize];
  // The whole state is read before a field is set, so a short stream leaves the snapshot as it
  // was.
  hr = stream->Read(b, sizeof b, &got);
  if (FAILED(hr) || got != sizeof b) return STG_E_READFAULT;
  std::memcpy(&state.lastItem, b, 4);
  std::memcpy(&state.nextSof, b + 4, 4);
  std::memcpy(&state.lastSof, b + 8, 4);
  state.fold = b[12] != 0;
  std::memcpy(&state.lastTransaction, b + 16, 16);
  // The two row words mean nothing in a stream: no rows are taken from them.
  hasCurrent = hasPrevious = false;
  return S_OK;
}

HRESULT UsbViewItemComposerSnapshot::Save(IStream* stream) {
  ReportInternalError(kSource, __LINE__);
  // Zeroing the buffer also fills the pad bytes and the two row words, which are not written
  // below. The offsets must match those in Load.
  BYTE b[kStateSize] = {};
  std::memcpy(b, &state.lastItem, 4);
  std::memcpy(b + 4, &state.nextSof, 4);
  std::memcpy(b + 8, &state.lastSof, 4);
  b[12] = state.fold ? 1 : 0;
  std::memcpy(b + 16, &state.lastTransaction, 16);
  if (FAILED(WriteAll(stream, kTag, sizeof kTag))) return STG_E_WRITEFAULT;
  if (FAILED(WriteAll(stream, b, sizeof b))) return STG_E_WRITEFAULT;
  return S_OK;
}

// ---- composer ----------------------------------------------------------------------------

void RegisterUsbViewClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterComponentClass(CLSID_UsbViewItemComposer, &CreateComponentOf<UsbViewItemComposer>);
  });
}

HRESULT UsbViewItemComposer::Init(IUsbDataBase* database, BOOL fold) {
  database_ = database;
  s_.fold = fold != FALSE;
  // No item has been composed yet; with 0 here, item 0 would be taken for a repeat of the last
  // one.
  s_.lastItem = 0xFFFFFFFF;
  s_.nextSof = s_.lastSof = 0;
  return S_OK;
}

HRESULT UsbViewItemComposer::Reset(ULONG firstItem) {
  // The last item must differ from the one composed next, or that one would count as a repeat. For
  // firstItem 0 this wraps to 0xFFFFFFFF, the value Init sets.
  s_.lastItem = firstItem - 1;
  s_.nextSof = s_.lastSof = 0;
  current_.Reset();
  spare_.Reset();
  hasPrevious_ = false;
  return S_OK;
}

HRESULT UsbViewItemComposer::NewRow() {
  // A count of 1 means that spare_ holds the sole reference, so the object can be blanked and used
  // again. If a caller still keeps the finished row, a new object is made and the caller's row
  // stays as it is.
  if (spare_ && spare_->RefCount() == 1) {
    current_ = std::move(spare_);
    current_->Record() = ViewRowRecord{};
    return S_OK;
  }
  spare_.Reset();
  current_.Reset();
  if (!RCObject2<UsbViewItem>::Create(&current_)) {
    ReportInternalError(kSource, __LINE__);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Closes the open row and moves the bus time to its end. A full-speed SOF row at time 100 with 3
// SOFs gives nextSof 124 and lastSof 116; at high speed it would be 103 and 102. Other rows take
// no bus time, so nextSof becomes their own time and lastSof stays.
void UsbViewItemComposer::FinishRow() {
  if (current_) {
    const ViewRowRecord& f = current_->Record();
    s_.nextSof = f.busTime;
    if (f.kind == kViewRowSof) {
      if (!f.HighSpeed()) {
        s_.nextSof += 8 * f.sofCount;
        s_.lastSof = s_.nextSof - 8;
      } else {
        s_.nextSof += f.sofCount;
        s_.lastSof = s_.nextSof - 1;
      }
    }
    spare_ = std::move(current_);
  }
  // The saved SOF row belongs to the row just closed; a later run must not be merged into it.
  hasPrevious_ = false;
}

HRESULT UsbViewItemComposer::Compose(IUsbItem* item, BOOL* changed, IUsbViewItem** row) {
  ComPtr<IUsbViewItem> composed;
  const HRESULT hr = ComposeWithRecord(item, nullptr, changed, composed);
  *row = composed.Detach();
  return hr;
}

// On success row shares the open row's object, so it shows later merges too until that row is
// finished. On failure row is emptied.
HRESULT UsbViewItemComposer::ComposeWithRecord(IUsbItem* item, const TransactionRecord* record, BOOL* changed,
                                               ComPtr<IUsbViewItem>& row) {
  const HRESULT hr = ComposeInto(item, record, changed);
  if (FAILED(hr)) row.Reset();
  else if (row.Get() != current_.Get()) row = current_;
  return hr;
}

HRESULT UsbViewItemComposer::ComposeInto(IUsbItem* item, const TransactionRecord* record, BOOL* changed) {
  if (!database_) return E_FAIL;
  if (!current_) {
    const HRESULT hr = NewRow();
    if (FAILED(hr)) return hr;
  }
  // The handlers work on this copy and store it with SetRecord when they are done.
  ViewRowRecord r = current_->Record();
  ULONG n = 0, kind = 0;
  item->GetItemIndex(&n);
  item->GetKind(&kind);
  HRESULT hr;
  switch (kind) {
    case kItemTransaction: hr = ComposeTransaction(n, item, record, r, changed); break;
    case kItemSof: hr = ComposeSof(n, item, r, changed); break;
    case kItemEvent: hr = ComposeEvent(n, item, r, changed); break;
    default: return E_FAIL;
  }
  if (FAILED(hr)) return hr;
  // Moves on after success only, so an item that failed is not mistaken for a repeat when it is
  // passed again.
  s_.lastItem = n;
  return hr;
}

HRESULT UsbViewItemComposer::ComposeTransaction(ULONG n, IUsbItem* item, const TransactionRecord* known,
                                                ViewRowRecord& r, BOOL* changed) {
  if (n == s_.lastItem) {
    current_->SetRecord(&r);
    *changed = FALSE;
    return S_FALSE;
  }
  ULONG t = 0;
  HRESULT hr = item->GetTransactionIndex(&t);
  if (FAILED(hr)) return hr;
  TransactionRecord x{};
  // A caller that already has the record passes it in and saves the database lookup.
  if (known) {
    x = *known;
  } else {
    ComPtr<IUsbTransaction> tx;
    hr = database_->GetTransaction(t, &tx);
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    hr = tx->GetRecord(&x);
    if (FAILED(hr)) return hr;
  }
  const TransactionRecord& last = s_.lastTransaction;
  // Folding needs a token and a handshake, no data and no irregular packet, and the same flags,
  // token PID, address and endpoint as the last transaction. Both handshakes must be NAK or both
  // NYET; a NAK followed by a NYET starts a new row.
  const bool folds = s_.fold && r.kind == kViewRowTransaction && (x.flags & (TRF_DATA | TRF_IRREGULAR)) == 0 &&
                     x.flags == last.flags && (x.flags & (TRF_TOKEN | TRF_HANDSHAKE)) == (TRF_TOKEN | TRF_HANDSHAKE) &&
                     x.tokenPid == last.tokenPid &&
                     ((x.handshakePid == kPidNak && last.handshakePid == kPidNak) ||
                      (x.handshakePid == kPidNyet && last.handshakePid == kPidNyet)) &&
                     x.address == last.address && x.endpoint == last.endpoint;
  if (folds) {
    // The row keeps the item number, transaction index and bus time of its first transaction.
    // Three polls of one endpoint that all end in NAK give one row with count 3 that points to the
    // first poll.
    ++r.count;
    current_->SetRecord(&r);
    s_.lastTransaction = x;
    return S_FALSE;
  }
  s_.lastTransaction = x;
  if (r.kind != 0) {
    FinishRow();
    hr = NewRow();
    if (FAILED(hr)) return hr;
  }
  r.itemNumber = n;
  r.kind = kViewRowTransaction;
  r.first = t;
  r.count = 1;
  // A transaction is placed at the last SOF before it, not at the one expected next.
  r.busTime = s_.lastSof;
  current_->SetRecord(&r);
  return S_OK;
}

HRESULT UsbViewItemComposer::ComposeSof(ULONG n, IUsbItem* item, ViewRowRecord& r, BOOL* changed) {
  ULONG s = 0;
  HRESULT hr = item->GetSofIndex(&s);
  if (FAILED(hr)) return hr;
  SofFrameRecord f{};
  hr = database_->GetSofRecord(s, &f);
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  ViewRowRecord q = SofRow(n, f);
  HRESULT result = S_OK;
  if (n == s_.lastItem) {
    // The last run has grown.
    if (hasPrevious_) {
      // The item carries the whole run, not just its new SOFs, so it is merged again into the row
      // as it was before the run. If the row had 5 SOFs and the run grew from 2 to 4, the result
      // is 9; merging into the open row would count the first 2 twice.
      ViewRowRecord p = previous_;
      MergeSofRuns(&p, q);
      current_->SetRecord(&p);
    } else {
      // The row consists of this run alone, so the new record simply replaces it.
      current_->SetRecord(&q);
    }
    *changed = f.count != lastSofCount_;
    result = S_FALSE;
  } else {
    switch (r.kind) {
      case 0:
        current_->SetRecord(&q);
        break;
      case kViewRowTransaction:
      case kViewRowEvent:
        FinishRow();
        if (FAILED(hr = NewRow())) return hr;
        current_->SetRecord(&q);
        break;
      case kViewRowSof:
        // Saved before the merge changes r, for the case that this run grows later. If the merge
        // fails, FinishRow drops it again.
        previous_ = r;
        if (MergeSofRuns(&r, q)) {
          hasPrevious_ = true;
          current_->SetRecord(&r);
          *changed = TRUE;
          result = S_FALSE;
        } else {
          FinishRow();
          if (FAILED(hr = NewRow())) return hr;
          current_->SetRecord(&q);
        }
        break;
      default:
        ReportInternalError(kSource, __LINE__);
        return E_FAIL;
    }
  }
  lastSofCount_ = f.count;
  return result;
}

HRESULT UsbViewItemComposer::ComposeEvent(ULONG n, IUsbItem* item, ViewRowRecord& r, BOOL* changed) {
  if (n == s_.lastItem) {
    current_->SetRecord(&r);
    *changed = FALSE;
    return S_FALSE;
  }
  ULONG e = 0;
  HRESULT hr = item->GetEventIndex(&e);
  if (FAILED(hr)) return hr;
  if (r.kind != 0) {
    // Must come before the reset below: FinishRow sets nextSof from the closed row and would undo
    // a reset made earlier.
    FinishRow();
    if (FAILED(hr = NewRow())) return hr;
  }
  ComPtr<IUsbEvent> event;
  hr = database_->GetEvent(e, &event);
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  WORD code = 0;
  event->GetCode(&code);
  if (ResetsBusTime(code)) s_.nextSof = s_.lastSof = 0;
  if (code == kEventStartTime || code == kEventEndTime || code == kEventTimeBaseCode)
    ReportInternalError(kSource, __LINE__);  // the filters never let these through
  r.itemNumber = n;
  // An event has no SOF of its own and is placed where the next SOF is due, or at 0 when it resets
  // the bus time itself.
  r.busTime = s_.nextSof;
  r.kind = kViewRowEvent;
  r.first = e;
  current_->SetRecord(&r);
  return S_OK;
}

// S_OK means that the item set the bus time, S_FALSE that it has no effect on it. No row is made
// and the last composed item stays the same.
HRESULT UsbViewItemComposer::Skip(IUsbItem* item) {
  if (!database_) return E_FAIL;
  ULONG kind = 0;
  item->GetKind(&kind);
  if (kind == kItemSof) {
    ULONG s = 0;
    HRESULT hr = item->GetSofIndex(&s);
    if (FAILED(hr)) return hr;
    SofFrameRecord f{};
    hr = database_->GetSofRecord(s, &f);
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    // A run at time 800 with 4 SOFs gives next 804 and last 803 at high speed, or 832 and 824 at
    // full speed.
    s_.nextSof = f.time + (f.highSpeed ? f.count : 8 * f.count);
    s_.lastSof = s_.nextSof - (f.highSpeed ? 1 : 8);
    return S_OK;
  }
  if (kind != kItemEvent) return S_FALSE;
  ULONG e = 0;
  HRESULT hr = item->GetEventIndex(&e);
  if (FAILED(hr)) return hr;
  ComPtr<IUsbEvent> event;
  hr = database_->GetEvent(e, &event);
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  WORD code = 0;
  event->GetCode(&code);
  // Stays 0 for the events that restart the bus time; a time base event supplies its own value.
  ULONG value = 0;
  if (code == kEventTimeBaseCode) {
    hr = event->GetValue(code, &value, sizeof value);
    if (FAILED(hr)) {
      ReportInternalError(kSource, __LINE__);
      return hr;
    }
  } else if (!ResetsBusTime(code)) {
    return S_FALSE;
  }
  // The open row is closed first, because FinishRow would overwrite the new time. It also keeps
  // later items from being folded into a row from before the change.
  if (current_ && current_->Record().kind != 0) FinishRow();
  s_.nextSof = s_.lastSof = value;
  return S_OK;
}

HRESULT UsbViewItemComposer::CreateSnapshot(IUsbDBSnapshot** out) {
  ComPtr<IUsbDBSnapshot> snapshot;
  if (!RCObject2<UsbViewItemComposerSnapshot>::Create(&snapshot)) return E_OUTOFMEMORY;
  auto* s = static_cast<UsbViewItemComposerSnapshot*>(snapshot.Get());
  s->state = s_;
  // The record is copied, not the row object, because the open row goes on changing.
  if ((s->hasCurrent = current_ != nullptr)) s->current = current_->Record();
  if ((s->hasPrevious = hasPrevious_)) s->previous = previous_;
  *out = snapshot.Detach();
  return S_OK;
}

HRESULT UsbViewItemComposer::RestoreSnapshot(IUsbDBSnapshot* snapshot) {
  auto* s = dynamic_cast<UsbViewItemComposerSnapshot*>(snapshot);
  if (!s) return E_INVALIDARG;
  // Fresh row objects with the snapshot's records: rows handed out since stay untouched.
  ComPtr<UsbViewItem> current;
  if (s->hasCurrent) {
    // Made before the composer's own state is touched, so running out of memory leaves the
    // composer as it was.
    if (!RCObject2<UsbViewItem>::Create(&current)) return E_OUTOFMEMORY;
    current->SetRecord(&s->current);
  }
  s_ = s->state;
  current_ = current;
  hasPrevious_ = s->hasPrevious;
  previous_ = s->previous;
  snapshot_ = snapshot;
  return S_OK;
}

}  // namespace UsbDB
