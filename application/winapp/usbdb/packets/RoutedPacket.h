// The packet the database's job offers to its lists while it routes one packet atom. It answers
// everything that comes from the packet's bytes itself (class, PID, fields, CRC checks), with the
// same answers as a packet object made from the same atom, and classifies the bytes once. The
// packet object behind it is made ready from the atom only when a caller needs the object
// itself (a reference, an interface, the atom or the times): most packets never need it, and
// the lists take what they need while the packet is offered and keep no reference to it.
// The CRC16 of a data packet runs eight bytes at a time through tables (the same residual check
// as the object's byte-wise one; a 512-byte payload is otherwise the largest cost of bulk traffic).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "application/winapp/usbdb/packets/UsbCrc.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"

namespace UsbDB {

// Tables of the reflected CRC16 (0xA001) for eight bytes at a time: t[k][b] steps byte b and
// then k zero bytes into a zero register.
using Crc16Tables8 = std::array<std::array<std::uint16_t, 256>, 8>;
constexpr Crc16Tables8 MakeCrc16Tables8() {
  Crc16Tables8 t{};
  t[0] = kCrc16Table;
  for (int k = 1; k < 8; ++k)
    for (unsigned b = 0; b < 256; ++b)
      t[k][b] = static_cast<std::uint16_t>((t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF]);
  return t;
}
inline constexpr Crc16Tables8 kCrc16Tables8 = MakeCrc16Tables8();

class RoutedPacket final : public IUsbPacket2 {
 public:
  // `payload` is the atom's payload; `atom` and the bytes stay valid until the next Set.
  void Set(IUsbPacket2* inner, ULONG packetIndex, ULONG atomIndex, IUsbAtom* atom, const BYTE* payload, ULONG length) {
    inner_ = inner;
    atom_ = atom;
    packetIndex_ = packetIndex;
    atomIndex_ = atomIndex;
    bytes_ = payload;
    n_ = length;
    class_ = ClassifyPacket(length ? payload[0] : 0, static_cast<std::uint16_t>(length));
    check_ = 2;
    innerReady_ = false;
  }
  BYTE Class() const { return class_; }

  HRESULT QueryInterface(REFIID iid, void** out) override { return Inner()->QueryInterface(iid, out); }
  ULONG AddRef() override { return Inner()->AddRef(); }
  ULONG Release() override { return Inner()->Release(); }
  HRESULT InitFromAtom(ULONG p, ULONG a, IUsbAtom* atom) override {
    innerReady_ = true;
    return inner_->InitFromAtom(p, a, atom);
  }
  HRESULT Init(ULONG p, ULONG a, ULONG f, IUsbAtomList* l) override {
    innerReady_ = true;
    return inner_->Init(p, a, f, l);
  }
  HRESULT GetAtom(ULONG* first, IUsbAtom** atom) override { return Inner()->GetAtom(first, atom); }
  HRESULT GetTimes(ULONG* sa, ULONGLONG* st, ULONG* ea, ULONGLONG* et) override {
    return Inner()->GetTimes(sa, st, ea, et);
  }

