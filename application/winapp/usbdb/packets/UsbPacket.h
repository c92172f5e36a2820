// Packets: the view through which the program looks at one captured USB packet (its class, the
// fields inside its bytes, whether its CRC checks and the times the unit measured for it). A
// packet is one packet atom, optionally preceded by its start-time (0xD0) and end-time (0xD1)
// events. Packet objects made by the packet list read their atoms only when first asked.
//
// Field layouts of the packet bytes p[0..n-1] (p[0] is the PID):
//   token, PING: address = p[1] & 0x7F, endpoint = (p[2] & 7) << 1 | p[1] >> 7, CRC5 = p[2] >> 3
//   SOF:         frame = (p[1] | p[2] << 8) & 0x7FF, CRC5 = p[2] >> 3
//   data:        data bytes p[1..n-3], CRC16 = p[n-2] << 8 | p[n-1]
//   SPLIT:       hub = p[1] & 0x7F, SC = p[1] bit 7, port = p[2] & 0x7F,
//                S/E = (p[2] bit 7) << 1 | p[3] bit 0, endpoint type = (p[3] >> 1) & 3, CRC5 = p[3] >> 3
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/UsbDBInterfaces.h"
#include "application/winapp/usbdb/packets/UsbCrc.h"
#include "platform/com/comptr.h"

namespace UsbDB {

enum PacketClass : BYTE {
  PKC_NONE = 0,
  PKC_EMPTY = 1,
  PKC_TOKEN = 2,
  PKC_SOF = 3,
  PKC_DATA = 4,
  PKC_HANDSHAKE = 5,
  PKC_SPECIAL = 6,
  PKC_PING = 7,
  PKC_NYET = 8,
  PKC_BAD_LENGTH = 9,
  PKC_UNKNOWN_PID = 10,
};

// What a PID byte asks of a packet: its class, and the byte count it must have (exactly, or at
// least for data packets). Bytes that are no PID have class PKC_UNKNOWN_PID.
struct PidRule {
  BYTE cls = PKC_UNKNOWN_PID;
  BYTE length = 0;
  bool atLeast = false;
};
constexpr std::array<PidRule, 256> MakePidRules() {
  std::array<PidRule, 256> r{};
  r[0xA5] = {PKC_SOF, 3, false};
  for (BYTE pid : {0x2D, 0xE1, 0x69}) r[pid] = {PKC_TOKEN, 3, false};
  for (BYTE pid : {0xC3, 0x4B, 0x87, 0x0F}) r[pid] = {PKC_DATA, 3, true};
  for (BYTE pid : {0xD2, 0x5A, 0x1E}) r[pid] = {PKC_HANDSHAKE, 1, false};
  r[0x3C] = {PKC_SPECIAL, 1, false};
  r[0x78] = {PKC_SPECIAL, 4, false};
  r[0xB4] = {PKC_PING, 3, false};
  r[0x96] = {PKC_NYET, 1, false};
  return r;
}
inline constexpr std::array<PidRule, 256> kPidRules = MakePidRules();

// The class of a packet from its PID byte and its byte count.
inline BYTE ClassifyPacket(BYTE pid, std::uint16_t n) {
  if (n == 0) return PKC_EMPTY;
  const PidRule& r = kPidRules[pid];
  if (r.cls == PKC_UNKNOWN_PID) return PKC_UNKNOWN_PID;
  return (r.atLeast ? n >= r.length : n == r.length) ? r.cls : static_cast<BYTE>(PKC_BAD_LENGTH);
}

// Whether a packet of class `cls` with PID byte `pid` holds an error (S_FALSE) or not (S_OK);
// `checkCrc` gives the packet's CRC check, asked only for the classes that carry a CRC.
template <class CheckCrc>
HRESULT PacketErrorOfClass(BYTE cls, BYTE pid, CheckCrc checkCrc) {
  switch (cls) {
    case PKC_TOKEN:
    case PKC_SOF:
    case PKC_DATA:
    case PKC_PING:
      return checkCrc();
    case PKC_HANDSHAKE:
    case PKC_NYET:
      return S_OK;
    case PKC_SPECIAL:
      return pid == 0x78 ? checkCrc() : S_OK;
    default:
      return S_FALSE;
  }
}

inline constexpr ULONG kNoAtomIndex = 0xFFFFFFFF;
// Time-atom flags of a packet.
inline constexpr ULONG kPacketHasStartTime = 1;
inline constexpr ULONG kPacketHasEndTime = 2;

struct IUsbPacket2 : IUnknown {
  static constexpr IID iid = MakeGuid("B22037DD-E3FE-4AFA-AA80-519D696E7893");
  virtual HRESULT InitFromAtom(ULONG packetIndex, ULONG atomIndex, IUsbAtom* atom) = 0;
  virtual HRESULT Init(ULONG packetIndex, ULONG firstAtomIndex, ULONG flags, IUsbAtomList* atomList) = 0;
  virtual HRESULT GetAtom(ULONG* firstAtomIndex, IUsbAtom** atom) = 0;
  virtual ULONG GetPacketIndex() = 0;
  virtual HRESULT GetClass(BYTE* cls) = 0;
  virtual HRESULT GetPid(BYTE* pid) = 0;
  virtual HRESULT GetFrameNumber(WORD* frame) = 0;
  virtual HRESULT GetAddressEndpoint(BYTE* address, BYTE* endpoint) = 0;
  virtual HRESULT GetData(const BYTE** data, WORD* count) = 0;
  virtual HRESULT HasError() = 0;
  virtual HRESULT CheckCrc() = 0;
  virtual HRESULT GetCrc5(WORD* crc) = 0;
  virtual HRESULT GetCrc16(WORD* crc) = 0;
  virtual HRESULT GetSplitFields(WORD* hub, BYTE* sc, WORD* port, BYTE* se, BYTE* endpointType, BYTE* crc) = 0;
  virtual HRESULT GetTimes(ULONG* startAtom, ULONGLONG* startTime, ULONG* endAtom, ULONGLONG* endTime) = 0;

