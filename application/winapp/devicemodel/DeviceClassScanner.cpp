// The device-class scanner of a packet database: it walks the stored transactions once, in order,
// hands every control transfer to the group of its address (one still arriving once its end is
// stored), and answers which device an address had at a transaction from the snapshots the
// groups recorded.
#include "application/winapp/devicemodel/DeviceClassScanner.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <deque>
#include <mutex>

#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/descparse/usbdb/UsbDbRunData.h"
#include "application/winapp/devicemodel/UsbDeviceBuilders.h"
#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/database/UsbDbService.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "platform/com/comptr.h"

namespace UsbDB {
namespace {

constexpr BYTE kPidSetup = 0x2D;
constexpr BYTE kPidIn = 0x69;
constexpr BYTE kPidOut = 0xE1;
constexpr BYTE kPidAck = 0xD2;
constexpr BYTE kPidSplit = 0x78;

// The process-wide lock under which unknown devices are made.
std::mutex& UnknownDeviceLock() {
  static std::mutex lock;
  return lock;
}

HRESULT ReadRecord(IUsbDataBase* database, ULONG index, TransactionRecord* out) {
  ComPtr<IUsbTransaction> transaction;
  HRESULT hr = database->GetTransaction(index, &transaction);
  if (FAILED(hr)) return hr;
  if (!transaction) return E_FAIL;
  hr = transaction->GetRecord(out);
  return FAILED(hr) ? hr : S_OK;
}

// The SC bit of a transaction's SPLIT packet; S_FALSE when it is no readable SPLIT.
HRESULT ReadSplitComplete(IUsbDataBase* database, const TransactionRecord& record, bool* complete) {
  ComPtr<IUsbPacket2> prefix;
  const HRESULT hr = database->GetPacket(GetTransactionPacketIndex(record, TRF_PREFIX), &prefix);
  if (FAILED(hr)) return hr;
  BYTE pid = 0, sc = 0;
  if (!prefix || FAILED(prefix->GetPid(&pid)) || pid != kPidSplit) return S_FALSE;
  if (FAILED(prefix->GetSplitFields(nullptr, &sc, nullptr, nullptr, nullptr, nullptr))) return S_FALSE;
  *complete = sc != 0;
  return S_OK;
}

}  // namespace

// S_OK when transaction i is the SETUP stage of a control transfer (with its setup bytes and,
// when asked, the data stage gathered from the transactions that follow), S_FALSE when it is
// not, or the database's error code.
HRESULT ReadControlTransfer(IUsbDataBase* database, ULONG i, SetupRecord* record, IUsbDataBytes** setupOut,
                            IUsbDataBytes** dataOut, ULONG* openUntil) {
  TransactionRecord r{};
  HRESULT hr = ReadRecord(database, i, &r);
  if (hr != S_OK) return hr;
  if (!(r.flags & TRF_TOKEN) || r.tokenPid != kPidSetup) return S_FALSE;
  if (r.address > 127 || r.endpoint > 15) return S_FALSE;
  if (!(r.flags & TRF_DATA)) return S_FALSE;
  ComPtr<IUsbPacket2> packet;
  hr = database->GetPacket(GetTransactionPacketIndex(r, TRF_DATA), &packet);
  if (FAILED(hr)) return hr;
  const BYTE* payload = nullptr;
  WORD length = 0;
  if (!packet || FAILED(packet->GetData(&payload, &length)) || length != 8 || !payload) return S_FALSE;
  record->address = r.address;
  record->endpoint = r.endpoint;
  std::copy(payload, payload + 8, record->setup);
  const bool deviceToHost = record->DeviceToHost();

  ComPtr<IUsbDataBytes> setup;
  if (!CreateUsbDataBytes(&setup)) return E_OUTOFMEMORY;
  hr = AppendTransactionDataBytes(setup.Get(), database, i);
  if (FAILED(hr)) return hr;
  if (!dataOut) {
    *setupOut = setup.Detach();
    return S_OK;
  }

  ComPtr<IUsbDataBytes> data;
  if (!CreateUsbDataBytes(&data)) return E_OUTOFMEMORY;
  const BYTE dataToken = deviceToHost ? kPidIn : kPidOut;
  const BYTE statusToken = deviceToHost ? kPidOut : kPidIn;
  const bool split = (r.flags & TRF_PREFIX) && r.prefixPid == kPidSplit;
  ULONG count = 0;
  hr = database->GetTransactionCount(&count);
  if (FAILED(hr)) return hr;
  const ULONG end = static_cast<ULONG>(std::min<ULONGLONG>(count, ULONGLONG{i} + kDataStageSearchLimit));
  // Running out of stored transactions before the limit leaves the transfer open.
  bool ended = count >= ULONGLONG{i} + kDataStageSearchLimit;
  for (ULONG j = i + 1; j < end; ++j) {
    TransactionRecord t{};
    hr = ReadRecord(database, j, &t);
    if (hr != S_OK) return hr;
    if (!split) {
      if (!(t.flags & TRF_TOKEN) || !(t.flags & TRF_HANDSHAKE)) continue;
      if (t.tokenPid == kPidSetup) {
        ended = true;
        break;
      }
      if (t.address != r.address || t.endpoint != r.endpoint || t.handshakePid != kPidAck) continue;
      if (t.tokenPid == statusToken) {
        ended = true;
        break;
      }
      if (t.tokenPid == dataToken) {
        hr = AppendTransactionDataBytes(data.Get(), database, j);
        if (FAILED(hr)) return hr;
      }
      continue;
    }
    constexpr BYTE kSplitParts = TRF_PREFIX | TRF_TOKEN | TRF_DATA;
    if ((t.flags & kSplitParts) != kSplitParts || t.address != r.address || t.endpoint != r.endpoint) continue;
    bool complete = false;
    hr = ReadSplitComplete(database, t, &complete);
    if (FAILED(hr)) return hr;
    if (hr != S_OK) continue;
    if ((t.tokenPid == kPidSetup && !complete) || t.tokenPid == statusToken) {
      ended = true;
      break;
    }
    if (t.tokenPid != dataToken) continue;
    const bool acked = (t.flags & TRF_HANDSHAKE) && t.handshakePid == kPidAck;
    if (dataToken == kPidIn ? complete : (!complete && acked)) {
      hr = AppendTransactionDataBytes(data.Get(), database, j);
      if (FAILED(hr)) return hr;
    }
  }
  if (openUntil) *openUntil = ended ? 0 : count;
  *setupOut = setup.Detach();
  *dataOut = data.Detach();
  return S_OK;
}

namespace {

class UsbDeviceClassScanner2 : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDeviceClassScanner2 {
 public:
  static constexpr bool kUseBlockPool = true;
  struct Param {
    IUsbDataBase* database;
    int32_t scannerNumber;
  };
  void* FindInterface(REFIID iid) {
    return InterfaceMap<UsbDeviceClassScanner2, IUsbDeviceClassScanner2, IUnknown>::Find(this, iid);
  }
  bool Setup(const Param& p) {
    database_ = p.database;
    scannerNumber_ = p.scannerNumber;
    return CreateUsbDeviceCollection(scannerNumber_, &collection_);
  }

