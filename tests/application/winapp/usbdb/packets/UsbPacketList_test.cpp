/*
 * Tests how a packet list packs its packets into block records and finds them again. Each packet
 * is kept as flags plus the index of its first atom; the tests add such entries directly or
 * through AddPacket, close or flush the list, and then check the stored bytes or read the packets
 * back. Reopening needs a snapshot taken from the earlier list, and the earlier list is closed
 * before the next one opens the same storage.
 */
#include "application/winapp/usbdb/packets/UsbPacketList.h"

#include <gtest/gtest.h>

#include <random>

#include "application/winapp/usbdb/packets/UsbAtomList.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/usbdb/ListTestSupport.h"

using namespace UsbDB;
using namespace usbdbtest;

namespace {

struct PacketListFixture : ::testing::Test {
  RecordingSink sink;
  ComPtr<IStorage> root = ScratchRoot();
  ComPtr<IStorage> storage = SubStorage(root.Get(), u"Packet");

  ComPtr<IUsbPacketList> NewList(IUsbAtomList* atoms = nullptr, IUsbDBSnapshot* snapshot = nullptr) {
    ComPtr<IUsbPacketList> l;
    EXPECT_EQ(CreateComponentInstance(CLSID_UsbPacketList, nullptr, 0, IUsbPacketList::iid, l.PutVoid()), S_OK);
    EXPECT_EQ(l->Open(storage.Get(), atoms, snapshot), S_OK);
    l->SetEventSink(&sink, TRUE);
    return l;
  }
  // Gives access to AddPacketEntry on the implementation class, which takes bare numbers, so a
  // test can lay out packets without atoms, events or packet objects.
  static UsbPacketList* Impl(IUsbPacketList* l) { return dynamic_cast<UsbPacketList*>(l); }

