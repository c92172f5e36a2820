// The packet database of one capture or one opened log: the raw record stream kept as atoms
// and everything a background job derives from it (packets, bus events, transactions, SOF
// runs, items), in one structured storage, plus the capture's VBUS samples.
//
// Storage layout in the root given to Open: the sub-storages "Atom", "Packet", "Event",
// "Trans", "Sof" and "ItemLst" (one per list) and the stream "KeyAndSnapshot":
//   0   16  key: a GUID (u32, u16, u16 little-endian, then 8 bytes)
//   16  6   "UDBSS" and a zero byte
//   22  ... the snapshots of the atom, packet, event, SOF, transaction and item lists, in
//           this order ("ATLSS", "PKLSS", "EVLSS", "SOFSS", "TRSSS", "ITMSS").
// While a database is open the stream carries a fresh random key, so a storage that was not
// closed cleanly never matches a saved key.
#pragma once

#include <cstdint>

#include "application/winapp/usbdb/UsbDBInterfaces.h"
#include "platform/com/objidl.h"
#include "plugins/shared/sdk/PacketConverter.h"

struct IPacketStreamQueue;
struct INotifyLimitation;
struct IChainedStream;
struct IVBusList;

namespace UsbDB {

struct IUsbAtom;
struct IUsbPacket2;
struct IUsbEvent;
struct IUsbTransaction;
struct IUsbItem;
struct ITransactionWalker;
struct IUsbDeviceClassScanner2;
struct SofFrameRecord;
struct TransactionRecord;

using pelmor::sdk::IPacketStreamRecipient;

// The capture run rings this after every chunk it queues.
struct INotifyQueueUpdate : IUnknown {
  static constexpr IID iid = MakeGuid("D862FCCE-673A-4C51-890D-86E2A3FC41C4");
  virtual bool QueueUpdated() = 0;

 protected:
  ~INotifyQueueUpdate() = default;
};

// Answer of IPacketStreamRecipient's second operation: more than 4 MiB wait to be indexed.
inline constexpr HRESULT kReceiveBusy = 2;
inline constexpr ULONGLONG kReceiveBusyBytes = 0x400000;

// Item-count notice code of IUsbEventSink::OnEvent.
inline constexpr DWORD kUsbEventItemCount = 100;

struct IUsbDataBase : IUnknown {
  static constexpr IID iid = MakeGuid("1A8214A8-8632-4135-ABF7-C641241A19ED");
  // Creates (key null) or opens (key given) the database in root; records is the raw data it
  // starts from (the first, read-only segment of the atom stream).
  virtual HRESULT Open(IStream* records, IStorage* root, const GUID* key) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT Clear() = 0;
  virtual BOOL HasReceivedData() = 0;
  virtual HRESULT GetIndexProgress(ULONGLONG* indexed, ULONGLONG* length) = 0;
  virtual HRESULT SetByteLimit(ULONG limitLow, ULONG limitHigh, INotifyLimitation* notifier) = 0;
  virtual BOOL SetIdleCheck(BOOL enable) = 0;
  virtual BOOL SetItemCountNotice(BOOL enable) = 0;
  virtual HRESULT SetStreamQueue(IPacketStreamQueue* queue) = 0;
  // budgetMs 0xFFFFFFFF keeps the job's time budget.
  virtual HRESULT AdviseSink(ULONG budgetMs, IUsbEventSink* sink) = 0;
  virtual HRESULT UnadviseSink(IUsbEventSink* sink) = 0;
  // One job step: 0 when atoms were indexed, 1 when there was nothing to index (more tells
  // whether raw bytes remain), a failure otherwise.
  virtual HRESULT ProcessInput(ULONG budgetMs, BOOL* more) = 0;
  virtual HRESULT SuspendJob(BOOL suspend) = 0;
  virtual HRESULT SetKey(const GUID* key) = 0;
  virtual HRESULT CreateSnapshot(IUsbDBSnapshot** out) = 0;
  virtual HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) = 0;
  virtual HRESULT GetAtomCount(ULONG* count) = 0;
  virtual HRESULT GetAtom(ULONG index, IUsbAtom** out) = 0;
  virtual HRESULT GetAtoms(ULONG first, ULONG* count, IUsbAtom** out) = 0;
  virtual HRESULT GetAtomRangeStream(ULONG first, ULONG count, IStream** out) = 0;
  virtual HRESULT GetPacketCount(ULONG* count) = 0;
  virtual HRESULT GetPacket(ULONG index, IUsbPacket2** out) = 0;
  virtual HRESULT GetPackets(ULONG first, ULONG* count, IUsbPacket2** out) = 0;
  virtual HRESULT GetTransactionCount(ULONG* count) = 0;
  virtual HRESULT GetTransaction(ULONG index, IUsbTransaction** out) = 0;
  virtual HRESULT CreateTransactionWalker(ULONG index, BYTE address, ITransactionWalker** out) = 0;
  virtual HRESULT GetSofCount(ULONG* count) = 0;
  virtual HRESULT GetSofRecord(ULONG index, SofFrameRecord* out) = 0;
  virtual HRESULT GetEventCount(ULONG* count) = 0;
  virtual HRESULT GetEvent(ULONG index, IUsbEvent** out) = 0;
  virtual HRESULT GetItemCount(ULONG* count) = 0;
  virtual HRESULT GetItem(ULONG index, IUsbItem** out) = 0;
  // The 40-bit time of a start-time or end-time event atom; 1 for any other atom.
  virtual HRESULT GetEventTime(ULONG atomIndex, ULONGLONG* time) = 0;
  virtual HRESULT DetachDataStream(IStream** out) = 0;
  virtual HRESULT AttachDataStream(IStream* stream) = 0;
  virtual HRESULT GetStorage(IStorage** out) = 0;
  virtual HRESULT SwitchStorage(IStorage* root) = 0;
  virtual HRESULT GetDeviceClassScanner(IUsbDeviceClassScanner2** out) = 0;
  virtual HRESULT PostJob(BOOL urgent) = 0;

