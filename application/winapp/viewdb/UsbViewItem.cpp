/*
 * Answers questions about one view row from a copy of its record and the list it came from. Init
 * ties an item to a row number and a list, and the database is reached through that list.
 * Transactions, packets and times are looked up when asked for, not stored in the item.
 * GetTimeStamp prefers the recorded time of the row's first packet and falls back to the bus time
 * in the record.
 */
#include "application/winapp/viewdb/UsbViewItem.h"

#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "application/winapp/usbdb/transactions/SofBlockCache.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "platform/win/report.h"

namespace UsbDB {
namespace {
constexpr char kSource[] = "UsbViewList.cpp";

// The packet of a SOF run row's first SOF (the run's item, its SOF record). Any answer but S_OK
// for the item is returned; *found is false when the SOF record cannot be had.
HRESULT SofRunFirstPacket(IUsbDataBase* db, ULONG itemNumber, ULONG* packet, bool* found) {
  *found = false;
  ComPtr<IUsbItem> item;
  const HRESULT hr = db->GetItem(itemNumber, &item);
  if (hr != S_OK) return hr;
  ULONG sof = 0;
  SofFrameRecord f{};
  // A missing SOF index or record is no error here: *found stays false and GetTimeStamp falls back
  // to the bus time.
  if (SUCCEEDED(item->GetSofIndex(&sof)) && db->GetSofRecord(sof, &f) == S_OK) {
    *packet = f.firstPacket;
    *found = true;
  }
  return S_OK;
}

}  // namespace

bool CreateUsbViewItem(IUsbViewItem** out) { return RCObject2<UsbViewItem>::Create(out); }

HRESULT UsbViewItem::Init(ULONG rowIndex, IUsbViewList* list, ITransactionList*) {
  rowIndex_ = rowIndex;
  list_ = list;
  return S_OK;
}

HRESULT UsbViewItem::Database(IUsbDataBase** out) {
  *out = nullptr;
  if (!list_) return E_FAIL;  // an item the composer is still filling belongs to no list
  return list_->GetDatabase(out);
}

HRESULT UsbViewItem::GetTransaction(IUsbTransaction** out) {
  *out = nullptr;
  // record_.first is a transaction index only in this kind of row. In a SOF row it is a length in
  // microframes and in an event row an event index, so it must not be looked up as a transaction.
  if (record_.kind != kViewRowTransaction) return S_FALSE;
  ComPtr<IUsbDataBase> db;
  const HRESULT hr = Database(&db);
  if (FAILED(hr)) return hr;
  return db->GetTransaction(record_.first, out);
}

HRESULT UsbViewItem::GetNext(IUsbViewItem** out) {
  *out = nullptr;
  if (!list_) return E_FAIL;
  ULONG count = 0;
  list_->GetCount(&count);
  // The sum is made in 64 bits, so row 0xFFFFFFFF does not wrap to 0 and pass as a row before the
  // end.
  if (rowIndex_ + 1ull >= count) return S_FALSE;
  return list_->GetItem(rowIndex_ + 1, out, FALSE);
}

HRESULT UsbViewItem::GetPrevious(IUsbViewItem** out) {
  *out = nullptr;
  if (!rowIndex_) return S_FALSE;
  if (!list_) return E_FAIL;
  return list_->GetItem(rowIndex_ - 1, out, FALSE);
}

// With S_OK, *exact tells which result was written: TRUE goes with *time, FALSE with *busTime, and
// the other one is left alone. S_FALSE means an event row without a time of its own, and then none
// of the three is written.
HRESULT UsbViewItem::GetTimeStamp(BOOL* exact, ULONGLONG* time, ULONG* busTime) {
  ComPtr<IUsbDataBase> db;
  HRESULT hr = Database(&db);
  if (FAILED(hr)) return hr;
  bool havePacket = false;
  ULONG packet = 0;
  switch (record_.kind) {
    case kViewRowTransaction: {
      ComPtr<IUsbTransaction> t;
      TransactionRecord r{};
      if (GetTransaction(&t) == S_OK && t && SUCCEEDED(t->GetRecord(&r))) {
        // The first present part, an irregular packet's (0x80) too.
        for (BYTE bit = 0x01; bit != 0; bit = static_cast<BYTE>(bit << 1)) {
          // The lowest set bit wins: flags 0x06 pick bit 0x02. After 0x80 the cast to BYTE turns
          // the shifted bit into 0, which ends the loop.
          if (r.flags & bit) {
            packet = GetTransactionPacketIndex(r, bit);
            havePacket = true;
            break;
          }
        }
      }
      break;
    }
    case kViewRowSof:
      hr = SofRunFirstPacket(db.Get(), record_.itemNumber, &packet, &havePacket);
      if (hr != S_OK) return hr;
      break;
    case kViewRowEvent: {
      ComPtr<IUsbEvent> event;
      if (db->GetEvent(record_.first, &event) != S_OK) return S_FALSE;
      ULONG atomIndex = 0;
      // Atom 0 has no atom before it, and atomIndex - 1 would wrap.
      if (FAILED(event->GetAtomIndex(&atomIndex)) || atomIndex == 0) return S_FALSE;
      ComPtr<IUsbAtom> atom;
      if (db->GetAtom(atomIndex - 1, &atom) != S_OK) return S_FALSE;
      BYTE kind = 0;
      const BYTE* payload = nullptr;
      ULONG length = 0;
      atom->GetKind(&kind);
      atom->GetPayload(&payload, &length);
      // Only a time-stamp event just before the event gives its time.
      if (kind != kAtomEvent || length < 2) return S_FALSE;
      if (payload[0] != kEventStartTime && payload[0] != kEventEndTime) return S_FALSE;
      ULONGLONG t = 0;
      if (db->GetEventTime(atomIndex - 1, &t) != S_OK) return S_FALSE;
      *exact = TRUE;
      *time = t;
      return S_OK;
    }
    default:
      ReportInternalError(kSource, __LINE__);
      return E_FAIL;
  }
  if (havePacket) {
    ComPtr<IUsbPacket2> p;
    // Preset to "no atom", so a packet without a start atom takes the bus time below. A failed
    // packet lookup ends there too and is not returned as an error.
    ULONG startAtom = kNoAtomIndex, endAtom = 0;
    ULONGLONG start = 0, end = 0;
    if (db->GetPacket(packet, &p) == S_OK && SUCCEEDED(p->GetTimes(&startAtom, &start, &endAtom, &end)) &&
        startAtom != kNoAtomIndex) {
      *exact = TRUE;
      *time = start;
      return S_OK;
    }
  }
  *exact = FALSE;
  *busTime = record_.busTime;
  return S_OK;
}

}  // namespace UsbDB