  HRESULT FindDevice(ULONG t, BYTE address, ULONG budgetMs, IUsbDevice** out) override {
    HandOverHeldAtTheEnd();
    if (!out) return ScanControlTransfers(t, address, budgetMs, nullptr);
    *out = nullptr;
    ComPtr<IUsbDevice> device;
    const HRESULT hr = ScanControlTransfers(t, address, budgetMs, &device);
    if (hr != S_OK || !device) {
      if (!device) {
        ComPtr<IUsbAddressGroup> group;
        if (GetGroup(address, &group)) group->GetDeviceAt(t, &device);
      }
      if (!device && !GetUnknownDevice(device)) return E_OUTOFMEMORY;
    }
    *out = device.Detach();
    // A read error is not passed on with a device; otherwise the caller learns whether the scan
    // has reached the transaction (or has nothing more to read), so it can ask again.
    if (FAILED(hr) || Reached(t)) return kDeviceFound;
    return kDeviceNotReached;
  }
  ULONG GetScannedCount() override {
    std::lock_guard<std::mutex> guard(lock_);
    return scanned_;
  }
  HRESULT ListDevices(ULONG t, std::bitset<128>* present) override {
    if (!present) return E_POINTER;
    present->reset();
    ComPtr<IUsbDeviceCollection> collection = Collection();
    if (!collection) return E_FAIL;
    for (BYTE address = 0; address < 128; ++address) {
      ComPtr<IUsbAddressGroup> group;
      ComPtr<IUsbDevice> device;
      if (collection->FindAddressGroup(address, &group) && group->GetDeviceAt(t, &device) && device) {
        present->set(address);
      }
    }
    return S_OK;
  }
  HRESULT Reset() override {
    ComPtr<IUsbDeviceCollection> fresh;
    if (!CreateUsbDeviceCollection(scannerNumber_, &fresh)) return E_OUTOFMEMORY;
    std::lock_guard<std::mutex> guard(lock_);
    scanned_ = 0;
    std::swap(collection_, fresh);  // the old one goes when the last scan holding it is done
    return S_OK;
  }
  HRESULT AssignDevice(BYTE address, IUsbDevice* device) override {
    ComPtr<IUsbDeviceCollection> collection = Collection();
    return collection && collection->AssignDevice(address, device) ? S_OK : E_FAIL;
  }

