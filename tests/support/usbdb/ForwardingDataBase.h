// A packet database that passes every call on to another one. Test and benchmark doubles derive
// from it and override only the calls they change; the inner database is set by the derived
// class's Setup and is not counted.
#pragma once

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/UsbDataBase.h"

namespace usbdbtest {

class ForwardingDataBase : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbDataBase {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<ForwardingDataBase, UsbDB::IUsbDataBase, IUnknown>::Find(this, iid);
  }

  HRESULT Open(IStream* records, IStorage* root, const GUID* key) override { return inner_->Open(records, root, key); }
  HRESULT Flush() override { return inner_->Flush(); }
  HRESULT Close() override { return inner_->Close(); }
  HRESULT Clear() override { return inner_->Clear(); }
  BOOL HasReceivedData() override { return inner_->HasReceivedData(); }
  HRESULT GetIndexProgress(ULONGLONG* indexed, ULONGLONG* length) override { return inner_->GetIndexProgress(indexed, length); }
  HRESULT SetByteLimit(ULONG limitLow, ULONG limitHigh, INotifyLimitation* notifier) override { return inner_->SetByteLimit(limitLow, limitHigh, notifier); }
  BOOL SetIdleCheck(BOOL enable) override { return inner_->SetIdleCheck(enable); }
  BOOL SetItemCountNotice(BOOL enable) override { return inner_->SetItemCountNotice(enable); }
  HRESULT SetStreamQueue(IPacketStreamQueue* queue) override { return inner_->SetStreamQueue(queue); }
  HRESULT AdviseSink(ULONG budgetMs, IUsbEventSink* sink) override { return inner_->AdviseSink(budgetMs, sink); }
  HRESULT UnadviseSink(IUsbEventSink* sink) override { return inner_->UnadviseSink(sink); }
  HRESULT ProcessInput(ULONG budgetMs, BOOL* more) override { return inner_->ProcessInput(budgetMs, more); }
  HRESULT SuspendJob(BOOL suspend) override { return inner_->SuspendJob(suspend); }
  HRESULT SetKey(const GUID* key) override { return inner_->SetKey(key); }
  HRESULT CreateSnapshot(IUsbDBSnapshot** out) override { return inner_->CreateSnapshot(out); }
  HRESULT RestoreSnapshot(IUsbDBSnapshot* snapshot) override { return inner_->RestoreSnapshot(snapshot); }
  HRESULT GetAtomCount(ULONG* count) override { return inner_->GetAtomCount(count); }
  HRESULT GetAtom(ULONG index, UsbDB::IUsbAtom** out) override { return inner_->GetAtom(index, out); }
  HRESULT GetAtoms(ULONG first, ULONG* count, UsbDB::IUsbAtom** out) override { return inner_->GetAtoms(first, count, out); }
  HRESULT GetAtomRangeStream(ULONG first, ULONG count, IStream** out) override { return inner_->GetAtomRangeStream(first, count, out); }
  HRESULT GetPacketCount(ULONG* count) override { return inner_->GetPacketCount(count); }
  HRESULT GetPacket(ULONG index, UsbDB::IUsbPacket2** out) override { return inner_->GetPacket(index, out); }
  HRESULT GetPackets(ULONG first, ULONG* count, UsbDB::IUsbPacket2** out) override { return inner_->GetPackets(first, count, out); }
  HRESULT GetTransactionCount(ULONG* count) override { return inner_->GetTransactionCount(count); }
  HRESULT GetTransaction(ULONG index, UsbDB::IUsbTransaction** out) override { return inner_->GetTransaction(index, out); }
  HRESULT CreateTransactionWalker(ULONG index, BYTE address, UsbDB::ITransactionWalker** out) override { return inner_->CreateTransactionWalker(index, address, out); }
  HRESULT GetSofCount(ULONG* count) override { return inner_->GetSofCount(count); }
  HRESULT GetSofRecord(ULONG index, UsbDB::SofFrameRecord* out) override { return inner_->GetSofRecord(index, out); }
  HRESULT GetEventCount(ULONG* count) override { return inner_->GetEventCount(count); }
  HRESULT GetEvent(ULONG index, UsbDB::IUsbEvent** out) override { return inner_->GetEvent(index, out); }
  HRESULT GetItemCount(ULONG* count) override { return inner_->GetItemCount(count); }
  HRESULT GetItem(ULONG index, UsbDB::IUsbItem** out) override { return inner_->GetItem(index, out); }
  HRESULT GetEventTime(ULONG atomIndex, ULONGLONG* time) override { return inner_->GetEventTime(atomIndex, time); }
  HRESULT DetachDataStream(IStream** out) override { return inner_->DetachDataStream(out); }
  HRESULT AttachDataStream(IStream* stream) override { return inner_->AttachDataStream(stream); }
  HRESULT GetStorage(IStorage** out) override { return inner_->GetStorage(out); }
  HRESULT SwitchStorage(IStorage* root) override { return inner_->SwitchStorage(root); }
  HRESULT GetDeviceClassScanner(UsbDB::IUsbDeviceClassScanner2** out) override { return inner_->GetDeviceClassScanner(out); }
  HRESULT PostJob(BOOL urgent) override { return inner_->PostJob(urgent); }

 protected:
  UsbDB::IUsbDataBase* inner_ = nullptr;
};

}  // namespace usbdbtest
