// Control traffic for the scanner tests and benchmark: enumerations, configuration requests and
// polling written as packets, and the descriptors a small device answers with.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/capturegen/CapturedTransactions.h"
#include "tests/support/usbdb/ForwardingDataBase.h"

namespace scantraffic {

using Bytes = std::vector<std::uint8_t>;
using namespace capturegen;
using namespace UsbDB;

// Writes transactions and counts them (one transaction per call of the writers below).
class Traffic {
 public:
  CaptureWriter w;
  std::uint32_t count = 0;

  // SETUP + DATA0 + ACK.
  std::uint32_t Setup(std::uint8_t address, const Bytes& setup, std::uint8_t endpoint = 0) {
    w.Token(kPidSetup, address, endpoint), w.Data(kPidData0, setup), w.Handshake(kPidAck);
    return count++;
  }
  std::uint32_t In(std::uint8_t address, const Bytes& data, std::uint8_t handshake = kPidAck, std::uint8_t endpoint = 0) {
    w.Token(kPidIn, address, endpoint), w.Data(kPidData1, data), w.Handshake(handshake);
    return count++;
  }
  std::uint32_t Out(std::uint8_t address, const Bytes& data, std::uint8_t handshake = kPidAck, std::uint8_t endpoint = 0) {
    w.Token(kPidOut, address, endpoint), w.Data(kPidData1, data), w.Handshake(handshake);
    return count++;
  }
  std::uint32_t NakPoll(std::uint8_t address, std::uint8_t endpoint) {
    w.Token(kPidIn, address, endpoint), w.Handshake(kPidNak);
    return count++;
  }
  // A control read: the data in packets of up to 8 bytes, then the OUT status; answers the index
  // of the SETUP.
  std::uint32_t Read(std::uint8_t address, const Bytes& setup, const Bytes& data) {
    const std::uint32_t at = Setup(address, setup);
    for (std::size_t i = 0; i < data.size(); i += 8)
      In(address, Bytes(data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(std::min(data.size(), i + 8))));
    Out(address, {});
    return at;
  }
  // A control write without data: the IN status.
  std::uint32_t Write(std::uint8_t address, const Bytes& setup) {
    const std::uint32_t at = Setup(address, setup);
    In(address, {});
    return at;
  }
};

inline Bytes GetDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t length, std::uint16_t language = 0) {
  return {0x80, 0x06, index, type, static_cast<std::uint8_t>(language), static_cast<std::uint8_t>(language >> 8),
          static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
}
inline Bytes SetAddress(std::uint8_t address) { return {0x00, 0x05, address, 0, 0, 0, 0, 0}; }
inline Bytes SetConfiguration(std::uint8_t value) { return {0x00, 0x09, value, 0, 0, 0, 0, 0}; }
inline Bytes SetInterface(std::uint8_t interface, std::uint8_t alternate) {
  return {0x01, 0x0B, alternate, 0, interface, 0, 0, 0};
}

inline Bytes StringDescriptor(const std::string& text) {
  Bytes d = {static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
  for (char c : text) d.push_back(static_cast<std::uint8_t>(c)), d.push_back(0);
  return d;
}

inline Bytes DeviceDescriptor(std::uint16_t vendor, std::uint16_t product, std::uint8_t cls = 0) {
  return {18, 1, 0x00, 0x02, cls, 0, 0, 64, static_cast<std::uint8_t>(vendor), static_cast<std::uint8_t>(vendor >> 8),
          static_cast<std::uint8_t>(product), static_cast<std::uint8_t>(product >> 8), 0x00, 0x01, 1, 2, 0, 1};
}

// Configuration `value`: interface 0 (class 8/6/0x50) with alternate 0 holding bulk IN 0x81 and
// alternate 1 holding bulk IN 0x81 and interrupt OUT 0x02.
inline Bytes ConfigurationDescriptor(std::uint8_t value = 1) {
  Bytes d = {9, 2, 0, 0, 2, value, 0, 0x80, 50};
  const Bytes alt0 = {9, 4, 0, 0, 1, 8, 6, 0x50, 0};
  const Bytes alt1 = {9, 4, 0, 1, 2, 8, 6, 0x50, 0};
  const Bytes bulkIn = {7, 5, 0x81, 2, 0x00, 0x02, 0};
  const Bytes interruptOut = {7, 5, 0x02, 3, 0x08, 0x00, 4};
  for (const Bytes* part : {&alt0, &bulkIn, &alt1, &bulkIn, &interruptOut}) d.insert(d.end(), part->begin(), part->end());
  d[2] = static_cast<std::uint8_t>(d.size());
  return d;
}

// A device enumerated at `address`: SET_ADDRESS at address 0, the device descriptor (first 8
// bytes, then all 18), the configuration descriptor and SET_CONFIGURATION(1).
inline void Enumerate(Traffic& t, std::uint8_t address, std::uint16_t vendor, std::uint16_t product) {
  const Bytes device = DeviceDescriptor(vendor, product);
  t.Read(0, GetDescriptor(1, 0, 64), Bytes(device.begin(), device.begin() + 8));
  t.Write(0, SetAddress(address));
  t.Read(address, GetDescriptor(1, 0, 18), device);
  const Bytes configuration = ConfigurationDescriptor();
  t.Read(address, GetDescriptor(2, 0, static_cast<std::uint16_t>(configuration.size())), configuration);
  t.Write(address, SetConfiguration(1));
}


// A database that forwards to another and calls a hook before every transaction read (to act
// in the middle of a scan without threads). It shows at most `stored` transactions, as a capture
// shows them while they arrive, and tells whether they are the whole log.
class HookedDataBase : public usbdbtest::ForwardingDataBase {
 public:
  void* FindInterface(REFIID iid) {
    if (iid == UsbDB::IUsbInputState::iid) return &state_;
    return ForwardingDataBase::FindInterface(iid);
  }
  bool Setup(UsbDB::IUsbDataBase* inner) {
    inner_ = inner;
    return true;
  }
  std::function<void(ULONG)> onRead;
  std::atomic<ULONG> stored{0xFFFFFFFF};
  std::atomic<bool> complete{true};

  HRESULT GetTransactionCount(ULONG* count) override {
    const HRESULT hr = inner_->GetTransactionCount(count);
    if (SUCCEEDED(hr)) *count = std::min(*count, stored.load());
    return hr;
  }
  HRESULT GetTransaction(ULONG index, IUsbTransaction** out) override {
    if (onRead) onRead(index);
    return inner_->GetTransaction(index, out);
  }

 private:
  // The database's answer to whether its log is complete; counted on the database.
  struct InputState : UsbDB::IUsbInputState {
    explicit InputState(HookedDataBase* o) : outer(o) {}
    HookedDataBase* outer;
    HRESULT QueryInterface(REFIID iid, void** out) override { return outer->QueryInterface(iid, out); }
    ULONG AddRef() override { return outer->AddRef(); }
    ULONG Release() override { return outer->Release(); }
    HRESULT IsInputComplete() override { return outer->complete.load() ? S_OK : S_FALSE; }
  };
  InputState state_{this};
};

inline ComPtr<HookedDataBase> Hooked(UsbDB::IUsbDataBase* inner) {
  HookedDataBase* db = nullptr;
  RCObject2<HookedDataBase, UsbDB::IUsbDataBase*>::Create(&db, inner);
  return ComPtr<HookedDataBase>::Attach(db);
}

}  // namespace scantraffic
