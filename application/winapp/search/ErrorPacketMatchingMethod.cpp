// The error search: CRC errors, broken transactions, unusual bus events, and the per-endpoint
// data-toggle and transaction-shape checks.
#include <map>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/render/SpeedEstimate.h"
#include "application/winapp/search/DataToggleCheck.h"
#include "application/winapp/search/MatchingMethods.h"
#include "application/winapp/search/SearchRows.h"
#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "platform/com/comptr.h"
#include "platform/win/report.h"

namespace search {
namespace {

using UsbDB::TransactionRecord;
using UsbDB::TRF_DATA;
using UsbDB::TRF_DATA_PREFIX;
using UsbDB::TRF_HANDSHAKE_PREFIX;
using UsbDB::TRF_IRREGULAR;
using UsbDB::TRF_PREFIX;
using UsbDB::TRF_TOKEN;

// These are whole PID bytes, check nibble included: tokens are compared with tokenPid, and
// kPidSplit with prefixPid.
constexpr BYTE kPidSetup = 0x2D, kPidIn = 0x69, kPidOut = 0xE1, kPidPing = 0xB4, kPidSplit = 0x78;
constexpr ULONG kFirstScanBudgetMs = 10000;
constexpr ULONG kScanSliceMs = 200;

// Bus events that are part of normal traffic.
bool IsNormalEvent(WORD code) {
  // The gaps matter: 198 and 201 count as normal, while 199 and 200 between them are reported.
  return (code >= 192 && code <= 198) || code == 201 || code == 208 || code == 209 || code == 216 || code == 217;
}

// Tests one view row per Match call and collects what to highlight. The toggle checkers carry
// their expectation from one row to the next, so their answers depend on the rows being passed in
// log order; the CRC, broken-transaction and bus-event tests look at the current row alone.
class ErrorPacketMatchingMethod : public RCObjectRootEx<RCObjectSingleThreadModel>, public IUsbMatchingMethod {
 public:
  struct Param {
    DWORD flags;
    ISearchHost* host;
  };
  bool Setup(const Param& p) {
    flags_ = p.flags;
    // A plain pointer without a reference: the host has to outlive this object. It may be null,
    // and the code that needs it tests for that.
    host_ = p.host;
    return true;
  }
  HRESULT Setup(UsbDB::IUsbDataBase* database, UsbDB::IUsbViewDatabase* view) override {
    database_ = database;
    view_ = view;
    rows_.Reset(view);
    // Each pass over the rows (a search that goes on from the log's other end makes a second
    // one) starts without expectations, as at the log's first row; the answers of the
    // transfer-type prompt stay.
    checkers_.clear();
    return S_OK;
  }

  // Answers S_OK with a highlight set for a hit, 1 for a row without one, or a failure. The cursor
  // is only read here, and out is written only on a hit.
  HRESULT Match(IFindPtr* cursor, IStatusBar* status, IHilightItems** out) override {
    ULONG row = 0;
    cursor->GetPosition(&row, nullptr);
    UsbDB::ViewRowRecord r{};
    HRESULT hr = rows_.Read(row, &r);
    if (FAILED(hr)) return hr;
    HilightItems* raw = nullptr;
    if (!CreateHilightItems(&raw)) return E_OUTOFMEMORY;
    ComPtr<HilightItems> set = ComPtr<HilightItems>::Attach(raw);
    auto say = [status](UINT id) {
      if (status) status->SetText(id, 0);
    };
    switch (r.kind) {
      case UsbDB::kViewRowSof:
        if ((flags_ & (kErrorCrc | kErrorBrokenTransaction)) && r.CrcError()) {
          if (!set->AddRow(row)) return E_FAIL;
          say(kStatusSofRunError);
        }
        // A start-of-frame row begins a new microframe sequence for the checkers, whether or not
        // its CRC was wrong.
        if (flags_ & kErrorDataToggle)
          for (auto& c : checkers_) c.second->Restart();
        break;
      case UsbDB::kViewRowTransaction:
        hr = MatchTransaction(row, r.first, set.Get(), say);
        if (FAILED(hr)) return hr;
        break;
      case UsbDB::kViewRowEvent: {
        ComPtr<UsbDB::IUsbEvent> event;
        hr = database_->GetEvent(r.first, &event);
        // A success without an object is turned into a failure, so that the event is not used
        // through a null pointer below.
        if (SUCCEEDED(hr) && !event) hr = E_FAIL;
        WORD code = 0;
        if (SUCCEEDED(hr)) hr = event->GetCode(&code);
        if (FAILED(hr)) return hr;
        // Done whatever the flags say: even when bus events are not searched for, data toggles
        // start again at DATA0 after this event.
        if (code == 192) ResetCheckers();
        if ((flags_ & kErrorBusEvent) && !IsNormalEvent(code)) {
          if (!set->AddRow(row)) return E_FAIL;
          say(kStatusBusEvent);
        }
        break;
      }
      default: break;
    }
    if (set->IsEmpty()) return 1;
    *out = set.Detach();
    return S_OK;
  }