  // The stored block records after the list is closed: (header, body) per block.
  std::vector<std::pair<Bytes, Bytes>> StoredBlocks() {
    ComPtr<IStream> index, data;
    EXPECT_EQ(CreateOrOpenStream(storage.Get(), u"Index", &index, false), S_OK);
    EXPECT_EQ(CreateOrOpenStream(storage.Get(), u"Stream", &data, false), S_OK);
    const Bytes ix = ReadWhole(index.Get()), body = ReadWhole(data.Get());
    std::vector<std::pair<Bytes, Bytes>> out;
    // Entries of offset, size, digest and a 4-byte header.
    for (std::size_t e = 0; e + 24 <= ix.size(); e += 24) {
      const std::uint64_t offset = GetLE64(&ix[e]);
      const ULONG size = GetLE32(&ix[e + 8]);
      out.push_back({Bytes(ix.begin() + e + 20, ix.begin() + e + 24),
                     Bytes(body.begin() + offset, body.begin() + offset + size)});
    }
    return out;
  }
};

Bytes Words(std::initializer_list<std::uint32_t> words) {
  Bytes b;
  for (std::uint32_t w : words) {
    BYTE x[4];
    PutLE32(x, w);
    b.insert(b.end(), x, x + 4);
  }
  return b;
}

// A packet covers one atom plus one for each flag set, so flags 3 means three atoms. A run word
// has the flags in its top two bits and the number of adjacent packets below; a gap word between
// two runs counts the atoms skipped. With flags 3 at atoms 0 and 8, the first packet ends before
// atom 3, so the gap is 5. A change of flags also ends a run, even with a gap of 0. The block
// header is the first atom of the first packet, 7 in the last case.
TEST_F(PacketListFixture, RunAndGapWordsOfTheBlockRecord) {
  struct Case {
    const char* what;
    std::vector<std::pair<ULONG, ULONG>> packets;  // flags, first atom index
    std::uint32_t header;
    Bytes body;
  };
  const std::vector<Case> cases = {
      {"three timed packets back to back", {{3, 0}, {3, 3}, {3, 6}}, 0, Words({0xC0000003})},
      {"timed packets at atoms 2 and 10", {{3, 0}, {3, 8}}, 0, Words({0xC0000001, 5, 0xC0000001})},
      {"flags change with no atoms between", {{3, 0}, {0, 3}}, 0, Words({0xC0000001, 0, 0x00000001})},
      {"bare packets after a bus event", {{0, 7}, {0, 8}, {2, 10}}, 7, Words({0x00000002, 1, 0x80000001})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the old reference before the same name is requested again, because compound storage
    // does not support having one child open twice from the same parent.
    storage.Reset();
    storage = SubStorage(root.Get(), u"Packet");
    ComPtr<IUsbPacketList> list = NewList();
    for (auto [flags, first] : c.packets) ASSERT_EQ(Impl(list.Get())->AddPacketEntry(flags, first), S_OK);
    ASSERT_EQ(list->Close(), S_OK);
    const auto blocks = StoredBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(GetLE32(blocks[0].first.data()), c.header);
    EXPECT_EQ(blocks[0].second, c.body);

    // And back: reopened (the block loads from its record), every packet has its atoms.
    ComPtr<IUsbPacketList> again;
    ASSERT_EQ(CreateComponentInstance(CLSID_UsbPacketList, nullptr, 0, IUsbPacketList::iid, again.PutVoid()), S_OK);
    ComPtr<IUsbDBSnapshot> snap;
    {
      // The list above was closed without a snapshot, so the same entries are added to a second
      // list to get one. It is closed before the storage is opened again below, while snap
      // outlives this scope.
      ComPtr<IUsbPacketList> tmp = NewList();
      for (auto [flags, first] : c.packets) Impl(tmp.Get())->AddPacketEntry(flags, first);
      ASSERT_EQ(tmp->Flush(), S_OK);
      ASSERT_EQ(tmp->CreateSnapshot(&snap), S_OK);
      tmp->Close();
    }
    HRESULT hr = E_FAIL;
    ComPtr<IUsbDBSnapshot> loaded = LoadSnapshot(CLSID_UsbPacketListSnapshot, Saved(snap.Get()), &hr);
    ASSERT_EQ(hr, S_OK);
    // No atom list is passed: the first atom index of a packet comes from the block record alone.
    ASSERT_EQ(again->Open(storage.Get(), nullptr, loaded.Get()), S_OK);
    ULONG count = 0;
    again->GetCount(&count);
    ASSERT_EQ(count, c.packets.size());
    for (ULONG i = 0; i < count; ++i) {
      ComPtr<IUsbPacket2> p;
      ASSERT_EQ(again->GetPacket(i, &p), S_OK);
      ULONG first = 0;
      p->GetAtom(&first, nullptr);
      EXPECT_EQ(first, c.packets[i].second);
    }
    again->Close();
  }
}

TEST_F(PacketListFixture, PacketIndex8192IsTheFirstOfTheSecondBlock) {
  ComPtr<IUsbPacketList> list = NewList();
  // The bound is inclusive, so one packet more than a block holds is added. Bare packets at every
  // second atom leave a gap of one after each, so no two of them share a run.
  for (ULONG i = 0; i <= kPacketsPerBlock; ++i) ASSERT_EQ(Impl(list.Get())->AddPacketEntry(0, 2 * i), S_OK);
  ComPtr<IUsbPacket2> p;
  ASSERT_EQ(list->GetPacket(kPacketsPerBlock, &p), S_OK);
  ULONG first = 0;
  p->GetAtom(&first, nullptr);
  EXPECT_EQ(first, 2 * kPacketsPerBlock);
  // Packets across the block boundary in one call.
  std::vector<IUsbPacket2*> batch(10);
  // n is the number wanted on input and the number delivered on output. Starting four before the
  // boundary, only four packets of the first block and one of the second remain, so 10 becomes 5.
  ULONG n = 10;
  ASSERT_EQ(list->GetPackets(kPacketsPerBlock - 4, &n, batch.data()), S_OK);
  EXPECT_EQ(n, 5u);
  for (ULONG k = 0; k < n; ++k) {
    EXPECT_EQ(batch[k]->GetPacketIndex(), kPacketsPerBlock - 4 + k);
    // The batch holds raw pointers, each with a reference that the caller must release.
    batch[k]->Release();
  }
  list->Close();
  EXPECT_EQ(StoredBlocks().size(), 2u);
}

// A random capture: packets with and without time events, bus events and empty atoms between.
// Added the job's way, kept through flush, snapshot and reopen, every packet reads back.
TEST_F(PacketListFixture, RandomLayoutSurvivesSaveEvictAndReload) {
  capturegen::CaptureWriter w;
  // The fixed seed gives the same capture on each run. Four of the six cases write a packet, so
  // 60000 rounds give about 40000 packets.
  std::mt19937 rng(5);
  for (int i = 0; i < 60000; ++i) {
    const Bytes wire = {0xD2};
    switch (rng() % 6) {
      case 0: w.Packet(wire); break;
      case 1: w.Event(0xD1, Bytes{1, 2, 3, 4, 5}); w.Packet(wire); break;
      case 2: w.Event(0xD0, Bytes{1, 2, 3, 4, 5}); w.Packet(wire); break;
      case 3: w.Event(0xC0, Bytes{1, 0}); break;
      case 4: w.EmptyAtom(true); break;
      default: w.Handshake(0x5A);
    }
  }
  ComPtr<IUsbAtomList> atoms;
  ASSERT_EQ(CreateComponentInstance(CLSID_UsbAtomList, nullptr, 0, IUsbAtomList::iid, atoms.PutVoid()), S_OK);
  ASSERT_EQ(atoms->Open(SubStorage(root.Get(), u"Atom").Get(), nullptr, nullptr), S_OK);
  ComPtr<IStream> chunk = StreamOf(Bytes(w.Bytes().begin(), w.Bytes().end()));
  ASSERT_EQ(atoms->AppendChunk(chunk.Get()), S_OK);
  // S_FALSE means that atoms are still waiting to be indexed, so the step is repeated until it
  // returns something else.
  while (atoms->IndexStep(1000) == S_FALSE) {
  }

  // What each packet must read back: its first atom and flags.
  struct Expect {
    ULONG atom, flags;
  };
  std::vector<Expect> expected;
  ComPtr<IUsbPacketList> list = NewList(atoms.Get());
  const auto& info = w.Atoms();
  const auto& bytes = w.Bytes();
  // The code is the first byte after the atom header. Atoms that are not events give 0, which
  // matches neither time code tested below.
  auto codeOf = [&](std::size_t i) { return info[i].kind == 2 ? bytes[info[i].offset + info[i].headerLength] : 0; };
  for (ULONG i = 0; i < info.size(); ++i) {
    if (info[i].kind != 1) continue;
    ComPtr<IUsbAtom> atom;
    ASSERT_EQ(atoms->GetAtom(i, &atom), S_OK);
    ComPtr<IUsbPacket2> packet;
    ASSERT_EQ(atom->CreatePacket(i, static_cast<ULONG>(expected.size()), &packet), S_OK);
    ComPtr<IUsbEvent> start, end;
    ULONG flags = 0, first = i;
    // Walks back from the packet: an end time (0xD1) directly before it, then a start time (0xD0)
    // before that. Each one found moves first back by one, so an end time at atom 5 and its packet
    // at 6 give first 5 and flags 2. The checks against 1 keep the unsigned index from wrapping at
    // atom 0. Other events, such as 0xC0, stay outside the packet.
    if (i >= 1 && codeOf(i - 1) == 0xD1) {
      ComPtr<IUsbAtom> a;
      atoms->GetAtom(i - 1, &a);
      a->CreateEvent(i - 1, &end);
      flags |= 2;
      --first;
    }
    if (first >= 1 && codeOf(first - 1) == 0xD0) {
      ComPtr<IUsbAtom> a;
      atoms->GetAtom(first - 1, &a);
      a->CreateEvent(first - 1, &start);
      flags |= 1;
      --first;
    }
    // start and end are null where the packet has no such event.
    ASSERT_EQ(list->AddPacket(start.Get(), packet.Get(), end.Get()), S_OK);
    expected.push_back({first, flags});
  }
  // More than three full blocks means that at least four are in use, so the reads below cross
  // several block boundaries.
  ASSERT_GT(expected.size(), 3 * kPacketsPerBlock);
  ASSERT_EQ(list->Flush(), S_OK);
  ComPtr<IUsbDBSnapshot> snap;
  ASSERT_EQ(list->CreateSnapshot(&snap), S_OK);
  const Bytes saved = Saved(snap.Get());
  list->Close();

  HRESULT hr = E_FAIL;
  ComPtr<IUsbDBSnapshot> loaded = LoadSnapshot(CLSID_UsbPacketListSnapshot, saved, &hr);
  ASSERT_EQ(hr, S_OK);
  list = NewList(atoms.Get(), loaded.Get());
  ULONG count = 0;
  list->GetCount(&count);
  ASSERT_EQ(count, expected.size());
  for (ULONG i = 0; i < count; ++i) {
    ComPtr<IUsbPacket2> p;
    ASSERT_EQ(list->GetPacket(i, &p), S_OK) << i;
    ULONG first = 0, startAtom = 0, endAtom = 0;
    p->GetAtom(&first, nullptr);
    ASSERT_EQ(first, expected[i].atom) << i;
    ASSERT_EQ(p->GetTimes(&startAtom, nullptr, &endAtom, nullptr), S_OK);
    // Compares presence on both sides, so an event that turns up unexpectedly fails just as a lost
    // one does.
    ASSERT_EQ(startAtom != kNoAtomIndex, (expected[i].flags & 1) != 0) << i;
    ASSERT_EQ(endAtom != kNoAtomIndex, (expected[i].flags & 2) != 0) << i;
    BYTE cls = 0;
    ASSERT_EQ(p->GetClass(&cls), S_OK);
    // Both packet bytes in the capture, 0xD2 (ACK) and 0x5A (NAK), are handshake PIDs.
    ASSERT_EQ(cls, PKC_HANDSHAKE) << i;
  }
  list->Close();
  atoms->Close();
}

}  // namespace

namespace {

// The database copies a list's storage and switches the list to the copy while it saves.
TEST_F(PacketListFixture, StorageSwitchUsesTheNewStreamsAndGoesBack) {
  ComPtr<IUsbPacketList> list = NewList();
  for (ULONG i = 0; i < kPacketsPerBlock + 10; ++i) ASSERT_EQ(Impl(list.Get())->AddPacketEntry(3, 3 * i), S_OK);
  // Flushed before the copy below, since CopyTo can only carry over what has reached the storage.
  ASSERT_EQ(list->Flush(), S_OK);
  ComPtr<IStorage> copy = SubStorage(root.Get(), u"Copy");
  ComPtr<IBackupStorages> backup;
  EXPECT_EQ(list->SwitchStorage(copy.Get(), &backup), STG_E_FILENOTFOUND);  // nothing there yet
  ComPtr<IUsbPacket2> p;
  ASSERT_EQ(list->GetPacket(5, &p), S_OK);  // unchanged
  ASSERT_EQ(storage->CopyTo(0, nullptr, nullptr, copy.Get()), S_OK);
  ASSERT_EQ(list->SwitchStorage(copy.Get(), &backup), S_OK);
  ULONG first = 0;
  // The last packet, in the second block. With flags 3 and first atoms 3 * i, the packets lie back
  // to back.
  ASSERT_EQ(list->GetPacket(kPacketsPerBlock + 9, &p), S_OK);  // read from the copy
  p->GetAtom(&first, nullptr);
  EXPECT_EQ(first, 3 * (kPacketsPerBlock + 9));
  // backup was filled by the successful switch and is what leads the list back to its former
  // storage.
  ASSERT_EQ(list->RestoreStorage(backup.Get()), S_OK);
  ASSERT_EQ(list->GetPacket(1, &p), S_OK);
  p->GetAtom(&first, nullptr);
  EXPECT_EQ(first, 3u);
  list->Close();
}

}  // namespace
