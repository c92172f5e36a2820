// Generated Bluetooth traffic for the analyser and reader tests: HCI events on the interrupt IN
// endpoint, ACL packets carrying L2CAP frames on the bulk endpoints, and an endpoint entry of a
// description.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/plugins/shared/AnalyserTestSupport.h"

namespace wirelesstest {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kDevice = 5;
constexpr std::uint8_t kEvents = 0x81, kAclOut = 0x02, kAclIn = 0x82;

// One acknowledged transaction with data on the endpoint.
inline void Send(capturegen::CaptureWriter& w, std::uint8_t endpoint, const Bytes& payload) {
  w.Token((endpoint & 0x80) ? capturegen::kPidIn : capturegen::kPidOut, kDevice, endpoint & 0x0F);
  w.Data(capturegen::kPidData0, payload);
  w.Handshake(capturegen::kPidAck);
}

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes Le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

// An ACL packet: handle 0x001 with the boundary flag, the data length, then the data.
inline Bytes Acl(unsigned boundary, const Bytes& data, std::uint16_t length = 0xFFFF) {
  return Concat(Concat(Le16(static_cast<std::uint16_t>(0x0001 | boundary << 12)),
                       Le16(length == 0xFFFF ? static_cast<std::uint16_t>(data.size()) : length)),
                data);
}

// An L2CAP frame on the channel.
inline Bytes L2cap(std::uint16_t channel, const Bytes& payload) {
  return Concat(Concat(Le16(static_cast<std::uint16_t>(payload.size())), Le16(channel)), payload);
}

// A signalling command (channel 1): code, identifier, length, data.
inline Bytes Signal(std::uint8_t code, std::uint8_t identifier, const Bytes& data) {
  return L2cap(1, Concat(Concat({code, identifier}, Le16(static_cast<std::uint16_t>(data.size()))), data));
}

// A description's endpoint entry.
class FakeEndpointType : public IEndpointType {
 public:
  FakeEndpointType(std::uint8_t type, bool out) : type_(type), out_(out) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  const char* GetDisplayName() override { return "entry"; }
  std::uint8_t GetAttributes() override { return type_; }
  bool IsOut() override { return out_; }

 private:
  std::uint8_t type_;
  bool out_;
};

}  // namespace wirelesstest