  // The checkers stay in the map and keep their class; only their expectation goes back to DATA0.
  void ResetCheckers() {
    for (auto& c : checkers_) c.second->Reset();
  }

 protected:
  ~ErrorPacketMatchingMethod() = default;

 private:
  // Runs the CRC and broken-transaction tests first, then at most one combined shape and toggle
  // check. One transaction can therefore add several items to the same set.
  template <class Say>
  HRESULT MatchTransaction(ULONG row, ULONG index, HilightItems* set, Say say) {
    TransactionRecord t{};
    HRESULT hr = ReadTransaction(database_.Get(), index, &t);
    if (FAILED(hr)) return hr;
    if ((flags_ & kErrorCrc) && t.crcError) {
      // The record tells only that the transaction has a CRC error, so the token and data packets
      // it contains are read one by one to find which to mark.
      for (BYTE part : {TRF_TOKEN, TRF_DATA}) {
        if (!(t.flags & part)) continue;
        ComPtr<UsbDB::IUsbPacket2> packet;
        const ULONG p = GetTransactionPacketIndex(t, part);
        hr = database_->GetPacket(p, &packet);
        if (SUCCEEDED(hr) && !packet) hr = E_FAIL;
        if (FAILED(hr)) return hr;
        if (packet->HasError() == S_FALSE) {
          if (!set->AddPacket(row, p)) return E_FAIL;
          say(kStatusCrcError);
        }
      }
    }
    if ((flags_ & kErrorBrokenTransaction) && (t.flags & TRF_IRREGULAR)) {
      if (!set->AddPacket(row, GetTransactionPacketIndex(t, TRF_IRREGULAR))) return E_FAIL;
      say(kStatusBrokenTransaction);
    }
    // An irregular transaction never reaches its checker, so the expected PID stays as the last
    // regular transaction left it.
    if (!(flags_ & (kErrorDataToggle | kErrorShape)) || (t.flags & TRF_IRREGULAR)) return S_OK;
    int outcome = 0;
    if (t.flags & TRF_TOKEN) {
      ComPtr<ITransactionCheck> checker;
      switch (t.tokenPid) {
        // A SETUP sets up both directions of the endpoint, because the data stage may go either
        // way: both checkers expect DATA1 next. The IN checker is the one that goes on to check
        // the SETUP transaction itself.
        case kPidSetup: {
          ComPtr<ITransactionCheck> outChecker;
          hr = GetChecker(t, true, index, outChecker);
          if (FAILED(hr)) return hr;
          hr = GetChecker(t, false, index, checker);
          if (FAILED(hr)) return hr;
          checker->ExpectData1();
          outChecker->ExpectData1();
          break;
        }
        case kPidIn:
          hr = GetChecker(t, false, index, checker);
          break;
        case kPidOut:
        case kPidPing:
          hr = GetChecker(t, true, index, checker);
          break;
        default:
          PELMOR_REPORT_INTERNAL_ERROR();
          return E_FAIL;
      }
      if (FAILED(hr)) return hr;
      const int request = ((flags_ & kErrorShape) ? kCheckShape : 0) | ((flags_ & kErrorDataToggle) ? kCheckToggle : 0);
      outcome = checker->Check(t, request);
      // An undecided check ends the search with a failure instead of passing as a row without
      // errors.
      if (outcome == kCheckUndecidable) return E_FAIL;
    } else if (flags_ & kErrorShape) {
      // Without a token there is no endpoint to look a checker up for, so the missing token itself
      // is the shape error.
      outcome = kCheckShapeNotAllowed;
    }
    // A wrong shape concerns the transaction as a whole and marks the row; a toggle error marks
    // just the data packet.
    if (outcome == kCheckShapeNotAllowed) {
      if (!set->AddRow(row)) return E_FAIL;
      say(kStatusShapeNotAllowed);
    } else if (outcome == kCheckToggleError) {
      if (!set->AddPacket(row, GetTransactionPacketIndex(t, TRF_DATA))) return E_FAIL;
      say(kStatusToggleError);
    }
    return S_OK;
  }

