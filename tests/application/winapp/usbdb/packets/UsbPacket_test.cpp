/*
 * Checks how USB packets are classified and read, from raw bytes up to packets stored in a list.
 * One table of wire bytes and expected answers drives both the packet object and RoutedPacket,
 * which must answer like the object without readying the one behind it. The list test first puts
 * capture bytes into an atom list, then creates packets and events from its atoms, adds them to
 * the packet list and reads them back by index.
 */
#include "application/winapp/usbdb/packets/UsbPacket.h"

#include <gtest/gtest.h>

#include <functional>

#include "application/winapp/usbdb/packets/RoutedPacket.h"
#include "application/winapp/usbdb/packets/UsbAtomList.h"
#include "application/winapp/usbdb/packets/UsbCrc.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/packets/UsbPacketList.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/usbdb/ListTestSupport.h"

using namespace UsbDB;
using namespace usbdbtest;

namespace {

// HasError reads the other way round from its name: S_OK means the packet has no error, S_FALSE
// that it has one. ACK therefore pairs checkCrc S_FALSE, having no CRC, with hasError S_OK.
struct PacketCase {
  const char* what;
  Bytes wire;
  BYTE cls;
  HRESULT checkCrc;  // S_OK good, S_FALSE error or no CRC
  HRESULT hasError;
  // While address is -1 the getter must return E_FAIL, so the default is itself an expectation.
  // The endpoint is compared only together with an address.
  int address = -1, endpoint = -1;  // when the packet has them
  int frame = -1;
  // Unlike address and frame, -1 only skips the comparison here; it does not claim that reading
  // the CRC5 fails.
  int crc5 = -1;
};

Bytes Vec(const std::vector<std::uint8_t>& v) { return Bytes(v.begin(), v.end()); }

// Token fields are packed low byte first. For IN 69 81 0A the two bytes make 0x0A81: the low seven
// bits give address 1, the next four endpoint 5 and the top five CRC5 1. A known PID with the
// wrong number of bytes is PKC_BAD_LENGTH, while 0x6A, whose nibbles are not complements, and the
// reserved 0xF0 are PKC_UNKNOWN_PID.
std::vector<PacketCase> PacketCases() {
  const Bytes data3 = {1, 2, 3};
  return {
      {"SETUP addr 0 ep 0", {0x2D, 0x00, 0x10}, PKC_TOKEN, S_OK, S_OK, 0, 0, -1, 2},
      {"SOF 0x7FF good", {0xA5, 0xFF, 0x47}, PKC_SOF, S_OK, S_OK, -1, -1, 0x7FF, 8},
      {"SOF 0x7FF bad CRC", {0xA5, 0xFF, 0x3F}, PKC_SOF, S_FALSE, S_FALSE, -1, -1, 0x7FF, 7},
      {"IN addr 1 ep 5", {0x69, 0x81, 0x0A}, PKC_TOKEN, S_OK, S_OK, 1, 5, -1, 1},
      {"IN bad CRC", Vec(capturegen::TokenWire(0x69, 100, 9, true)), PKC_TOKEN, S_FALSE, S_FALSE, 100, 9},
      {"OUT good", Vec(capturegen::TokenWire(0xE1, 127, 15)), PKC_TOKEN, S_OK, S_OK, 127, 15},
      {"PING good", Vec(capturegen::TokenWire(0xB4, 3, 2)), PKC_PING, S_OK, S_OK, 3, 2},
      {"DATA0 no data", {0xC3, 0x00, 0x00}, PKC_DATA, S_OK, S_OK},
      {"DATA1 three bytes", Vec(capturegen::DataWire(0x4B, data3)), PKC_DATA, S_OK, S_OK},
      {"DATA1 bad CRC16", Vec(capturegen::DataWire(0x4B, data3, true)), PKC_DATA, S_FALSE, S_FALSE},
      {"MDATA", Vec(capturegen::DataWire(0x0F, data3)), PKC_DATA, S_OK, S_OK},
      {"DATA0 two bytes", {0xC3, 0x00}, PKC_BAD_LENGTH, S_FALSE, S_FALSE},
      {"ACK", {0xD2}, PKC_HANDSHAKE, S_FALSE, S_OK},
      {"NAK", {0x5A}, PKC_HANDSHAKE, S_FALSE, S_OK},
      {"STALL", {0x1E}, PKC_HANDSHAKE, S_FALSE, S_OK},
      {"NYET", {0x96}, PKC_NYET, S_FALSE, S_OK},
      {"ACK with a byte more", {0xD2, 0x00}, PKC_BAD_LENGTH, S_FALSE, S_FALSE},
      {"PRE/ERR", {0x3C}, PKC_SPECIAL, S_FALSE, S_OK},
      {"SPLIT good", Vec(capturegen::SplitWire(5, true, 3, false, true, 2)), PKC_SPECIAL, S_OK, S_OK},
      {"SPLIT bad CRC", Vec(capturegen::SplitWire(5, true, 3, false, true, 2, true)), PKC_SPECIAL, S_FALSE, S_FALSE},
      {"1-byte SPLIT", {0x78}, PKC_BAD_LENGTH, S_FALSE, S_FALSE},
      {"token of 4 bytes", {0x69, 0x81, 0x0A, 0x00}, PKC_BAD_LENGTH, S_FALSE, S_FALSE},
      {"wrong check nibble", {0x6A, 0x81, 0x0A}, PKC_UNKNOWN_PID, S_FALSE, S_FALSE},
      {"reserved 0xF0", {0xF0}, PKC_UNKNOWN_PID, S_FALSE, S_FALSE},
      {"empty", {}, PKC_EMPTY, S_FALSE, S_FALSE},
  };
}

TEST(UsbPacket, ClassificationFieldsAndCrcTable) {
  for (const PacketCase& c : PacketCases()) {
    SCOPED_TRACE(c.what);
    ComPtr<IUsbPacket2> p = MakePacket(c.wire, 7, 3);
    BYTE cls = 0xEE;
    ASSERT_EQ(p->GetClass(&cls), S_OK);
    EXPECT_EQ(cls, c.cls);
    EXPECT_EQ(p->GetPacketIndex(), 7u);
    EXPECT_EQ(p->HasError(), c.hasError);
    EXPECT_EQ(p->CheckCrc(), c.checkCrc);
    EXPECT_EQ(p->CheckCrc(), c.checkCrc);  // checked once, answered again
    BYTE pid = 0;
    // An empty packet has no first byte to report. Otherwise the whole byte comes back, check
    // nibble included, even for an unknown PID such as 0x6A.
    EXPECT_EQ(p->GetPid(&pid), c.wire.empty() ? E_FAIL : S_OK);
    if (!c.wire.empty()) {
      EXPECT_EQ(pid, c.wire[0]);
    }
    BYTE address = 0, endpoint = 0;
    if (c.address >= 0) {
      ASSERT_EQ(p->GetAddressEndpoint(&address, &endpoint), S_OK);
      EXPECT_EQ(address, c.address);
      EXPECT_EQ(endpoint, c.endpoint);
    } else {
      EXPECT_EQ(p->GetAddressEndpoint(&address, &endpoint), E_FAIL);
    }
    WORD frame = 0;
    if (c.frame >= 0) {
      ASSERT_EQ(p->GetFrameNumber(&frame), S_OK);
      EXPECT_EQ(frame, c.frame);
    } else {
      EXPECT_EQ(p->GetFrameNumber(&frame), E_FAIL);
    }
    WORD crc5 = 0;
    if (c.crc5 >= 0) {
      ASSERT_EQ(p->GetCrc5(&crc5), S_OK);
      EXPECT_EQ(crc5, c.crc5);
    }
    // Data and CRC16 readers refuse packets too short to hold them.
    const BYTE* data = nullptr;
    WORD count = 0, crc16 = 0;
    if (c.wire.size() >= 3) {
      // These readers go by length and not by class: the PID and two CRC bytes are taken off, so
      // the three-byte IN token has zero data bytes and the four-byte one has one.
      ASSERT_EQ(p->GetData(&data, &count), S_OK);
      EXPECT_EQ(count, c.wire.size() - 3);
      // Compares addresses, not contents: the data pointer must lead into the atom's own payload,
      // one byte past the PID, so it depends on that payload staying alive.
      EXPECT_EQ(data, [&] {
        const BYTE* payload = nullptr;
        ComPtr<IUsbAtom> atom;
        p->GetAtom(nullptr, &atom);
        atom->GetPayload(&payload, nullptr);
        return payload + 1;
      }());
      ASSERT_EQ(p->GetCrc16(&crc16), S_OK);
      // The CRC16 comes back with the first wire byte high, the reverse of how token fields are
      // put together: A5 FF 47 gives 0xFF47.
      EXPECT_EQ(crc16, c.wire[c.wire.size() - 2] << 8 | c.wire.back());
    } else {
      EXPECT_EQ(p->GetData(&data, &count), E_FAIL);
      EXPECT_EQ(p->GetCrc16(&crc16), E_FAIL);
      EXPECT_EQ(p->GetCrc5(&crc5), E_FAIL);
    }
  }
}

// The job's packet answers from the bytes what a packet object made from the same atom answers:
// the table above, data packets of every length around the eight-byte CRC steps (good and with
// one bit flipped anywhere), and SPLIT fields.
TEST(RoutedPacket, AnswersAsThePacketObjectDoes) {
  std::vector<Bytes> wires;
  for (const PacketCase& c : PacketCases()) wires.push_back(c.wire);
  for (std::size_t n = 0; n <= 40; ++n) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<BYTE>(i * 37 + n);
    const Bytes good = Vec(capturegen::DataWire(0xC3, data));
    wires.push_back(good);
    // Starts past the PID, so the packet stays DATA0 and only data or CRC bits change. The bit
    // moves with the position: byte 1 flips bit 1, byte 4 bit 4, byte 10 bit 2.
    for (std::size_t at = 1; at < good.size(); at += 3) {
      Bytes bad = good;
      bad[at] ^= static_cast<BYTE>(1u << (at % 8));
      wires.push_back(bad);
    }
  }
  wires.push_back(Vec(capturegen::DataWire(0x4B, Bytes(512, 0xA5))));
  wires.push_back(Vec(capturegen::SplitWire(0x55, true, 0x2A, true, false, 3)));
  // Eleven zero bits need the check value 2, as the SETUP row shows, so frame 0 with check bits 0
  // is a SOF with a bad CRC.
  wires.push_back({0xA5, 0x00, 0x00});
  for (const Bytes& wire : wires) {
    SCOPED_TRACE(testing::PrintToString(std::vector<int>(wire.begin(), wire.end())));
    ComPtr<IUsbPacket2> want = MakePacket(wire, 7, 3);
    ComPtr<IUsbAtom> atom = MakeAtom(true, wire);
    const BYTE* payload = nullptr;
    ULONG length = 0;
    ASSERT_EQ(atom->GetPayload(&payload, &length), S_OK);
    ComPtr<IUsbPacket2> inner;
    ASSERT_TRUE(CreateUsbPacket(&inner));
    RoutedPacket got;
    // Set receives plain pointers to the object, the atom and its payload. Both inner and atom are
    // declared before got, so they are destroyed after it.
    got.Set(inner.Get(), 7, 3, atom.Get(), payload, length);

    BYTE a = 0, b = 0;
    EXPECT_EQ(got.GetClass(&a), want->GetClass(&b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(got.Class(), b);
    EXPECT_EQ(got.GetPacketIndex(), 7u);
    EXPECT_EQ(got.CheckCrc(), want->CheckCrc());
    EXPECT_EQ(got.HasError(), want->HasError());
    EXPECT_EQ(got.CheckCrc(), want->CheckCrc());
    // Both sides start from the same value because the getters fail for many wires; a side that
    // stores something while failing would then show up as a difference.
    a = b = 0;
    EXPECT_EQ(got.GetPid(&a), want->GetPid(&b));
    EXPECT_EQ(a, b);
    BYTE a2 = 0, b2 = 0;
    a = b = 0;
    EXPECT_EQ(got.GetAddressEndpoint(&a, &a2), want->GetAddressEndpoint(&b, &b2));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a2, b2);
    WORD w1 = 0, w2 = 0;
    EXPECT_EQ(got.GetFrameNumber(&w1), want->GetFrameNumber(&w2));
    EXPECT_EQ(w1, w2);
    w1 = w2 = 0;
    EXPECT_EQ(got.GetCrc5(&w1), want->GetCrc5(&w2));
    EXPECT_EQ(w1, w2);
    w1 = w2 = 0;
    EXPECT_EQ(got.GetCrc16(&w1), want->GetCrc16(&w2));
    EXPECT_EQ(w1, w2);
    const BYTE *d1 = nullptr, *d2 = nullptr;
    w1 = w2 = 0;
    EXPECT_EQ(got.GetData(&d1, &w1), want->GetData(&d2, &w2));
    EXPECT_EQ(w1, w2);
    if (d1 && d2) {
      // The routed packet must point into the atom it was given. The other packet's pointer may
      // differ, so the two are compared by content.
      EXPECT_EQ(d1, payload + 1);
      EXPECT_EQ(Bytes(d1, d1 + w1), Bytes(d2, d2 + w2));
    }
    WORD hub[2] = {}, port[2] = {};
    BYTE sc[2] = {}, se[2] = {}, type[2] = {}, crc[2] = {};
    EXPECT_EQ(got.GetSplitFields(&hub[0], &sc[0], &port[0], &se[0], &type[0], &crc[0]),
              want->GetSplitFields(&hub[1], &sc[1], &port[1], &se[1], &type[1], &crc[1]));
    EXPECT_EQ(hub[0], hub[1]);
    EXPECT_EQ(sc[0], sc[1]);
    EXPECT_EQ(port[0], port[1]);
    EXPECT_EQ(se[0], se[1]);
    EXPECT_EQ(type[0], type[1]);
    EXPECT_EQ(crc[0], crc[1]);
  }
}

// The object behind the job's packet is made ready from the atom only when a caller needs the
// object itself; a reference taken through the job's packet lands on that object.
TEST(RoutedPacket, ReadiesTheObjectOnlyWhenItIsNeeded) {
  const Bytes wire = Vec(capturegen::TokenWire(0x69, 9, 4));
  ComPtr<IUsbAtom> atom = MakeAtom(true, wire);
  const BYTE* payload = nullptr;
  ULONG length = 0;
  ASSERT_EQ(atom->GetPayload(&payload, &length), S_OK);
  using Use = std::function<void(RoutedPacket&)>;
  const std::vector<std::pair<const char*, Use>> uses = {
      {"AddRef", [](RoutedPacket& p) { p.AddRef(); }},
      {"QueryInterface",
       [](RoutedPacket& p) {
         void* out = nullptr;
         EXPECT_EQ(p.QueryInterface(IUsbPacket2::iid, &out), S_OK);
       }},
      {"GetAtom",
       [&](RoutedPacket& p) {
         ComPtr<IUsbAtom> a;
         ULONG first = 0;
         EXPECT_EQ(p.GetAtom(&first, &a), S_OK);
         EXPECT_EQ(a.Get(), atom.Get());
         EXPECT_EQ(first, 3u);
       }},
      {"GetTimes",
       [](RoutedPacket& p) {
         ULONG start = 0, end = 0;
         EXPECT_EQ(p.GetTimes(&start, nullptr, &end, nullptr), S_OK);
         // Set was given no time events, so there is no start atom to report.
         EXPECT_EQ(start, kNoAtomIndex);
       }},
  };
  for (const auto& [what, use] : uses) {
    SCOPED_TRACE(what);
    ComPtr<IUsbPacket2> inner;
    ASSERT_TRUE(CreateUsbPacket(&inner));
    RoutedPacket p;
    p.Set(inner.Get(), 11, 3, atom.Get(), payload, length);
    BYTE cls = 0, address = 0, endpoint = 0;
    p.GetClass(&cls);
    p.GetAddressEndpoint(&address, &endpoint);
    EXPECT_EQ(p.HasError(), S_OK);
    EXPECT_EQ(inner->GetPacketIndex(), 0u);  // not made ready by the answers from the bytes
    use(p);
    // The index given to Set has reached inner, which shows that it is ready; address and endpoint
    // must now come from inner itself.
    EXPECT_EQ(inner->GetPacketIndex(), 11u);
    EXPECT_EQ(inner->GetAddressEndpoint(&address, &endpoint), S_OK);
    EXPECT_EQ(address, 9);
    EXPECT_EQ(endpoint, 4);
    // AddRef and QueryInterface each leave one extra reference on inner, GetAtom and GetTimes
    // none. Releasing only above one leaves the single reference held by the ComPtr in every case.
    if (static_cast<UsbPacket2*>(inner.Get())->RefCount() > 1) inner->Release();
    EXPECT_EQ(static_cast<UsbPacket2*>(inner.Get())->RefCount(), 1);
  }
}

TEST(UsbPacket, SplitFields) {
  ComPtr<IUsbPacket2> p = MakePacket(Vec(capturegen::SplitWire(0x55, true, 0x2A, true, false, 3)));
  WORD hub = 0, port = 0;
  BYTE sc = 0, se = 0, type = 0, crc = 0;
  ASSERT_EQ(p->GetSplitFields(&hub, &sc, &port, &se, &type, &crc), S_OK);
  EXPECT_EQ(hub, 0x55);
  EXPECT_EQ(sc, 1);
  EXPECT_EQ(port, 0x2A);
  EXPECT_EQ(se, 2);  // S set, E clear
  EXPECT_EQ(type, 3);
  ComPtr<IUsbPacket2> ack = MakePacket({0xD2});
  EXPECT_EQ(ack->GetSplitFields(&hub, &sc, &port, &se, &type, &crc), E_FAIL);
}

// The registers take in the bytes after the PID, CRC bytes included, and a good packet ends at a
// fixed residual. The bytes used are those of two table rows: 00 10 from SETUP and 00 00 from
// DATA0 without data.
TEST(UsbPacket, CrcRegistersEndAtTheResiduals) {
  CUSBPacketRoot root;
  root.crcRegister = UsbCrc5::kInit;
  UsbCrc5::Update(root, 0x00);
  UsbCrc5::Update(root, 0x10);
  EXPECT_EQ(root.crcRegister, UsbCrc5::kResidual);
  EXPECT_EQ(root.checkState, 0);
  root.crcRegister = UsbCrc16::kInit;
  UsbCrc16::Update(root, 0x00);
  UsbCrc16::Update(root, 0x00);
  EXPECT_EQ(root.crcRegister, UsbCrc16::kResidual);
  EXPECT_EQ(root.checkState, 0);
  // One byte more moves the register off the residual, so checkState follows each update and is
  // not final.
  UsbCrc16::Update(root, 0x01);
  EXPECT_EQ(root.checkState, 1);
}

TEST(UsbPacket, TimeBarKeepsItsValuesAndItems) {
  ComPtr<IUsbPacketTimeBar> bar;
  ASSERT_TRUE(CreatePacketTimeBar(&bar));
  ASSERT_EQ(bar->Set(3, 100, 200), S_OK);
  BYTE flags = 0;
  ULONGLONG a = 0, b = 0;
  bar->Get(&flags, &a, &b);
  EXPECT_EQ(flags, 3);
  EXPECT_EQ(a, 100u);
  EXPECT_EQ(b, 200u);
  ComPtr<IUsbPacket2> p = MakePacket({0xD2});
  ASSERT_EQ(bar->AddItem(p.Get()), S_OK);
  ComPtr<IUnknown> item;
  EXPECT_EQ(bar->GetItem(0, &item), S_OK);
  EXPECT_EQ(item.Get(), static_cast<IUnknown*>(p.Get()));
  EXPECT_EQ(bar->GetItem(1, &item), S_FALSE);
}

// Packets made by the packet list load their atoms lazily: times from the start-time and
// end-time events before the packet atom.
TEST(UsbPacket, TimesComeFromThePrecedingTimeEvents) {
  ComPtr<IStorage> root = ScratchRoot();
  capturegen::CaptureWriter w;
  w.SetTime(0x0102030405ull);
  w.Handshake(0xD2);           // atoms 0 (start), 1 (end), 2 (packet)
  w.Packet(Bytes{0x5A});       // atom 3, no times
  w.Event(0xD1, Bytes{9, 0, 0, 0, 0});
  w.Packet(Bytes{0x1E});       // atom 5 with only an end time
  ComPtr<IStream> data = StreamOf(Bytes(w.Bytes().begin(), w.Bytes().end()));
  ComPtr<IUsbAtomList> atoms;
  ASSERT_EQ(CreateComponentInstance(CLSID_UsbAtomList, nullptr, 0, IUsbAtomList::iid, atoms.PutVoid()), S_OK);
  ASSERT_EQ(atoms->Open(SubStorage(root.Get(), u"Atom").Get(), nullptr, nullptr), S_OK);
  ASSERT_EQ(atoms->AppendChunk(data.Get()), S_OK);
  ASSERT_EQ(atoms->IndexStep(1000), S_OK);

  ComPtr<IUsbPacketList> list;
  ASSERT_EQ(CreateComponentInstance(CLSID_UsbPacketList, nullptr, 0, IUsbPacketList::iid, list.PutVoid()), S_OK);
  ASSERT_EQ(list->Open(SubStorage(root.Get(), u"Packet").Get(), atoms.Get(), nullptr), S_OK);
  // The job's way: packets and events from their atoms.
  auto atom = [&](ULONG i) {
    ComPtr<IUsbAtom> a;
    // EXPECT is used because gtest's ASSERT macros need a function returning void, and these
    // lambdas return a pointer.
    EXPECT_EQ(atoms->GetAtom(i, &a), S_OK);
    return a;
  };
  auto event = [&](ULONG i) {
    ComPtr<IUsbEvent> e;
    EXPECT_EQ(atom(i)->CreateEvent(i, &e), S_OK);
    return e;
  };
  auto packet = [&](ULONG i, ULONG n) {
    ComPtr<IUsbPacket2> p;
    EXPECT_EQ(atom(i)->CreatePacket(i, n, &p), S_OK);
    return p;
  };
  // The arguments are start event, packet and end event. Atom 0 lies two before packet atom 2 and
  // is kept as its start; in the next call it lies three before atom 3 and is dropped, though
  // AddPacket still returns S_OK.
  ASSERT_EQ(list->AddPacket(event(0).Get(), packet(2, 0).Get(), event(1).Get()), S_OK);
  ASSERT_EQ(list->AddPacket(event(0).Get(), packet(3, 1).Get(), nullptr), S_OK);  // start too far away
  ASSERT_EQ(list->AddPacket(nullptr, packet(5, 2).Get(), event(4).Get()), S_OK);

  struct Want {
    ULONG startAtom, endAtom;
    ULONGLONG start, end;
    BYTE pid;
  };
  // 77 is what start and end are preset to below, so it marks a time that GetTimes must leave
  // untouched. The handshake ends one time unit after its start.
  const Want want[] = {{0, 1, 0x0102030405ull, 0x0102030405ull + 1, 0xD2},
                       {kNoAtomIndex, kNoAtomIndex, 77, 77, 0x5A},
                       {kNoAtomIndex, 4, 77, 9, 0x1E}};
  for (ULONG i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ComPtr<IUsbPacket2> p;
    ASSERT_EQ(list->GetPacket(i, &p), S_OK);
    ULONG startAtom = 0, endAtom = 0;
    ULONGLONG start = 77, end = 77;
    ASSERT_EQ(p->GetTimes(&startAtom, &start, &endAtom, &end), S_OK);
    EXPECT_EQ(startAtom, want[i].startAtom);
    EXPECT_EQ(endAtom, want[i].endAtom);
    EXPECT_EQ(start, want[i].start);
    EXPECT_EQ(end, want[i].end);
    BYTE pid = 0;
    ASSERT_EQ(p->GetPid(&pid), S_OK);
    EXPECT_EQ(pid, want[i].pid);
    // The packet read only its bytes; its atom, asked for afterwards, is the packet atom itself.
    ComPtr<IUsbAtom> own;
    ULONG first = 0;
    ASSERT_EQ(p->GetAtom(&first, &own), S_OK);
    ASSERT_TRUE(own);
    const BYTE* payload = nullptr;
    ULONG length = 0;
    own->GetPayload(&payload, &length);
    ASSERT_EQ(length, 1u);
    EXPECT_EQ(payload[0], want[i].pid);
    // The first atom is the start-time event if the packet has one, else the end-time event, else
    // the packet atom itself. That gives 0, 3 and 4 for the three packets.
    EXPECT_EQ(first, want[i].startAtom != kNoAtomIndex ? want[i].startAtom : i == 1 ? 3u : 4u);
  }
  ComPtr<IUsbPacket2> p;
  // Created before the call below, so that it catches the one message caused by index 3 when only
  // 0 to 2 exist.
  CapturedReports reports;
  EXPECT_EQ(list->GetPacket(3, &p), E_INVALIDARG);
  EXPECT_EQ(reports.texts.size(), 1u);
  list->Close();
  atoms->Close();
}

}  // namespace