  ULONG GetPacketIndex() override { return packetIndex_; }
  HRESULT GetClass(BYTE* cls) override {
    if (!cls) return E_POINTER;
    *cls = class_;
    return S_OK;
  }
  HRESULT GetPid(BYTE* pid) override {
    if (!pid) return E_POINTER;
    if (n_ == 0) return E_FAIL;
    *pid = bytes_[0];
    return S_OK;
  }
  HRESULT GetFrameNumber(WORD* frame) override {
    if (!frame) return E_POINTER;
    if (n_ < 3 || bytes_[0] != 0xA5) return E_FAIL;
    *frame = static_cast<WORD>((bytes_[1] | bytes_[2] << 8) & 0x7FF);
    return S_OK;
  }
  HRESULT GetAddressEndpoint(BYTE* address, BYTE* endpoint) override {
    if (n_ < 3 || (class_ != PKC_TOKEN && class_ != PKC_PING)) return E_FAIL;
    if (address) *address = bytes_[1] & 0x7F;
    if (endpoint) *endpoint = static_cast<BYTE>(((bytes_[2] & 0x07) << 1) | (bytes_[1] >> 7));
    return S_OK;
  }
  HRESULT GetData(const BYTE** data, WORD* count) override {
    if (n_ < 3) return E_FAIL;
    if (data) *data = bytes_ + 1;
    if (count) *count = static_cast<WORD>(n_ - 3);
    return S_OK;
  }
  HRESULT HasError() override {
    return PacketErrorOfClass(class_, n_ ? bytes_[0] : 0, [this] { return CheckCrc(); });
  }
  HRESULT CheckCrc() override {
    if (check_ == 2) check_ = Check();
    return check_ != 0 ? S_FALSE : S_OK;
  }
  HRESULT GetCrc5(WORD* crc) override {
    if (!crc) return E_POINTER;
    if (n_ < 3) return E_FAIL;
    *crc = bytes_[2] >> 3;
    return S_OK;
  }
  HRESULT GetCrc16(WORD* crc) override {
    if (!crc) return E_POINTER;
    if (n_ < 3) return E_FAIL;
    *crc = static_cast<WORD>(bytes_[n_ - 2] << 8 | bytes_[n_ - 1]);
    return S_OK;
  }
  HRESULT GetSplitFields(WORD* hub, BYTE* sc, WORD* port, BYTE* se, BYTE* endpointType, BYTE* crc) override {
    if (n_ < 4) return E_FAIL;
    const BYTE* p = bytes_;
    if (hub) *hub = p[1] & 0x7F;
    if (sc) *sc = p[1] >> 7;
    if (port) *port = p[2] & 0x7F;
    if (se) *se = static_cast<BYTE>((p[2] >> 7) << 1 | (p[3] & 1));
    if (endpointType) *endpointType = (p[3] >> 1) & 3;
    if (crc) *crc = p[3] >> 3;
    return S_OK;
  }

 private:
  // The packet object, made ready from the atom on first need.
  IUsbPacket2* Inner() {
    if (!innerReady_) {
      innerReady_ = true;
      inner_->InitFromAtom(packetIndex_, atomIndex_, atom_);
    }
    return inner_;
  }

  static std::uint16_t Crc5(const BYTE* p, int count) {
    std::uint16_t r = UsbCrc5::kInit;
    for (int i = 0; i < count; ++i) r = static_cast<std::uint16_t>((r >> 8) ^ kCrc5Table[(r ^ p[i]) & 0xFF]);
    return r;
  }

  static std::uint16_t Crc16(const BYTE* p, ULONG n) {
    const auto& t = kCrc16Tables8;
    std::uint16_t r = UsbCrc16::kInit;
    for (; n >= 8; n -= 8, p += 8) {
      std::uint64_t x;
      std::memcpy(&x, p, 8);  // little-endian: byte 0 in the low bits
      x ^= r;
      r = static_cast<std::uint16_t>(t[7][x & 0xFF] ^ t[6][(x >> 8) & 0xFF] ^ t[5][(x >> 16) & 0xFF] ^
                                     t[4][(x >> 24) & 0xFF] ^ t[3][(x >> 32) & 0xFF] ^ t[2][(x >> 40) & 0xFF] ^
                                     t[1][(x >> 48) & 0xFF] ^ t[0][x >> 56]);
    }
    for (; n > 0; --n, ++p) r = static_cast<std::uint16_t>((r >> 8) ^ t[0][(r ^ *p) & 0xFF]);
    return r;
  }

  // 0 when the packet's CRC checks, 1 on an error or when it has no CRC.
  BYTE Check() const {
    switch (class_) {
      case PKC_TOKEN:
      case PKC_SOF:
      case PKC_PING:
        return Crc5(bytes_ + 1, 2) != UsbCrc5::kResidual;
      case PKC_SPECIAL:
        return bytes_[0] == 0x78 ? Crc5(bytes_ + 1, 3) != UsbCrc5::kResidual : 1;
      case PKC_DATA:
        return Crc16(bytes_ + 1, n_ - 1) != UsbCrc16::kResidual;
      default:
        return 1;
    }
  }

  IUsbPacket2* inner_ = nullptr;
  IUsbAtom* atom_ = nullptr;
  ULONG packetIndex_ = 0;
  ULONG atomIndex_ = 0;
  const BYTE* bytes_ = nullptr;
  ULONG n_ = 0;
  BYTE class_ = PKC_NONE;
  BYTE check_ = 2;
  bool innerReady_ = false;
};

}  // namespace UsbDB