 protected:
  ~IUsbDataBase() = default;
};

// Reads of many neighbouring items and transaction records under one lock of their list, for a
// reader that walks through them all (the view's row builder): the per-item calls above each take
// the list's lock and make an object. A database made by CLSID_UsbDataBase answers it through
// QueryInterface; other databases need not.
struct IUsbRecordRanges : IUnknown {
  static constexpr IID iid = MakeGuid("6E0F3C52-8B1D-4A47-9E25-D4A1C07B3F68");
  // Kinds and values (the index in the kind's own list) of items first, first + 1, ... (at most
  // count); *got tells how many there were (0 from the last item on).
  virtual HRESULT GetItemInfos(ULONG first, ULONG count, ULONG* kinds, ULONG* values, ULONG* got) = 0;
  // Records of transactions first, first + 1, ... (at most count) that no later packet changes:
  // every transaction but the newest. *got tells how many were read.
  virtual HRESULT GetSettledTransactions(ULONG first, ULONG count, TransactionRecord* records, ULONG* got) = 0;

 protected:
  ~IUsbRecordRanges() = default;
};

// How far the SOF runs are final. The first SOFs after the frame tracking starts over are
// taken for full-speed runs, or given their microframes, only until the SOFs after them show the
// bus speed and where the frame began; the runs are then rewritten. A reader that copies run
// fields (the view's rows) waits for them. A database made by CLSID_UsbDataBase answers it
// through QueryInterface.
struct IUsbSofSettling : IUnknown {
  static constexpr IID iid = MakeGuid("B7D2E4A1-5C38-4F0B-9A61-2E8C73D15F94");
  // The number of leading SOF runs that no later SOF changes.
  virtual HRESULT GetSettledSofCount(ULONG* count) = 0;

 protected:
  ~IUsbSofSettling() = default;
};

// Whether the stored transactions are all the log has: no capture feeds the database and every
// byte it holds has been made into packets and transactions. A reader that waits for a control
// transfer's end (the device scan) takes the ones still open then as they are. A database made
// by CLSID_UsbDataBase answers it through QueryInterface; a database that does not is taken to
// hold its whole log.
struct IUsbInputState : IUnknown {
  static constexpr IID iid = MakeGuid("5F3A9C18-2D64-4B7E-8E03-A6C1D94B27E5");
  // S_OK when the log is complete, S_FALSE while more may come (a job step that is making
  // transactions right now counts as more).
  virtual HRESULT IsInputComplete() = 0;

 protected:
  ~IUsbInputState() = default;
};

// Where the records handed in start. Chunks handed in (IPacketStreamRecipient) go on where the
// data ends, an atom one chunk began going on into the next; records pasted are an input of their
// own. A database made by CLSID_UsbDataBase answers it through QueryInterface.
struct IUsbInputStart : IUnknown {
  static constexpr IID iid = MakeGuid("3666F036-D84B-46C9-A876-12209D23F7E6");
  // The chunks handed in next are a new input: they start behind the last whole record, the
  // record the data ends inside (a capture or a log that stopped in the middle of one) being cut
  // now; each chunk after the first goes on where the one before it ended. S_OK when a record was
  // cut, S_FALSE when the data ends with a whole one.
  virtual HRESULT StartInput() = 0;

 protected:
  ~IUsbInputStart() = default;
};

// Registers the database and its snapshot with the component table (CLSID_UsbDataBase).
void RegisterUsbDataBaseClass();

// The VBUS sample list of a database made by CLSID_UsbDataBase (for the VBUS graphs); null
// before the first Open.
HRESULT GetUsbDataBaseVBusList(IUsbDataBase* database, IVBusList** out);

}  // namespace UsbDB
