// What every derived list shares: its saved snapshot refuses a wrong tag and a short form, and a
// failure notice makes the list answer E_ACCESSDENIED until Clear.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbAtomList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/packets/UsbPacketList.h"
#include "application/winapp/usbdb/transactions/SofInfo.h"
#include "application/winapp/usbdb/transactions/TransactionList.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/capturegen/FaultStorage.h"
#include "tests/support/usbdb/ListTestSupport.h"

using namespace UsbDB;
using namespace usbdbtest;

namespace {

// One list behind a uniform face.
struct AnyList {
  // The count travels as an HRESULT so that it fits the same function type as the others; the
  // tests compare it with plain numbers.
  std::function<HRESULT()> add, flush, read, clear, count;
  std::function<HRESULT(IUsbDBSnapshot**)> snapshot;
  std::function<void()> close;
};

struct Kind {
  const char* name;
  CLSID snapshotClass;
  // Together with the 6-byte tag this gives the smallest complete snapshot, for example 10 bytes
  // for packets and 46 for transactions. Anything beyond is the nested record-set snapshot.
  ULONG fixedBytes;  // after the tag
  std::function<AnyList(IStorage*, IUsbEventSink*)> open;
};

// Builds one entry per list type. Each open function creates the list on the given storage,
// attaches the sink and returns lambdas that share ownership of the list, so it lives as long as
// the AnyList does.
std::vector<Kind> Kinds(IUsbAtomList* atoms) {
  std::vector<Kind> k;
  k.push_back({"packets", CLSID_UsbPacketListSnapshot, 4, [](IStorage* s, IUsbEventSink* sink) {
                 ComPtr<IUsbPacketList> l;
                 EXPECT_EQ(CreateComponentInstance(CLSID_UsbPacketList, nullptr, 0, IUsbPacketList::iid, l.PutVoid()),
                           S_OK);
                 EXPECT_EQ(l->Open(s, nullptr, nullptr), S_OK);
                 l->SetEventSink(sink, TRUE);
                 auto n = std::make_shared<ULONG>(0);
                 // Enters through the concrete class, which takes plain numbers, so no packet
                 // object is needed. The counter is shared because copies of a std::function must
                 // go on counting together; it moves on even when the call is refused, and Clear
                 // does not reset it.
                 return AnyList{[l, n] { return dynamic_cast<UsbPacketList*>(l.Get())->AddPacketEntry(0, (*n)++); },
                                [l] { return l->Flush(); },
                                [l] {
                                  ComPtr<IUsbPacket2> p;
                                  return l->GetPacket(0, &p);
                                },
                                [l] { return l->Clear(); },
                                [l] {
                                  ULONG c = 0;
                                  l->GetCount(&c);
                                  return HRESULT(c);
                                },
                                [l](IUsbDBSnapshot** out) { return l->CreateSnapshot(out); }, [l] { l->Close(); }};
               }});
  k.push_back({"transactions", CLSID_TransactionListSnapshot, 40, [](IStorage* s, IUsbEventSink* sink) {
                 ComPtr<ITransactionList> l;
                 EXPECT_EQ(
                     CreateComponentInstance(CLSID_TransactionList, nullptr, 0, ITransactionList::iid, l.PutVoid()),
                     S_OK);
                 EXPECT_EQ(l->Open(s, nullptr, nullptr), S_OK);
                 l->SetEventSink(sink, TRUE);
                 auto n = std::make_shared<ULONG>(0);
                 return AnyList{[l, n] {
                                  const ULONG i = (*n)++;
                                  // Every one-byte packet has to make a record by itself, without
                                  // FlushPending: the tests read record 0 after one add and expect
                                  // a count of 2 after two.
                                  return l->AddPacket(i, MakePacket({0x5A}, i).Get());
                                },
                                [l] { return l->Flush(); },
                                [l] {
                                  ComPtr<IUsbTransaction> t;
                                  return l->GetTransaction(0, &t);
                                },
                                [l] { return l->Clear(); },
                                [l] {
                                  ULONG c = 0;
                                  l->GetCount(&c);
                                  return HRESULT(c);
                                },
                                [l](IUsbDBSnapshot** out) { return l->CreateSnapshot(out); }, [l] { l->Close(); }};
               }});
  k.push_back({"SOF runs", CLSID_SofInfoSnapshot, 48, [](IStorage* s, IUsbEventSink* sink) {
                 ComPtr<ISofInfo> l;
                 EXPECT_EQ(CreateComponentInstance(CLSID_SofInfo, nullptr, 0, ISofInfo::iid, l.PutVoid()), S_OK);
                 EXPECT_EQ(l->Open(s, nullptr), S_OK);
                 l->SetEventSink(sink, TRUE);
                 auto n = std::make_shared<ULONG>(0);
                 return AnyList{[l, n] {
                                  const ULONG i = (*n)++;
                                  // Packet numbers go up by two, 0, 2, 4, while frames go up by
                                  // one. As a run covers consecutive packets, the gap keeps the
                                  // SOFs apart, and each add gives a run of its own.
                                  return l->AddSof(2 * i, static_cast<WORD>(i), FALSE, nullptr);
                                },
                                [l] { return l->Flush(); },
                                [l] {
                                  SofFrameRecord r;
                                  return l->GetSofRecord(0, &r);
                                },
                                [l] { return l->Clear(); },
                                [l] {
                                  ULONG c = 0;
                                  l->GetCount(&c);
                                  return HRESULT(c);
                                },
                                [l](IUsbDBSnapshot** out) { return l->CreateSnapshot(out); }, [l] { l->Close(); }};
               }});
  k.push_back({"items", CLSID_UsbItemListSnapshot, 16, [](IStorage* s, IUsbEventSink* sink) {
                 ComPtr<IUsbItemList> l;
                 EXPECT_EQ(CreateComponentInstance(CLSID_UsbItemList, nullptr, 0, IUsbItemList::iid, l.PutVoid()),
                           S_OK);
                 // Opened without the lists it refers to: the tests read items back but never
                 // follow them to a transaction, run or event.
                 EXPECT_EQ(l->Open(s, nullptr, nullptr, nullptr, nullptr), S_OK);
                 l->SetEventSink(sink, TRUE);
                 auto n = std::make_shared<ULONG>(0);
                 return AnyList{[l, n] { return l->AddItem(1, (*n)++); },
                                [l] { return l->Flush(); },
                                [l] {
                                  ComPtr<IUsbItem> item;
                                  return l->GetItem(0, &item);
                                },
                                [l] { return l->Clear(); },
                                [l] {
                                  ULONG c = 0;
                                  l->GetCount(&c);
                                  return HRESULT(c);
                                },
                                [l](IUsbDBSnapshot** out) { return l->CreateSnapshot(out); }, [l] { l->Close(); }};
               }});
  // Needs the atom list, because an event is entered by its atom number. Every add names atom 0,
  // the one event the fixture generates. This entry has to stay last, as a later test picks the
  // event list with back().
  k.push_back({"bus events", CLSID_UsbEventListSnapshot, 16, [atoms](IStorage* s, IUsbEventSink* sink) {
                 ComPtr<IUsbEventList> l;
                 EXPECT_EQ(CreateComponentInstance(CLSID_UsbEventList, nullptr, 0, IUsbEventList::iid, l.PutVoid()),
                           S_OK);
                 EXPECT_EQ(l->Open(s, nullptr, atoms), S_OK);
                 l->SetEventSink(sink, TRUE);
                 return AnyList{[l] { return l->AddEvent(0); },
                                [l] { return l->Flush(); },
                                [l] {
                                  ComPtr<IUsbEvent> e;
                                  return l->GetEvent(0, &e);
                                },
                                [l] { return l->Clear(); },
                                [l] {
                                  ULONG c = 0;
                                  l->GetCount(&c);
                                  return HRESULT(c);
                                },
                                [l](IUsbDBSnapshot** out) { return l->CreateSnapshot(out); }, [l] { l->Close(); }};
               }});
  return k;
}

// Gives each test a scratch storage and an atom list with a single event in it, enough for the
// event list to refer to.
struct ListFailures : ::testing::Test {
  ComPtr<IStorage> root = ScratchRoot();
  ComPtr<IUsbAtomList> atoms;
  void SetUp() override {
    capturegen::CaptureWriter w;
    w.Event(0xC0, Bytes{1, 0});
    ASSERT_EQ(CreateComponentInstance(CLSID_UsbAtomList, nullptr, 0, IUsbAtomList::iid, atoms.PutVoid()), S_OK);
    ASSERT_EQ(atoms->Open(SubStorage(root.Get(), u"Atom").Get(), nullptr, nullptr), S_OK);
    ComPtr<IStream> data = StreamOf(Bytes(w.Bytes().begin(), w.Bytes().end()));
    ASSERT_EQ(atoms->AppendChunk(data.Get()), S_OK);
    // With one atom a single step finishes the indexing, hence S_OK and no loop.
    ASSERT_EQ(atoms->IndexStep(1000), S_OK);
  }
  void TearDown() override { atoms->Close(); }
};

TEST_F(ListFailures, SavedSnapshotsRefuseAWrongTagAndAShortForm) {
  int n = 0;
  for (const Kind& kind : Kinds(atoms.Get())) {
    SCOPED_TRACE(kind.name);
    RecordingSink sink;
    // Each list gets a storage of its own in the shared root: La, Lb, up to Le.
    const std::u16string name = u"L" + std::u16string(1, char16_t(u'a' + n++));
    ComPtr<IStorage> storage = SubStorage(root.Get(), name.c_str());
    AnyList list = kind.open(storage.Get(), &sink);
    ASSERT_EQ(list.add(), S_OK);
    ASSERT_EQ(list.flush(), S_OK);
    ComPtr<IUsbDBSnapshot> snap;
    ASSERT_EQ(list.snapshot(&snap), S_OK);
    const Bytes saved = Saved(snap.Get());
    list.close();
    HRESULT hr = E_FAIL;
    // The untouched bytes must load first; otherwise the refusals below would prove nothing about
    // the changes made to them.
    LoadSnapshot(kind.snapshotClass, saved, &hr);
    EXPECT_EQ(hr, S_OK);

    Bytes bad = saved;
    // Flips one bit in the first character of the tag and leaves the length as it was.
    bad[0] ^= 0x20;
    LoadSnapshot(kind.snapshotClass, bad, &hr);
    EXPECT_EQ(hr, STG_E_INVALIDHEADER);
    bad = saved;
    bad[5] = 'X';  // the tag's zero byte
    LoadSnapshot(kind.snapshotClass, bad, &hr);
    EXPECT_EQ(hr, STG_E_INVALIDHEADER);
    // Three bytes end inside the tag, which counts as a wrong header and not as a failed read.
    LoadSnapshot(kind.snapshotClass, Bytes(saved.begin(), saved.begin() + 3), &hr);
    EXPECT_EQ(hr, STG_E_INVALIDHEADER);
    // The tag is whole but the fixed part lacks its last byte, for example 9 of 10 bytes for
    // packets. From here on a shortage is a read fault.
    LoadSnapshot(kind.snapshotClass, Bytes(saved.begin(), saved.begin() + 6 + kind.fixedBytes - 1), &hr);
    EXPECT_EQ(hr, STG_E_READFAULT);
    if (saved.size() > 6 + kind.fixedBytes) {  // the nested record-set snapshot cut short
      LoadSnapshot(kind.snapshotClass, Bytes(saved.begin(), saved.end() - 1), &hr);
      EXPECT_EQ(hr, STG_E_READFAULT);
    }
  }
}

// Runs every list against two write errors. A failure that is reported to the sink must block
// reading, adding, flushing and taking snapshots alike, and Clear must bring the list back into
// use.
TEST_F(ListFailures, AFailureNoticeDeniesAccessUntilClear) {
  int n = 0;
  for (const Kind& kind : Kinds(atoms.Get())) {
    for (HRESULT writeError : {STG_E_WRITEFAULT, STG_E_MEDIUMFULL}) {
      SCOPED_TRACE(kind.name);
      SCOPED_TRACE(writeError);
      RecordingSink sink;
      // The switch is shared with the storage wrapper, so the test can turn faults on and off
      // after the list has been opened.
      auto faults = std::make_shared<capturegen::FaultSwitch>();
      faults->writeError = writeError;
      const std::u16string name = u"F" + std::u16string(1, char16_t(u'a' + n++));
      ComPtr<IStorage> storage = capturegen::MakeFaultStorage(SubStorage(root.Get(), name.c_str()).Get(), faults);
      AnyList list = kind.open(storage.Get(), &sink);
      // The first entry is added and read while writes still work, so a later refusal can only
      // come from the failure.
      ASSERT_EQ(list.add(), S_OK);
      ASSERT_EQ(list.read(), S_OK);
      faults->failWrites = true;
      // The record-set lists fail when their blocks are written, the event list at once.
      HRESULT hr = list.add();
      // Remembers which call failed, because a full medium is treated differently in the two
      // cases: at a flush it is passing, while at an add it puts the list into the failed state.
      const bool atFlush = SUCCEEDED(hr);
      if (atFlush) hr = list.flush();
      EXPECT_TRUE(FAILED(hr)) << hr;
      if (atFlush && writeError == STG_E_MEDIUMFULL) {
        // A flush onto a full medium fails only itself: nobody is told, the list stays readable
        // and the next flush with room writes what was held back.
        EXPECT_EQ(hr, STG_E_MEDIUMFULL);
        EXPECT_TRUE(sink.Failures().empty());
        EXPECT_EQ(list.read(), S_OK);
        // A second attempt without room must give the same answer and still lose nothing.
        EXPECT_EQ(list.flush(), STG_E_MEDIUMFULL);
        faults->failWrites = false;
        EXPECT_EQ(list.flush(), S_OK);
        EXPECT_EQ(list.read(), S_OK);
        // Both entries are there, including the one added while writes were failing.
        EXPECT_EQ(list.count(), 2);
        list.close();
        continue;
      }
      ASSERT_FALSE(sink.Failures().empty());
      // The notice tells a full medium from other write errors, so the sink can react to each
      // differently.
      EXPECT_EQ(sink.Failures().back(), writeError == STG_E_MEDIUMFULL ? kUsbFailureMediumFull : kUsbFailure);
      EXPECT_EQ(list.read(), E_ACCESSDENIED);
      EXPECT_EQ(list.add(), E_ACCESSDENIED);
      EXPECT_EQ(list.flush(), E_ACCESSDENIED);
      ComPtr<IUsbDBSnapshot> snap;
      EXPECT_EQ(list.snapshot(&snap), E_ACCESSDENIED);
      // Writes work again before Clear is called; a Clear that itself fails is the subject of the
      // next test.
      faults->failWrites = false;
      ASSERT_EQ(list.clear(), S_OK);
      EXPECT_EQ(list.count(), 0);
      // In the lists with a counter this add passes number 3, since 0 and 1 were accepted and 2
      // was used up by the refused call. An emptied list must therefore accept a first entry that
      // does not start at zero.
      ASSERT_EQ(list.add(), S_OK);
      EXPECT_EQ(list.read(), S_OK);
      ASSERT_EQ(list.flush(), S_OK);
      list.close();
    }
  }
}

// Clear is the way out of the failed state, so it must not report success or reopen access when
// the storage could not be emptied.
TEST_F(ListFailures, AFailedEmptyingKeepsTheListFailed) {
  RecordingSink sink;
  auto faults = std::make_shared<capturegen::FaultSwitch>();
  ComPtr<IStorage> storage = capturegen::MakeFaultStorage(SubStorage(root.Get(), u"E").Get(), faults);
  AnyList list = Kinds(atoms.Get()).back().open(storage.Get(), &sink);  // the event list
  ASSERT_EQ(list.add(), S_OK);
  // Writes still succeed here; only the resizing that emptying relies on fails.
  faults->failSetSize = true;
  EXPECT_EQ(list.clear(), E_FAIL);
  EXPECT_EQ(list.read(), E_ACCESSDENIED);
  faults->failSetSize = false;
  // Clear has to remain callable in the failed state, or the list could never recover once the
  // storage works again.
  EXPECT_EQ(list.clear(), S_OK);
  EXPECT_EQ(list.add(), S_OK);
  list.close();
}

}  // namespace
