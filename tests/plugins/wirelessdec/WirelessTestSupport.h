// Generated Bluetooth traffic for the analyser and reader tests: HCI events on the interrupt IN
// endpoint, ACL packets carrying L2CAP frames on the bulk endpoints, an endpoint entry of a
// description, a device's endpoints and the chunks of an HCI command request.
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

// The device's endpoints in use: the interrupt IN endpoint `number` (0: none).
class FakeEndpoints : public IEndpointCollection {
 public:
  explicit FakeEndpoints(std::uint8_t number) : number_(number) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  std::uint8_t FindEndpointNumber(std::int32_t in, std::int32_t type) override {
    return in == 1 && type == 3 ? number_ : 0;
  }

 private:
  std::uint8_t number_;
};

// A chunk of loose bytes.
inline ComPtr<UsbDB::IDevwalkDataByte> LooseChunk(const Bytes& values) {
  auto service = analysertest::Service();
  std::vector<ComPtr<UsbDB::IUsbDataByte>> bytes(values.size());
  std::vector<UsbDB::IUsbDataByte*> raw;
  for (std::size_t i = 0; i < values.size(); ++i) {
    service->CreateDataByte(values[i], 0, static_cast<ULONG>(i), &bytes[i]);
    raw.push_back(bytes[i].Get());
  }
  ComPtr<UsbDB::IDevwalkDataByte> chunk;
  service->CreateByteEnumerator(raw.data(), raw.data() + raw.size(), &chunk);
  return chunk;
}

// The request's own chunks: the setup stage and the data stage with the command packet.
inline ComPtr<UsbDB::IEnum_DevwalkDataByte> RequestData(const Bytes& command) {
  ComPtr<UsbDB::IDevwalkDataByte> setup = LooseChunk({0x20, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      static_cast<std::uint8_t>(command.size()), 0x00});
  ComPtr<UsbDB::IDevwalkDataByte> stage = LooseChunk(command);
  UsbDB::IDevwalkDataByte* raw[2] = {setup.Get(), stage.Get()};
  ComPtr<UsbDB::IEnum_DevwalkDataByte> data;
  analysertest::Service()->CreateChunkEnumerator(raw, raw + 2, &data);
  return data;
}

// The control transfer of the command (transactions 0 to 2).
inline void Command(capturegen::CaptureWriter& w, const Bytes& command) {
  w.Token(capturegen::kPidSetup, kDevice, 0);
  const Bytes setup = {0x20, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(command.size()), 0x00};
  w.Data(capturegen::kPidData0, setup);
  w.Handshake(capturegen::kPidAck);
  Send(w, 0x00, command);
  Send(w, 0x80, {});
}

}  // namespace wirelesstest
