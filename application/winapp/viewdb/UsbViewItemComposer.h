// The view item composer: turns items into view rows. It keeps one row open; an item either
// starts a new row or is merged into the open one:
// - with folding on, a transaction that repeats the previous one and ended in NAK or NYET is
//   counted in the previous one's row;
// - a SOF run that continues the open SOF row (next frame, or next microframe at high speed,
//   no CRC error) is merged into it;
// - every other item starts a row of its own.
// Along the way it keeps the bus time of the last SOF, which every row records as its position.
//
// Snapshot ("VICSS", never saved by the packet database): the tag and a 40-byte state: u32 last
// composed item, u32 next SOF time, u32 last SOF time, u8 fold flag and 3 pad bytes, the last
// transaction's 16-byte record, two u32 that stand for the rows (written 0, never read).
#pragma once

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "application/winapp/viewdb/UsbViewInterfaces.h"
#include "application/winapp/viewdb/UsbViewItem.h"
#include "platform/com/comptr.h"

namespace UsbDB {

struct ComposerState {
  ULONG lastItem = 0xFFFFFFFF;
  ULONG nextSof = 0;
  ULONG lastSof = 0;
  bool fold = false;
  TransactionRecord lastTransaction{};
};

class UsbViewItemComposerSnapshot : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDBSnapshot {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<UsbViewItemComposerSnapshot, IUsbDBSnapshot, IUnknown>::Find(this, iid);
  }
  static void OnUnknownInterface();

  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream) override;

  ComposerState state;
  bool hasCurrent = false, hasPrevious = false;
  ViewRowRecord current{}, previous{};  // copies: a snapshot never changes

 protected:
  UsbViewItemComposerSnapshot() = default;
  ~UsbViewItemComposerSnapshot() = default;
};

class UsbViewItemComposer : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbViewItemComposer {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<UsbViewItemComposer, IUsbViewItemComposer, IUnknown>::Find(this, iid);
  }

  HRESULT Init(IUsbDataBase* database, BOOL fold) override;
  HRESULT Reset(ULONG firstItem) override;
  HRESULT Compose(IUsbItem* item, BOOL* changed, IUsbViewItem** row) override;
  HRESULT ComposeWithRecord(IUsbItem* item, const TransactionRecord* record, BOOL* changed,
                            ComPtr<IUsbViewItem>& row) override;
  HRESULT Skip(IUsbItem* item) override;
  HRESULT CreateSnapshot(IUsbDBSnapshot** out) override;
  HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) override;

 protected:
  UsbViewItemComposer() = default;
  ~UsbViewItemComposer() = default;

 private:
  HRESULT NewRow();
  void FinishRow();
  // Composes the item into current_.
  HRESULT ComposeInto(IUsbItem* item, const TransactionRecord* record, BOOL* changed);
  HRESULT ComposeTransaction(ULONG n, IUsbItem* item, const TransactionRecord* known, ViewRowRecord& r,
                             BOOL* changed);
  HRESULT ComposeSof(ULONG n, IUsbItem* item, ViewRowRecord& r, BOOL* changed);
  HRESULT ComposeEvent(ULONG n, IUsbItem* item, ViewRowRecord& r, BOOL* changed);

  ComPtr<IUsbDataBase> database_;
  ComposerState s_;
  ULONG lastSofCount_ = 0;
  // The open row, and the last finished one's object: used again for the next row when nobody
  // else holds it (rows handed out never change behind their holders' backs).
  ComPtr<UsbViewItem> current_, spare_;
  // The open SOF row before its last SOF run was merged in: the run that grows is merged again.
  bool hasPrevious_ = false;
  ViewRowRecord previous_{};
  ComPtr<IUsbDBSnapshot> snapshot_;
};

// Merges SOF run b into SOF row a when b continues a without a break; false otherwise.
bool MergeSofRuns(ViewRowRecord* a, const ViewRowRecord& b);

// Registers the composer with the component table (CLSID_UsbViewItemComposer).
void RegisterUsbViewClasses();

}  // namespace UsbDB
