/*
 * Decodes one captured packet from its atom bytes and reports its class, fields, CRC state and
 * times. A packet is set up either from an atom in hand, which is classified at once, or from an
 * index into the atom list, which is read when an accessor first calls Ensure. Either way Classify
 * sets the byte pointer, length and class that the accessors use, and CheckCrc keeps its verdict
 * in checkState until the packet is set up again. A small time bar object, holding two times and a
 * list of items, follows at the end.
 */
#include "application/winapp/usbdb/packets/UsbPacket.h"

#include <new>

#include "application/winapp/usbdb/records/AtomFormat.h"
#include "platform/win/report.h"

namespace UsbDB {

namespace {
constexpr char kSource[] = "UsbPacket.cpp";

// The time value of a start-time or end-time event atom (40-bit little-endian after the code),
// from the bytes present.
ULONGLONG TimeOf(const AtomPayload& atom) {
  const BYTE* p = atom.payload;
  const ULONG n = atom.length;
  ULONGLONG t = 0;
  if (n == 0 || (p[0] != kEventStartTime && p[0] != kEventEndTime)) return 0;
  // The byte after the code is the lowest: D0 10 00 00 00 01 gives 0x0100000010. Bytes past the
  // fifth are ignored, and missing ones count as zero.
  for (ULONG i = 1; i < n && i <= 5; ++i) t |= ULONGLONG(p[i]) << (8 * (i - 1));
  return t;
}
}  // namespace

// ---- UsbPacket2 -------------------------------------------------------------------------

void UsbPacket2::Classify(const BYTE* p, ULONG n) {
  // Only the pointer is kept, so the caller must have stored the atom or buffer that owns the
  // bytes.
  bytes_ = p;
  n_ = n;
  packetClass = ClassifyPacket(n_ ? p[0] : 0, static_cast<std::uint16_t>(n_));
  // New bytes make an earlier CRC verdict void; 2 makes CheckCrc compute it again.
  checkState = 2;
  loaded_ = true;
}

HRESULT UsbPacket2::InitFromAtom(ULONG packetIndex, ULONG atomIndex, IUsbAtom* atom) {
  if (!atom) return E_POINTER;
  packetIndex_ = packetIndex;
  firstAtom_ = atomIndex;
  // A packet made from a bare atom has no time events, so GetTimes reports none.
  flags_ = 0;
  atomList_.Reset();
  buffer_.reset();
  atom_ = atom;
  const BYTE* p = nullptr;
  ULONG n = 0;
  atom_->GetPayload(&p, &n);
  Classify(p, n);
  return S_OK;
}

HRESULT UsbPacket2::Init(ULONG packetIndex, ULONG firstAtomIndex, ULONG flags, IUsbAtomList* atomList) {
  packetIndex_ = packetIndex;
  firstAtom_ = firstAtomIndex;
  // Only the two time-atom bits are kept, since TimeAtoms derives the packet atom's position from
  // them.
  flags_ = flags & 3;
  atomList_ = atomList;
  atom_.Reset();
  buffer_.reset();
  bytes_ = nullptr;
  n_ = 0;
  // Nothing is read yet; this sends the next accessor through Load. A failed Load leaves it false,
  // so a later call tries again.
  loaded_ = false;
  packetClass = PKC_NONE;
  checkState = 2;
  return S_OK;
}

HRESULT UsbPacket2::Load() {
  if (loaded_) return S_OK;
  if (!atomList_) return E_FAIL;
  // The time atoms and the packet's own atom lie one after another: one read of the list, of
  // their bytes only (the atom object is made when asked for).
  const ULONG times = TimeAtoms();
  AtomPayload atoms[3];
  // On input n is the number of atoms wanted, on return the number delivered. With both flags and
  // a first atom of 10, atoms 10 and 11 are the times and 12 is the packet.
  ULONG n = times + 1;
  const HRESULT hr = atomList_->GetPayloads(firstAtom_, &n, atoms);
  if (FAILED(hr)) return hr;
  if (n != times + 1) {
    // The list ends inside the packet.
    ReportInternalError(kSource, __LINE__);
    return E_INVALIDARG;
  }
  // The index moves only past times that exist: with just an end time, that is atoms[0] and the
  // packet is atoms[1].
  ULONG i = 0;
  if (flags_ & kPacketHasStartTime) startTime_ = TimeOf(atoms[i++]);
  if (flags_ & kPacketHasEndTime) endTime_ = TimeOf(atoms[i++]);
  // The local array goes away on return, so the packet takes over the buffer that keeps the
  // payload pointer valid.
  buffer_ = std::move(atoms[i].buffer);
  Classify(atoms[i].payload, atoms[i].length);
  return S_OK;
}

HRESULT UsbPacket2::GetAtom(ULONG* firstAtomIndex, IUsbAtom** atom) {
  if (atom) {
    *atom = nullptr;
    HRESULT hr = Ensure();
    if (FAILED(hr)) return hr;
    if (!atom_) {
      if (!atomList_) return E_FAIL;
      // The packet's own atom follows its time atoms, while firstAtomIndex reports the first of
      // the group: with both times and a first atom of 10, the atom is 12 and the index 10.
      hr = atomList_->GetAtom(firstAtom_ + TimeAtoms(), &atom_);
      if (FAILED(hr)) return hr;
    }
    atom_.CopyTo(atom);
  }
  if (firstAtomIndex) *firstAtomIndex = firstAtom_;
  return S_OK;
}

HRESULT UsbPacket2::GetClass(BYTE* cls) {
  if (!cls) return E_POINTER;
  const HRESULT hr = Ensure();
  if (FAILED(hr)) return hr;
  *cls = packetClass;
  return S_OK;
}

HRESULT UsbPacket2::GetPid(BYTE* pid) {
  if (!pid) return E_POINTER;
  const HRESULT hr = Ensure();
  if (FAILED(hr)) return hr;
  if (n_ == 0) return E_FAIL;
  *pid = bytes_[0];
  return S_OK;
}

HRESULT UsbPacket2::GetFrameNumber(WORD* frame) {
  if (!frame) return E_POINTER;
  const HRESULT hr = Ensure();
  if (FAILED(hr)) return hr;
  // Bytes A5 34 0A give 0x0A34 & 0x7FF = 0x234; the top five bits dropped are the CRC5.
  if (n_ < 3 || bytes_[0] != 0xA5) return E_FAIL;
  *frame = static_cast<WORD>((bytes_[1] | bytes_[2] << 8) & 0x7FF);
  return S_OK;
}

HRESULT UsbPacket2::GetAddressEndpoint(BYTE* address, BYTE* endpoint) {
  const HRESULT hr = Ensure();
  if (FAILED(hr)) return hr;
  if (n_ < 3 || (packetClass != PKC_TOKEN && packetClass != PKC_PING)) return E_FAIL;
  if (address) *address = bytes_[1] & 0x7F;
  // The endpoint straddles two bytes: with bytes 0x85 and 0x02 after the PID, the address is 5 and
  // the endpoint is 2 << 1 | 1 = 5.
  if (endpoint) *endpoint = static_cast<BYTE>(((bytes_[2] & 0x07) << 1) | (bytes_[1] >> 7));
  return S_OK;
}

HRESULT UsbPacket2::GetData(const BYTE** data, WORD* count) {
  const HRESULT hr = Ensure();
  if (FAILED(hr)) return hr;
  // Only the length is tested, so callers check the class themselves. The pointer handed out leads
  // into the packet's own bytes and must not outlive them.
  if (n_ < 3) return E_FAIL;  // no room for a PID and a CRC16
  if (data) *data = bytes_ + 1;
  if (count) *count = static_cast<WORD>(n_ - 3);
  return S_OK;
}

// S_FALSE means no good CRC, which includes packets that carry none, such as handshakes; HasError
// tells those from damaged ones.
HRESULT UsbPacket2::CheckCrc() {
  const HRESULT hr = Ensure();
  if (FAILED(hr)) return hr;
  if (checkState == 2) {
    switch (packetClass) {
      case PKC_TOKEN:
      case PKC_SOF:
      case PKC_PING:
        // ClassifyPacket gave these classes only to packets of exactly three bytes, so both reads
        // are in range. Each Update rewrites checkState, and the one after the last byte is the
        // verdict.
        crcRegister = UsbCrc5::kInit;
        UsbCrc5::Update(*this, bytes_[1]);
        UsbCrc5::Update(*this, bytes_[2]);
        break;
      case PKC_SPECIAL:
        if (bytes_[0] == 0x78) {
          crcRegister = UsbCrc5::kInit;
          for (int i = 1; i <= 3; ++i) UsbCrc5::Update(*this, bytes_[i]);
        } else {
          checkState = 1;
        }
        break;
      case PKC_DATA: {
        // The register runs in a local; the state is set once at the end.
        std::uint16_t r = UsbCrc16::kInit;
        // The PID is left out and the CRC bytes are run through too. An empty data packet with CRC
        // bytes 00 00 goes from 0xFFFF to 0x40BF to 0xB001, the residual, and passes.
        for (ULONG i = 1; i < n_; ++i) r = static_cast<std::uint16_t>((r >> 8) ^ kCrc16Table[(r ^ bytes_[i]) & 0xFF]);
        crcRegister = r;
        checkState = r != UsbCrc16::kResidual ? 1 : 0;
        break;
      }
      default:
        checkState = 1;
    }
  }
  return checkState != 0 ? S_FALSE : S_OK;
}

HRESULT UsbPacket2::HasError() {
  const HRESULT hr = Ensure();
  if (FAILED(hr)) return hr;
  if (packetClass == PKC_SPECIAL && n_ == 0) return S_FALSE;
  // Empty, wrong-length and unknown packets are errors without any CRC. Both S_OK and S_FALSE are
  // success codes, so callers must compare the value.
  return PacketErrorOfClass(packetClass, n_ ? bytes_[0] : 0, [this] { return CheckCrc(); });
}

HRESULT UsbPacket2::GetCrc5(WORD* crc) {
  if (!crc) return E_POINTER;
  const HRESULT hr = Ensure();
  if (FAILED(hr)) return hr;
  if (n_ < 3) return E_FAIL;
  *crc = bytes_[2] >> 3;
  return S_OK;
}

HRESULT UsbPacket2::GetCrc16(WORD* crc) {
  if (!crc) return E_POINTER;
  const HRESULT hr = Ensure();
  if (FAILED(hr)) return hr;
  if (n_ < 3) return E_FAIL;
  *crc = static_cast<WORD>(bytes_[n_ - 2] << 8 | bytes_[n_ - 1]);
  return S_OK;
}

HRESULT UsbPacket2::GetSplitFields(WORD* hub, BYTE* sc, WORD* port, BYTE* se, BYTE* endpointType, BYTE* crc) {
  const HRESULT hr = Ensure();
  if (FAILED(hr)) return hr;
  if (n_ < 4) return E_FAIL;
  const BYTE* p = bytes_;
  if (hub) *hub = p[1] & 0x7F;
  if (sc) *sc = p[1] >> 7;
  if (port) *port = p[2] & 0x7F;
  // S and E lie in different bytes: p[2] = 0x81 and p[3] = 0x0D give port 1, se 3, endpoint type 2
  // and CRC 1.
  if (se) *se = static_cast<BYTE>((p[2] >> 7) << 1 | (p[3] & 1));
  if (endpointType) *endpointType = (p[3] >> 1) & 3;
  if (crc) *crc = p[3] >> 3;
  return S_OK;
}

// For an absent time the index becomes kNoAtomIndex and the time variable is left untouched, so
// callers look at the index first.
HRESULT UsbPacket2::GetTimes(ULONG* startAtom, ULONGLONG* startTime, ULONG* endAtom, ULONGLONG* endTime) {
  const HRESULT hr = Ensure();
  if (FAILED(hr)) return hr;
  if (flags_ & kPacketHasStartTime) {
    if (startAtom) *startAtom = firstAtom_;
    if (startTime) *startTime = startTime_;
  } else if (startAtom) {
    *startAtom = kNoAtomIndex;
  }
  if (flags_ & kPacketHasEndTime) {
    // The end event comes second only if there is a start event: from a first atom of 10 it is 11,
    // otherwise 10 itself.
    if (endAtom) *endAtom = firstAtom_ + (flags_ & 1);
    if (endTime) *endTime = endTime_;
  } else if (endAtom) {
    *endAtom = kNoAtomIndex;
  }
  return S_OK;
}

bool CreateUsbPacket(IUsbPacket2** out) { return RCObject2<UsbPacket2>::Create(out); }

// ---- PacketTimeBar ----------------------------------------------------------------------

HRESULT PacketTimeBar::Set(BYTE flags, ULONGLONG first, ULONGLONG second) {
  flags_ = flags;
  first_ = first;
  second_ = second;
  return S_OK;
}

HRESULT PacketTimeBar::Get(BYTE* flags, ULONGLONG* first, ULONGLONG* second) {
  if (flags) *flags = flags_;
  if (first) *first = first_;
  if (second) *second = second_;
  return S_OK;
}

HRESULT PacketTimeBar::AddItem(IUnknown* item) {
  // Running out of memory becomes an HRESULT here, so this exception does not cross the interface.
  try {
    items_.emplace_back(item);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT PacketTimeBar::GetItem(ULONG index, IUnknown** out) {
  if (!out) return E_POINTER;
  // Past the end the result is S_FALSE, a success code, and *out is not written; a caller can
  // count up from 0 until it appears.
  if (index >= items_.size()) return S_FALSE;
  return items_[index].CopyTo(out);
}

bool CreatePacketTimeBar(IUsbPacketTimeBar** out) { return RCObject2<PacketTimeBar>::Create(out); }

}  // namespace UsbDB