 protected:
  UsbDeviceClassScanner2() = default;

 private:
  ComPtr<IUsbDeviceCollection> Collection() {
    std::lock_guard<std::mutex> guard(lock_);
    return collection_;
  }
  // Whether the scan has passed transaction t or no stored transaction is left to scan.
  bool Reached(ULONG t) {
    ULONG scanned = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      scanned = scanned_;
    }
    if (scanned > t) return true;
    ULONG count = 0;
    return !database_ || FAILED(database_->GetTransactionCount(&count)) || scanned >= count;
  }
  bool GetGroup(BYTE address, IUsbAddressGroup** out) {
    ComPtr<IUsbDeviceCollection> collection = Collection();
    return collection && collection->GetAddressGroup(address, out);
  }

  HRESULT ScanControlTransfers(ULONG t, BYTE address, ULONG budgetMs, IUsbDevice** device) {
    std::unique_lock<std::mutex> lock(lock_);
    if (budgetMs == 0 && scanned_ <= t) return S_FALSE;
    bool notReached = false;
    if (scanned_ <= t) {
      if (busy_.exchange(true, std::memory_order_acq_rel)) return S_FALSE;
      const auto start = std::chrono::steady_clock::now();
      // The scan feeds the collection it started with; a Reset puts a new one in place, after
      // which the scan goes on from the first transaction into that one.
      ComPtr<IUsbDeviceCollection> collection = collection_;
      ULONG known = 0;  // transactions the database is known to hold
      for (;;) {
        const ULONG i = scanned_;
        lock.unlock();
        if (i >= known && (!database_ || FAILED(database_->GetTransactionCount(&known)) || i >= known)) {
          const HRESULT hr = HandOverHeld(collection.Get());
          busy_.store(false, std::memory_order_release);
          return hr;  // nothing more to scan
        }
        const HRESULT hr = ScanTransaction(collection.Get(), i);
        if (hr != S_OK) {
          busy_.store(false, std::memory_order_release);
          return hr;
        }
        lock.lock();
        if (collection_ == collection) {
          ++scanned_;
        } else {
          collection = collection_;  // reset meanwhile: start again with the new collection
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed > std::chrono::milliseconds(budgetMs)) {
          notReached = t >= scanned_;
          break;
        }
        if (scanned_ > t) break;
      }
      lock.unlock();
      const HRESULT hr = HandOverHeld(collection.Get());
      busy_.store(false, std::memory_order_release);
      if (FAILED(hr)) return hr;
      lock.lock();
    }
    if (address == 0) return S_FALSE;
    lock.unlock();
    if (!device) return notReached ? S_FALSE : S_OK;
    ComPtr<IUsbAddressGroup> group;
    if (GetGroup(address, &group) && group->GetDeviceAt(t, device)) return notReached ? S_FALSE : S_OK;
    return S_FALSE;
  }

