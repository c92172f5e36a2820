// A packet database double for the view tests: transactions from a table; everything else
// answers E_NOTIMPL unless a test fills it in.
#pragma once

#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/Transaction.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "platform/com/comptr.h"

namespace usbdb4_test {

class FakeTransaction : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbTransaction {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<FakeTransaction, UsbDB::IUsbTransaction, IUnknown>::Find(this, iid);
  }
  HRESULT SetSource(IUnknown*) override { return S_OK; }
  HRESULT GetRecord(UsbDB::TransactionRecord* r) override {
    *r = record;
    return S_OK;
  }
  HRESULT SetRecord(const UsbDB::TransactionRecord* r) override {
    record = *r;
    return S_OK;
  }
  HRESULT GetPacket(BYTE, UsbDB::IUsbPacket2**) override { return E_NOTIMPL; }
  UsbDB::TransactionRecord record{};
};

class FakeDataBase : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbDataBase {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<FakeDataBase, UsbDB::IUsbDataBase, IUnknown>::Find(this, iid);
  }
  std::vector<UsbDB::TransactionRecord> transactions;
  int transactionReads = 0;

  HRESULT GetTransaction(ULONG index, UsbDB::IUsbTransaction** out) override {
    ++transactionReads;
    *out = nullptr;
    if (index >= transactions.size()) return S_FALSE;
    FakeTransaction* t = nullptr;
    RCObject2<FakeTransaction>::Create(&t);
    t->record = transactions[index];
    *out = t;
    return S_OK;
  }
  HRESULT GetTransactionCount(ULONG* n) override {
    *n = static_cast<ULONG>(transactions.size());
    return S_OK;
  }

  HRESULT Open(IStream*, IStorage*, const GUID*) override { return E_NOTIMPL; }
  HRESULT Flush() override { return E_NOTIMPL; }
  HRESULT Close() override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }
  BOOL HasReceivedData() override { return FALSE; }
  HRESULT GetIndexProgress(ULONGLONG*, ULONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetByteLimit(ULONG, ULONG, INotifyLimitation*) override { return E_NOTIMPL; }
  BOOL SetIdleCheck(BOOL) override { return FALSE; }
  BOOL SetItemCountNotice(BOOL) override { return FALSE; }
  HRESULT SetStreamQueue(IPacketStreamQueue*) override { return E_NOTIMPL; }
  HRESULT AdviseSink(ULONG, IUsbEventSink*) override { return E_NOTIMPL; }
  HRESULT UnadviseSink(IUsbEventSink*) override { return E_NOTIMPL; }
  HRESULT ProcessInput(ULONG, BOOL*) override { return E_NOTIMPL; }
  HRESULT SuspendJob(BOOL) override { return E_NOTIMPL; }
  HRESULT SetKey(const GUID*) override { return E_NOTIMPL; }
  HRESULT CreateSnapshot(IUsbDBSnapshot**) override { return E_NOTIMPL; }
  HRESULT RestoreSnapshot(IUsbDBSnapshot*) override { return E_NOTIMPL; }
  HRESULT GetAtomCount(ULONG*) override { return E_NOTIMPL; }
  HRESULT GetAtom(ULONG, UsbDB::IUsbAtom**) override { return E_NOTIMPL; }
  HRESULT GetAtoms(ULONG, ULONG*, UsbDB::IUsbAtom**) override { return E_NOTIMPL; }
  HRESULT GetAtomRangeStream(ULONG, ULONG, IStream**) override { return E_NOTIMPL; }
  HRESULT GetPacketCount(ULONG*) override { return E_NOTIMPL; }
  HRESULT GetPacket(ULONG, UsbDB::IUsbPacket2**) override { return E_NOTIMPL; }
  HRESULT GetPackets(ULONG, ULONG*, UsbDB::IUsbPacket2**) override { return E_NOTIMPL; }
  HRESULT CreateTransactionWalker(ULONG, BYTE, UsbDB::ITransactionWalker**) override { return E_NOTIMPL; }
  HRESULT GetSofCount(ULONG*) override { return E_NOTIMPL; }
  HRESULT GetSofRecord(ULONG, UsbDB::SofFrameRecord*) override { return E_NOTIMPL; }
  HRESULT GetEventCount(ULONG*) override { return E_NOTIMPL; }
  HRESULT GetEvent(ULONG, UsbDB::IUsbEvent**) override { return E_NOTIMPL; }
  HRESULT GetItemCount(ULONG*) override { return E_NOTIMPL; }
  HRESULT GetItem(ULONG, UsbDB::IUsbItem**) override { return E_NOTIMPL; }
  HRESULT GetEventTime(ULONG, ULONGLONG*) override { return E_NOTIMPL; }
  HRESULT DetachDataStream(IStream**) override { return E_NOTIMPL; }
  HRESULT AttachDataStream(IStream*) override { return E_NOTIMPL; }
  HRESULT GetStorage(IStorage**) override { return E_NOTIMPL; }
  HRESULT SwitchStorage(IStorage*) override { return E_NOTIMPL; }
  HRESULT GetDeviceClassScanner(UsbDB::IUsbDeviceClassScanner2**) override { return E_NOTIMPL; }
  HRESULT PostJob(BOOL) override { return E_NOTIMPL; }
};

}  // namespace usbdb4_test
