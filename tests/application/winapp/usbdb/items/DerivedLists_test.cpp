// A generated capture of mixed traffic routed through all derived lists the way the database's
// job routes it: every packet ends up in exactly one transaction record or SOF run, every bus
// event in the event list, and every record, run and event in the item list, also after the
// lists are reopened from their saved snapshots.
#include <gtest/gtest.h>

#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbAtomList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/packets/UsbPacketList.h"
#include "application/winapp/usbdb/transactions/SofInfo.h"
#include "application/winapp/usbdb/transactions/TransactionList.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/usbdb/ListTestSupport.h"

using namespace UsbDB;
using namespace usbdbtest;

namespace {

// The five lists of one database, opened and closed as a unit. A second instance can take over the
// snapshots of the first and reopen the same storages from them.
struct Lists {
  ComPtr<IUsbPacketList> packets;
  ComPtr<IUsbEventList> events;
  ComPtr<ITransactionList> transactions;
  ComPtr<ISofInfo> sof;
  ComPtr<IUsbItemList> items;
  std::vector<ComPtr<IUsbDBSnapshot>> snapshots;  // packets, events, transactions, SOF, items

  // The order follows the dependencies: transactions are opened on the packet list, and items on
  // transactions, SOF runs and events. A failed ASSERT leaves only this method, so the caller has
  // to look for fatal failures itself.
  void Open(IStorage* root, IUsbAtomList* atoms, bool create) {
    auto sub = [&](const OLECHAR* name) {
      ComPtr<IStorage> s;
      EXPECT_EQ(CreateOrOpenSubStorage(root, name, &s, create), S_OK);
      return s;
    };
    // While creating, the snapshot vector is still empty and must not be indexed. When reopening,
    // it has to hold all five entries in the order given at the field.
    auto snap = [&](int i) { return create ? nullptr : snapshots[i].Get(); };
    ASSERT_EQ(CreateComponentInstance(CLSID_UsbPacketList, nullptr, 0, IUsbPacketList::iid, packets.PutVoid()), S_OK);
    ASSERT_EQ(packets->Open(sub(u"Packet").Get(), atoms, snap(0)), S_OK);
    ASSERT_EQ(CreateComponentInstance(CLSID_UsbEventList, nullptr, 0, IUsbEventList::iid, events.PutVoid()), S_OK);
    ASSERT_EQ(events->Open(sub(u"Event").Get(), snap(1), atoms), S_OK);
    ASSERT_EQ(CreateComponentInstance(CLSID_TransactionList, nullptr, 0, ITransactionList::iid,
                                      transactions.PutVoid()),
              S_OK);
    ASSERT_EQ(transactions->Open(sub(u"Trans").Get(), snap(2), packets.Get()), S_OK);
    ASSERT_EQ(CreateComponentInstance(CLSID_SofInfo, nullptr, 0, ISofInfo::iid, sof.PutVoid()), S_OK);
    ASSERT_EQ(sof->Open(sub(u"Sof").Get(), snap(3)), S_OK);
    ASSERT_EQ(CreateComponentInstance(CLSID_UsbItemList, nullptr, 0, IUsbItemList::iid, items.PutVoid()), S_OK);
    ASSERT_EQ(items->Open(sub(u"ItemLst").Get(), snap(4), transactions.Get(), sof.Get(), events.Get()), S_OK);
  }
  // Flushes every list before the first snapshot is taken, then closes in the reverse of the
  // opening order, so that the item list goes before the lists it was opened on.
  void SaveAndClose() {
    snapshots.clear();
    ASSERT_EQ(packets->Flush(), S_OK);
    ASSERT_EQ(events->Flush(), S_OK);
    ASSERT_EQ(transactions->Flush(), S_OK);
    ASSERT_EQ(sof->Flush(), S_OK);
    ASSERT_EQ(items->Flush(), S_OK);
    snapshots.resize(5);
    ASSERT_EQ(packets->CreateSnapshot(&snapshots[0]), S_OK);
    ASSERT_EQ(events->CreateSnapshot(&snapshots[1]), S_OK);
    ASSERT_EQ(transactions->CreateSnapshot(&snapshots[2]), S_OK);
    ASSERT_EQ(sof->CreateSnapshot(&snapshots[3]), S_OK);
    ASSERT_EQ(items->CreateSnapshot(&snapshots[4]), S_OK);
    // Through their saved forms.
    const CLSID classes[] = {CLSID_UsbPacketListSnapshot, CLSID_UsbEventListSnapshot, CLSID_TransactionListSnapshot,
                             CLSID_SofInfoSnapshot, CLSID_UsbItemListSnapshot};
    // Replaces each live snapshot with one rebuilt from its saved bytes, so reopening depends on
    // the stored form alone. The classes must stand in the same order as the snapshots.
    for (int i = 0; i < 5; ++i) {
      HRESULT hr = E_FAIL;
      snapshots[i] = LoadSnapshot(classes[i], Saved(snapshots[i].Get()), &hr);
      ASSERT_EQ(hr, S_OK);
    }
    items->Close();
    sof->Close();
    transactions->Close();
    events->Close();
    packets->Close();
  }
};

ULONG CountOf(ITransactionList* l) {
  ULONG n = 0;
  l->GetCount(&n);
  return n;
}

TEST(DerivedLists, GeneratedTrafficIsAccountedForAndSurvivesReopening) {
  for (bool highSpeed : {false, true}) {
    SCOPED_TRACE(highSpeed ? "high speed" : "full speed");
    ComPtr<IStorage> root = ScratchRoot();
    capturegen::CaptureWriter w;
    // The generator's own counts in mix are the yardstick for packets, events and SOFs,
    // independent of what the lists report.
    const capturegen::MixCounts mix = capturegen::GenerateTransactionMix(w, highSpeed ? 2 : 1, 6000, highSpeed);
    ComPtr<IUsbAtomList> atoms;
    ASSERT_EQ(CreateComponentInstance(CLSID_UsbAtomList, nullptr, 0, IUsbAtomList::iid, atoms.PutVoid()), S_OK);
    ASSERT_EQ(atoms->Open(SubStorage(root.Get(), u"Atom").Get(), nullptr, nullptr), S_OK);
    ComPtr<IStream> data = StreamOf(Bytes(w.Bytes().begin(), w.Bytes().end()));
    ASSERT_EQ(atoms->AppendChunk(data.Get()), S_OK);
    // S_FALSE means that indexing has more to do; any other result ends the loop.
    while (atoms->IndexStep(1000) == S_FALSE) {
    }
    Lists lists;
    lists.Open(root.Get(), atoms.Get(), true);

    ULONG packetCount = 0, itemisedT = 0, itemisedS = 0, eventCount = 0;
    ComPtr<IUsbEvent> start, end;
    // With a 32-bit ULONG, the initial ~0u makes startAt + 2 wrap to 1 and endAt + 1 wrap to 0. A
    // match at those atoms does no harm, since start and end are still null then.
    ULONG startAt = ~0u, endAt = ~0u;
    // Adds an item for every transaction record and SOF run that has appeared since the last call.
    // The two counters remember how far each list has been entered, so calling it again with
    // nothing new adds nothing.
    auto itemise = [&] {
      ULONG n = CountOf(lists.transactions.Get());
      while (itemisedT < n) ASSERT_EQ(lists.items->AddItem(kItemTransaction, itemisedT++), S_OK);
      lists.sof->GetCount(&n);
      while (itemisedS < n) ASSERT_EQ(lists.items->AddItem(kItemSof, itemisedS++), S_OK);
    };
    for (ULONG i = 0; i < w.Atoms().size(); ++i) {
      ComPtr<IUsbAtom> atom;
      ASSERT_EQ(atoms->GetAtom(i, &atom), S_OK);
      BYTE kind = 0;
      atom->GetKind(&kind);
      if (kind == kAtomEvent) {
        ComPtr<IUsbEvent> e;
        ASSERT_EQ(atom->CreateEvent(i, &e), S_OK);
        WORD code = 0;
        e->GetCode(&code);
        // Events 0xD0 and 0xD1 belong to a packet: they are held back for AddPacket and never
        // reach the event list, nor do they count in eventCount.
        if (code == 0xD0) {
          start = e, startAt = i;
        } else if (code == 0xD1) {
          end = e, endAt = i;
        } else {
          ASSERT_EQ(lists.events->AddEvent(i), S_OK);
          // Some events also steer the SOF list: 224 sets the time base from its value, 192 to 196
          // reset frame tracking, and four others end the current run.
          if (code == 224) {
            ULONG v = 0;
            e->GetValue(224, &v, 4);
            lists.sof->SetTimeBase(v);
          } else if (code >= 192 && code <= 196) {
            lists.sof->ResetFrameTracking();
          } else if (code == 197 || code == 201 || code == 216 || code == 217) {
            lists.sof->BreakRun();
          }
          // Records and runs that are already complete get their items before the event does. A
          // transaction still pending is not forced out here, unlike at an SOF.
          itemise();
          ASSERT_EQ(lists.items->AddItem(kItemEvent, eventCount++), S_OK);
        }
        continue;
      }
      if (kind != kAtomPacket) continue;
      ComPtr<IUsbPacket2> p;
      ASSERT_EQ(atom->CreatePacket(i, packetCount, &p), S_OK);
      // The events are passed on only when they directly precede the packet: with the packet at
      // atom 12, the start must be atom 10 and the end atom 11. Older ones are replaced by null.
      ASSERT_EQ(lists.packets->AddPacket(startAt + 2 == i ? start.Get() : nullptr, p.Get(),
                                         endAt + 1 == i ? end.Get() : nullptr),
                S_OK);
      BYTE cls = 0;
      p->GetClass(&cls);
      if (cls == PKC_SOF) {
        // An SOF closes the pending transaction. Entering that one before AddSof keeps its item
        // ahead of the run's item.
        ASSERT_NE(lists.transactions->FlushPending(), E_FAIL);
        itemise();
        WORD frame = 0;
        ASSERT_EQ(p->GetFrameNumber(&frame), S_OK);
        ASSERT_EQ(lists.sof->AddSof(packetCount, frame, p->HasError() == S_FALSE, nullptr), S_OK);
      } else {
        ASSERT_EQ(lists.transactions->AddPacket(packetCount, p.Get()), S_OK);
      }
      itemise();
      ++packetCount;
    }
    // The last transaction has no later packet to close it, so it is flushed by hand.
    ASSERT_NE(lists.transactions->FlushPending(), E_FAIL);
    itemise();
    ASSERT_EQ(packetCount, mix.packets);
    ASSERT_EQ(eventCount, mix.events);

    // Every packet is in exactly one record or run, in packet order.
    auto account = [&](Lists& l) {
      const ULONG t = CountOf(l.transactions.Get());
      ULONG s = 0, items = 0, events = 0;
      l.sof->GetCount(&s);
      l.items->GetCount(&items);
      l.events->GetCount(&events);
      EXPECT_EQ(items, t + s + events);
      EXPECT_EQ(events, mix.events);
      // Counts how many records or runs claim each packet. A record with firstPacket 10 and
      // packetCount 3 raises entries 10, 11 and 12. In the end every entry must be 1: 0 is a lost
      // packet, 2 one claimed twice.
      std::vector<int> owner(packetCount, 0);
      std::uint64_t sofs = 0;
      for (ULONG i = 0; i < t; ++i) {
        ComPtr<IUsbTransaction> x;
        ASSERT_EQ(l.transactions->GetTransaction(i, &x), S_OK);
        TransactionRecord r;
        x->GetRecord(&r);
        for (ULONG k = 0; k < r.packetCount; ++k) ++owner[r.firstPacket + k];
      }
      for (ULONG i = 0; i < s; ++i) {
        SofFrameRecord r;
        ASSERT_EQ(l.sof->GetSofRecord(i, &r), S_OK);
        for (ULONG k = 0; k < r.count; ++k) ++owner[r.firstPacket + k];
        sofs += r.count;
        if (highSpeed) {
          // A 1 ms frame has eight microframes at high speed, numbered 0 to 7.
          EXPECT_LT(r.microframe, 8);
        }
      }
      EXPECT_EQ(sofs, mix.sofs);
      for (ULONG p = 0; p < packetCount; ++p) ASSERT_EQ(owner[p], 1) << p;
      // Items of each kind in order.
      ULONG next[3] = {};
      // The values of each kind must run 0, 1, 2 and so on, however the kinds are interleaved. The
      // kind is checked before it is used as an index.
      for (ULONG i = 0; i < items; ++i) {
        ULONG kind = 0, value = 0;
        ASSERT_EQ(l.items->GetItemInfo(i, &kind, &value), S_OK);
        ASSERT_LT(kind, 3u);
        ASSERT_EQ(value, next[kind]++);
      }
    };
    account(lists);
    if (highSpeed) {  // most idle runs were recognised as high speed
      SofFrameRecord r;
      ULONG s = 0, hs = 0;
      lists.sof->GetCount(&s);
      for (ULONG i = 0; i < s; ++i) hs += lists.sof->GetSofRecord(i, &r) == S_OK && r.highSpeed;
      // Needs strictly more than half: of 10 runs, 5 are not enough and 6 are.
      EXPECT_GT(hs * 2, s);
    }
    lists.SaveAndClose();
    // The ASSERTs in the helpers and lambdas return only from those, so this stops the test before
    // it reopens lists from incomplete snapshots.
    ASSERT_FALSE(HasFatalFailure());
    Lists again;
    again.snapshots = lists.snapshots;
    again.Open(root.Get(), atoms.Get(), false);
    account(again);
    // Saves once more, this time from lists that were themselves opened from snapshots. The atom
    // list stays open through both rounds and is closed last.
    again.SaveAndClose();
    atoms->Close();
  }
}

}  // namespace