  // A control transfer on its way to the group it acts on.
  struct Transfer {
    ULONG index = 0;
    BYTE group = 0;  // the address of the group
    SetupRecord record;
    ComPtr<IUsbDataBytes> setup, data;
    // 0 once its end is stored (or it needs none); else how many transactions were stored when
    // its data stage was gathered.
    ULONG openUntil = 0;
  };

  // S_OK when the transaction was taken (whether or not it was a control transfer). A transfer
  // whose end is not stored yet, and every later one of the same group, is held back: the scan
  // goes on past it and hands it over once it is whole (or once the log is complete without its
  // end), in the order of the transactions within each group.
  HRESULT ScanTransaction(IUsbDeviceCollection* collection, ULONG i) {
    Transfer transfer;
    transfer.index = i;
    HRESULT hr = ReadControlTransfer(database_, i, &transfer.record, &transfer.setup, &transfer.data,
                                     &transfer.openUntil);
    if (hr == S_FALSE) return S_OK;
    if (hr != S_OK) return hr;
    if (transfer.record.RequestWord() == kRequestSetAddress) {
      // A new address of 128 or more names no group: the transfer is passed over.
      if (transfer.record.setup[2] >= 128) return S_OK;
      transfer.group = transfer.record.setup[2];
      transfer.openUntil = 0;  // its data stage is not looked at
    } else {
      if (transfer.record.address == 0) return S_OK;
      transfer.group = transfer.record.address;
    }
    KeepHeldFor(collection);
    // A transfer held before this one may have ended now (a SETUP ends the transfers before it).
    if (HoldsGroup(transfer.group) && FAILED(hr = HandOverHeld(collection))) return hr;
    if (!HoldsGroup(transfer.group) && (!transfer.openUntil || InputComplete())) return HandOver(collection, transfer);
    try {
      held_.push_back(std::move(transfer));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    holding_.store(true, std::memory_order_release);
    return S_OK;
  }

  HRESULT HandOver(IUsbDeviceCollection* collection, const Transfer& transfer) {
    ComPtr<IUsbAddressGroup> group;
    if (!collection->GetAddressGroup(transfer.group, &group)) return E_OUTOFMEMORY;
    if (transfer.record.RequestWord() == kRequestSetAddress) {
      group->ResetBuilder();
      return S_OK;
    }
    ComPtr<IDevwalkDataByte> bytes;
    if (FAILED(transfer.data->Enumerate(&bytes)) || !bytes) return S_OK;
    group->OnControlTransfer(transfer.index, transfer.record, transfer.setup.Get(), bytes.Get(), speed_);
    return S_OK;
  }

  // By the caller that holds busy_: the held transfers belong to the collection they were
  // scanned for; a Reset drops them with it.
  void KeepHeldFor(IUsbDeviceCollection* collection) {
    if (heldFor_.Get() == collection) return;
    held_.clear();
    heldFor_ = ComPtr<IUsbDeviceCollection>(collection);
    holding_.store(false, std::memory_order_release);
  }
  bool HoldsGroup(BYTE group) const {
    return std::any_of(held_.begin(), held_.end(), [group](const Transfer& h) { return h.group == group; });
  }

  // By the caller that holds busy_: hands over every held transfer that is whole now (gathered
  // again when more transactions were stored since), or all of them once the log is complete;
  // a transfer still open keeps the later ones of its group back.
  HRESULT HandOverHeld(IUsbDeviceCollection* collection) {
    KeepHeldFor(collection);
    if (held_.empty()) return S_OK;
    ULONG count = 0;
    if (!database_ || FAILED(database_->GetTransactionCount(&count))) return S_OK;
    const bool complete = InputComplete();
    std::bitset<128> waiting;
    HRESULT hr = S_OK;
    for (auto it = held_.begin(); it != held_.end();) {
      if (waiting[it->group]) {
        ++it;
        continue;
      }
      if (it->openUntil && it->openUntil != count) {
        Transfer again;
        again.index = it->index;
        again.group = it->group;
        hr = ReadControlTransfer(database_, it->index, &again.record, &again.setup, &again.data, &again.openUntil);
        if (FAILED(hr)) break;
        if (hr != S_OK) {
          hr = S_OK;
          it = held_.erase(it);  // not a control transfer any more (the log was changed)
          continue;
        }
        *it = std::move(again);
      }
      if (it->openUntil && !complete) {
        waiting.set(it->group);
        ++it;
        continue;
      }
      if (FAILED(hr = HandOver(collection, *it))) break;
      it = held_.erase(it);
    }
    holding_.store(!held_.empty(), std::memory_order_release);
    return hr;
  }

  // Once the log is complete, the transfers still held are handed over as they are, whoever
  // asks first (a caller that scans nothing included).
  void HandOverHeldAtTheEnd() {
    if (!holding_.load(std::memory_order_acquire) || !InputComplete()) return;
    if (busy_.exchange(true, std::memory_order_acq_rel)) return;
    HandOverHeld(Collection().Get());
    busy_.store(false, std::memory_order_release);
  }

  // Whether the stored transactions are all the log has; a database that cannot tell is taken
  // to hold its whole log.
  bool InputComplete() {
    ComPtr<IUsbInputState> state;
    if (!database_ || database_->QueryInterface(IUsbInputState::iid, state.PutVoid()) != S_OK || !state) return true;
    return state->IsInputComplete() == S_OK;
  }

  bool GetUnknownDevice(ComPtr<IUsbDevice>& out) {
    std::lock_guard<std::mutex> guard(UnknownDeviceLock());
    if (!unknown_ && !CreateUsbDeviceUnknownSS(speed_, &unknown_)) return false;
    out = unknown_;
    return true;
  }

  IUsbDataBase* database_ = nullptr;  // not counted: the database owns the scanner
  int32_t scannerNumber_ = 0;
  std::mutex lock_;
  ULONG scanned_ = 0;
  std::atomic<bool> busy_{false};
  // Transfers scanned but not handed to their groups yet, in the order of their transactions,
  // and the collection they are for; touched only by the caller that holds busy_.
  std::deque<Transfer> held_;
  ComPtr<IUsbDeviceCollection> heldFor_;
  std::atomic<bool> holding_{false};  // held_ is not empty
  const int32_t speed_ = -1;
  ComPtr<IUsbDeviceCollection> collection_;
  ComPtr<IUsbDevice> unknown_;  // under UnknownDeviceLock
};

// The bytes an analyser recognised, as the segments its table runs over.
bool ReadCommandData(CmdStructAnalyzeContext* context, DescParse::DataSegments* out) {
  return context && context->data && DescParse::AdaptDataSegments(context->data, out);
}

}  // namespace

bool CreateDeviceClassScanner(IUsbDataBase* database, int serial, IUsbDeviceClassScanner2** out) {
  if (!out) return false;
  return RCObject2<UsbDeviceClassScanner2, UsbDeviceClassScanner2::Param>::Create(
      out, UsbDeviceClassScanner2::Param{database, serial});
}

void InstallDeviceClassScanner() {
  SetDeviceClassScannerMaker(&CreateDeviceClassScanner);
  DescParse::SetCommandDataReader(&ReadCommandData);
}

}  // namespace UsbDB