 protected:
  ~IUsbPacket2() = default;
};

struct IUsbPacketTimeBar : IUnknown {
  static constexpr IID iid = MakeGuid("48F3E1C7-2F4E-49E2-8AB7-2EA9BB24FCD0");
  virtual HRESULT Set(BYTE flags, ULONGLONG first, ULONGLONG second) = 0;
  virtual HRESULT Get(BYTE* flags, ULONGLONG* first, ULONGLONG* second) = 0;
  virtual HRESULT AddItem(IUnknown* item) = 0;
  virtual HRESULT GetItem(ULONG index, IUnknown** out) = 0;

 protected:
  ~IUsbPacketTimeBar() = default;
};

class UsbPacket2 : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbPacket2, public CUSBPacketRoot {
 public:
  static constexpr bool kUseBlockPool = true;
  void* FindInterface(REFIID iid) { return InterfaceMap<UsbPacket2, IUsbPacket2, IUnknown>::Find(this, iid); }

  HRESULT InitFromAtom(ULONG packetIndex, ULONG atomIndex, IUsbAtom* atom) override;
  HRESULT Init(ULONG packetIndex, ULONG firstAtomIndex, ULONG flags, IUsbAtomList* atomList) override;
  HRESULT GetAtom(ULONG* firstAtomIndex, IUsbAtom** atom) override;
  ULONG GetPacketIndex() override { return packetIndex_; }
  HRESULT GetClass(BYTE* cls) override;
  HRESULT GetPid(BYTE* pid) override;
  HRESULT GetFrameNumber(WORD* frame) override;
  HRESULT GetAddressEndpoint(BYTE* address, BYTE* endpoint) override;
  HRESULT GetData(const BYTE** data, WORD* count) override;
  HRESULT HasError() override;
  HRESULT CheckCrc() override;
  HRESULT GetCrc5(WORD* crc) override;
  HRESULT GetCrc16(WORD* crc) override;
  HRESULT GetSplitFields(WORD* hub, BYTE* sc, WORD* port, BYTE* se, BYTE* endpointType, BYTE* crc) override;
  HRESULT GetTimes(ULONG* startAtom, ULONGLONG* startTime, ULONG* endAtom, ULONGLONG* endTime) override;

 protected:
  UsbPacket2() = default;
  ~UsbPacket2() override = default;

 private:
  HRESULT Ensure() { return loaded_ ? S_OK : Load(); }
  HRESULT Load();
  void Classify(const BYTE* bytes, ULONG n);
  ULONG TimeAtoms() const {
    return ((flags_ & kPacketHasStartTime) ? 1 : 0) + ((flags_ & kPacketHasEndTime) ? 1 : 0);
  }

  ULONG flags_ = 0;
  ComPtr<IUsbAtomList> atomList_;
  ULONG packetIndex_ = 0;
  ULONG firstAtom_ = 0;
  bool loaded_ = false;
  ComPtr<IUsbAtom> atom_;                // made when first asked for, unless the packet was made from it
  std::shared_ptr<const BYTE[]> buffer_;  // the atom block's bytes, read without an atom object
  const BYTE* bytes_ = nullptr;           // the packet atom's payload, valid while atom_ or buffer_ is held
  ULONG n_ = 0;
  ULONGLONG startTime_ = 0;
  ULONGLONG endTime_ = 0;
};

bool CreateUsbPacket(IUsbPacket2** out);

class PacketTimeBar : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbPacketTimeBar {
 public:
  static constexpr bool kUseBlockPool = true;
  void* FindInterface(REFIID iid) {
    return InterfaceMap<PacketTimeBar, IUsbPacketTimeBar, IUnknown>::Find(this, iid);
  }

  HRESULT Set(BYTE flags, ULONGLONG first, ULONGLONG second) override;
  HRESULT Get(BYTE* flags, ULONGLONG* first, ULONGLONG* second) override;
  HRESULT AddItem(IUnknown* item) override;
  HRESULT GetItem(ULONG index, IUnknown** out) override;

 protected:
  PacketTimeBar() = default;
  ~PacketTimeBar() = default;

 private:
  BYTE flags_ = 0;
  ULONGLONG first_ = 0;
  ULONGLONG second_ = 0;
  std::vector<ComPtr<IUnknown>> items_;
};

bool CreatePacketTimeBar(IUsbPacketTimeBar** out);

}  // namespace UsbDB