  // The start/complete bit of the SPLIT packet; a failure when it cannot be read.
  HRESULT ReadSplitBit(const TransactionRecord& t, bool* complete) {
    ComPtr<UsbDB::IUsbPacket2> split;
    HRESULT hr = database_->GetPacket(GetTransactionPacketIndex(t, TRF_PREFIX), &split);
    if (SUCCEEDED(hr) && !split) hr = E_FAIL;
    BYTE sc = 0;
    if (SUCCEEDED(hr)) hr = split->GetSplitFields(nullptr, &sc, nullptr, nullptr, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    *complete = sc != 0;
    return S_OK;
  }

  // The device of the address at this transaction: a first lookup of up to 10 s under the wait
  // cursor, then 200 ms slices under the cancellable wait. Cancel answers E_ABORT.
  HRESULT FindDevice(ULONG index, BYTE address, ComPtr<UsbDB::IUsbDevice>& device) {
    ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
    HRESULT hr = database_->GetDeviceClassScanner(&scanner);
    if (FAILED(hr)) return hr;
    if (!scanner) return E_FAIL;
    if (host_) host_->BeginWaitCursor();
    hr = scanner->FindDevice(index, address, kFirstScanBudgetMs, &device);
    if (host_) host_->EndWaitCursor();
    // 1 means that the time budget ran out before the lookup was decided; other answers, failures
    // included, are final.
    if (hr != 1) return hr;
    if (!host_) return E_FAIL;
    host_->BeginCancellableWait(kMessageScanningDevices);
    do {
      // Cancelling is noticed only between slices, so the slice length bounds how long the user
      // waits for it. Both ways out of the loop end the wait that was begun above.
      if (host_->PumpCancellableWait()) {
        host_->EndCancellableWait();
        return E_ABORT;
      }
      hr = scanner->FindDevice(index, address, kScanSliceMs, &device);
    } while (hr == 1);
    host_->EndCancellableWait();
    return hr;
  }

  // Gives the checker of one endpoint and direction, creating it at the first transaction that
  // needs it. A new one needs the transfer type and speed, which come from an earlier answer, the
  // device's descriptors, the traffic itself or, last, the user.
  HRESULT GetChecker(const TransactionRecord& t, bool isOut, ULONG index, ComPtr<ITransactionCheck>& out) {
    // Address, direction and endpoint share one number without overlap: address 5, endpoint 1
    // gives 1281 for IN and 1409 for OUT.
    const int key = (t.address & 0x7F) * 256 + (isOut ? 0x80 : 0) + (t.endpoint & 0x0F);
    // Address 0 is shared by each device that has not been given its own yet, so a SETUP there may
    // come from another device than the last one. The stored checker is then passed over and
    // replaced.
    bool special = t.tokenPid == kPidSetup && (t.address & 0x7F) == 0 && (t.endpoint & 0x0F) == 0;
    if (special && (t.flags & TRF_PREFIX) && t.prefixPid == kPidSplit) {
      bool complete = false;
      // The SPLIT packet cannot be read: the check cannot be decided.
      if (FAILED(ReadSplitBit(t, &complete))) return E_FAIL;
      // The complete-split belongs to the same SETUP as its start-split, so it keeps the checker
      // made for the start.
      special = !complete;
    }
    if (!special) {
      const auto it = checkers_.find(key);
      if (it != checkers_.end()) {
        out = it->second;
        return S_OK;
      }
    }
    const int trafficClass = ((t.flags & TRF_PREFIX) && t.prefixPid == kPidSplit) ? 2
                             : (t.flags & (TRF_PREFIX | TRF_DATA_PREFIX | TRF_HANDSHAKE_PREFIX)) ? 1
                                                                                                 : 0;
    ComPtr<UsbDB::IUsbDevice> device;
    HRESULT hr = FindDevice(index, t.address & 0x7F, device);
    if (FAILED(hr)) return hr;
    if (hr != S_OK || !device) return E_FAIL;
    // Here the high bit means IN, as in an endpoint descriptor, the reverse of the key above:
    // endpoint 2 is 0x82 for IN and 0x02 for OUT.
    const BYTE endpointAddress = static_cast<BYTE>((t.endpoint & 0x0F) + (isOut ? 0 : 0x80));
    // These defaults remain when the device does not describe the endpoint. An answer kept from
    // the prompt replaces the type and speed but leaves one transaction per microframe.
    EndpointDesc desc{kTransferUnknown, 1};
    int speed = kSpeedUnknown;
    const auto known = answered_.find(key);
    if (known != answered_.end()) {
      desc.transferType = known->second.first;
      speed = known->second.second;
    } else {
      ComPtr<IEndpointDesc> endpoint;
      if (device->GetEndpointDesc(index, endpointAddress, endpoint.ReleaseAndGetAddressOf()) && endpoint)
        desc = {static_cast<int>(endpoint->GetAttributes()), endpoint->GetTransactionsPerMicroframe()};
      speed = device->GetSpeed();
    }
    if (speed == kSpeedUnknown) {
      // PRE announces low-speed packets and split transactions run on a high-speed bus, so both
      // settle the speed; only plain traffic needs an estimate.
      speed = trafficClass == 1 ? kSpeedLow : trafficClass == 2 ? kSpeedHigh : EstimateBusSpeed(database_.Get(), t);
    }
    if (desc.transferType == kTransferUnknown || speed == kSpeedUnknown) {
      if (!host_) return E_FAIL;
      host_->JumpToTransaction(index);
      int type = desc.transferType;
      const int answer = host_->PromptTransferType(t, index, &type, &speed);
      // Any other answer gives up the search before a checker is stored or the device model is
      // changed.
      if (answer != kPromptConfirmed && answer != kPromptConfirmedNoCheck) return E_ABORT;
      desc.transferType = answer == kPromptConfirmedNoCheck ? kTransferUnknown : type;
      // Recorded in the device model, so that the same endpoint is not asked again; a device
      // that keeps no endpoint types has the answer kept for this search.
      if (!device->SetSpeedAndEndpointType(speed, endpointAddress, desc.transferType))
        answered_[key] = {desc.transferType, speed};
    }
    CheckerClass cls = CheckerClass::kNone;
    ShapeSetId shapes = ShapeSetId::kEmpty;
    // An unknown type left at this point means that the user chose no check; the class stays
    // kNone, whose checker tests nothing.
    if (desc.transferType != kTransferUnknown) {
      if (!ChooseChecker(desc.transferType, speed, trafficClass, &cls, &shapes)) {
        PELMOR_REPORT_INTERNAL_ERROR();
        return E_FAIL;
      }
    }
    ITransactionCheck* created = nullptr;
    if (!CreateTransactionCheck(cls, shapes, database_.Get(), !isOut, desc.transactionsPerMicroframe, &created))
      return E_FAIL;
    // Attach takes over the reference the factory handed out; the map below then holds one of its
    // own.
    out = ComPtr<ITransactionCheck>::Attach(created);
    checkers_[key] = out;
    return S_OK;
  }

  DWORD flags_ = 0;
  ISearchHost* host_ = nullptr;
  ComPtr<UsbDB::IUsbDataBase> database_;
  ComPtr<UsbDB::IUsbViewDatabase> view_;
  ViewRowReader rows_;
  // Endpoint key to checker. It fills as endpoints turn up and is emptied at the start of each
  // pass.
  std::map<int, ComPtr<ITransactionCheck>> checkers_;
  std::map<int, std::pair<int, int>> answered_;  // endpoint key -> transfer type, speed
};

}  // namespace

// With a null host the search still runs, but it fails where a device lookup outlasts its first
// budget or a transfer type would have to be asked for.
bool CreateErrorPacketMatchingMethod(DWORD flags, ISearchHost* host, IUsbMatchingMethod** out) {
  return RCObject2<ErrorPacketMatchingMethod, ErrorPacketMatchingMethod::Param>::Create(out, {flags, host});
}

}  // namespace search
