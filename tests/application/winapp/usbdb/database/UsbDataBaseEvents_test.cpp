/*
 * Checks what the database derives from a stream of packets and events, how it reports failures,
 * and how it answers its callers. A test builds capture bytes with a writer, pushes them through
 * the recipient interface, waits until the background job has indexed them and then reads the
 * lists, or compares them with a reference model. Timing and disk errors come from replaceable
 * hooks for the tick count and for file writes, which act on the whole process and are taken out
 * again after use. The recording sink collects the notices and failures that the database sends
 * from its own threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "application/winapp/devicemodel/DeviceClassScanner.h"
#include "platform/win/file.h"
#include "platform/win/tick.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/capturegen/CaptureTraffic.h"
#include "tests/support/usbdb/DbTestSupport.h"

using namespace usbdbtest;
using namespace UsbDB;
using capturegen::CaptureWriter;

namespace {

// Token fields are packed from the low bit up: 0x81 holds address 1 in its low seven bits and the
// lowest endpoint bit on top, and the low three bits of 0x0A are 2, so the endpoint is 1 + 2 * 2 =
// 5.
const std::uint8_t kInToken[3] = {0x69, 0x81, 0x0A};  // IN to address 1, endpoint 5
const std::uint8_t kNak[1] = {0x5A};
// Five bytes, lowest first, so they read as 0x0540302010.
const std::uint8_t kTime[5] = {0x10, 0x20, 0x30, 0x40, 0x05};

// Starts each test on a new, open and empty database, and turns the item list into plain values
// that can be compared.
struct EventFixture : DbFixture {
  void SetUp() override {
    DbFixture::SetUp();
    OpenNew(db.Get(), root.Get());
  }
  // Hands over the whole capture as one chunk. It does not wait, so a caller has to wait for the
  // job before reading the lists.
  void Put(const CaptureWriter& w) {
    ComPtr<IPacketStreamRecipient> recipient;
    ASSERT_EQ(db->QueryInterface(IPacketStreamRecipient::iid, recipient.PutVoid()), S_OK);
    auto chunk = MemoryStreamOn(w.Bytes().data(), w.Bytes().size());
    ASSERT_EQ(recipient->PutStream(chunk.Get()), S_OK);
  }
  // Reads the list through the public interface. The kind decides which index is valid: 0 is a
  // transaction, 1 a run of SOFs and 2 an event, so just the matching getter is called.
  std::vector<ModelItem> Items() {
    ULONG n = 0;
    EXPECT_EQ(db->GetItemCount(&n), S_OK);
    std::vector<ModelItem> items;
    for (ULONG i = 0; i < n; ++i) {
      ComPtr<IUsbItem> item;
      EXPECT_EQ(db->GetItem(i, &item), S_OK);
      ULONG kind = 0, value = 0;
      item->GetKind(&kind);
      if (kind == 0) item->GetTransactionIndex(&value);
      if (kind == 1) item->GetSofIndex(&value);
      if (kind == 2) item->GetEventIndex(&value);
      items.push_back({kind, value});
    }
    return items;
  }
  static bool Same(const std::vector<ModelItem>& a, const std::vector<ModelItem>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].kind != b[i].kind || a[i].value != b[i].value) return false;
    return true;
  }
};

TEST_F(EventFixture, TimeEventsRideOnTheNextPacketAndAnyOtherEventDropsThem) {
  CaptureWriter w;
  w.Event(0xD0, kTime);  // atom 0: start time of the IN
  w.Packet(kInToken);    // atom 1
  w.Event(0xD1, kTime);  // atom 2: end time, dropped by the reset
  w.Event(0xC0, std::vector<std::uint8_t>{1, 0});  // atom 3: bus reset (192)
  w.Packet(kNak);        // atom 4: no times
  w.Event(0xD1, kTime);  // atom 5
  w.Event(0xD0, kTime);  // atom 6: the end time stays held across the start time
  w.Packet(kNak);        // atom 7
  Put(w);
  ASSERT_TRUE(WaitIdle(db.Get()));
  ULONG n = 0;
  ASSERT_EQ(db->GetEventCount(&n), S_OK);
  // The four time events are not listed, although each of them takes up an atom index.
  EXPECT_EQ(n, 1u);  // only the reset is a listed event
  ASSERT_EQ(db->GetPacketCount(&n), S_OK);
  ASSERT_EQ(n, 3u);
  struct Want {
    ULONG first, start, end;
  };
  // A packet's first atom is that of the time event it took in, so the IN begins at atom 0
  // although its token is atom 1. ULONG(-1) stands for no time: the reset at atom 3 dropped the
  // end time of atom 2, and the NAK at atom 4 has neither.
  const Want want[] = {{0, 0, ULONG(-1)}, {4, ULONG(-1), ULONG(-1)}};
  for (ULONG i = 0; i < 2; ++i) {
    ComPtr<IUsbPacket2> p;
    ASSERT_EQ(db->GetPacket(i, &p), S_OK);
    ULONG first = 0, start = 0, end = 0;
    ULONGLONG t0 = 0, t1 = 0;
    p->GetAtom(&first, nullptr);
    p->GetTimes(&start, &t0, &end, &t1);
    EXPECT_EQ(first, want[i].first) << i;
    EXPECT_EQ(start, want[i].start) << i;
    EXPECT_EQ(end, want[i].end) << i;
    if (i == 0) {
      EXPECT_EQ(t0, 0x0540302010ull);
    }
  }
  EXPECT_TRUE(Same(Items(), RunReferenceModel(w.Bytes()).items));

  ULONGLONG time = 0;
  // The index here counts atoms, not listed events: atom 0 is the start time, which the event list
  // leaves out.
  EXPECT_EQ(db->GetEventTime(0, &time), S_OK);
  EXPECT_EQ(time, 0x0540302010ull);
  // A value that no event holds, so that the check after the call proves S_FALSE leaves the output
  // alone.
  time = 7;
  EXPECT_EQ(db->GetEventTime(1, &time), S_FALSE);  // a packet atom
  EXPECT_EQ(time, 7u);
  EXPECT_EQ(db->GetEventTime(3, &time), S_FALSE);  // an event too short to hold a time
  EXPECT_EQ(db->GetEventTime(100, &time), S_FALSE);  // no such atom
}

TEST_F(EventFixture, VbusSamplesGoToTheVbusListAndTheEventList) {
  CaptureWriter w;
  const std::uint8_t sample[4] = {0x12, 0x34, 0x56, 0x78};
  w.Event(0xC9, sample);
  w.Event(0xC9, std::vector<std::uint8_t>{9, 8, 7, 6});
  Put(w);
  ASSERT_TRUE(WaitIdle(db.Get()));
  ComPtr<IVBusList> vbus;
  ASSERT_EQ(GetUsbDataBaseVBusList(db.Get(), &vbus), S_OK);
  // Both lists get each sample: two entries here, and two events that also appear as items of kind
  // 2 below.
  ASSERT_EQ(vbus->GetCount(), 2u);
  BYTE got[4] = {};
  ASSERT_TRUE(vbus->GetSample(0, got));
  EXPECT_EQ(std::memcmp(got, sample, 4), 0);
  ULONG n = 0;
  ASSERT_EQ(db->GetEventCount(&n), S_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_TRUE(Same(Items(), {{2, 0}, {2, 1}}));
}

TEST_F(EventFixture, ASofClosesThePendingTransactionBeforeItsOwnItem) {
  CaptureWriter w;
  w.Packet(kInToken);  // packet 0: a transaction without answer
  w.Split(1, false, 2);  // packet 1: a SPLIT nothing takes before the SOF
  w.Sof(100);          // packets 2-4 (with their time events)
  // Frame 101 follows 100 directly, so it extends the run and adds no item of its own. That is why
  // one record with a count of 2 and the first frame, 100, is expected below.
  w.Sof(101);
  Put(w);
  ASSERT_TRUE(WaitIdle(db.Get()));
  // IN, then the lone SPLIT closed by the SOF, then the SOF run.
  EXPECT_TRUE(Same(Items(), {{0, 0}, {0, 1}, {1, 0}}));
  ComPtr<IUsbTransaction> t;
  ASSERT_EQ(db->GetTransaction(1, &t), S_OK);
  TransactionRecord r{};
  t->GetRecord(&r);
  EXPECT_EQ(r.flags, 0x40);
  // The second transaction starts at packet 1, the SPLIT, which shows that it was not joined to
  // the IN before it.
  EXPECT_EQ(r.firstPacket, 1u);
  SofFrameRecord sof{};
  ASSERT_EQ(db->GetSofRecord(0, &sof), S_OK);
  EXPECT_EQ(sof.count, 2u);
  EXPECT_EQ(sof.frame, 100);
}

TEST_F(EventFixture, TheItemCountNoticeFiresOncePerArming) {
  // The call returns the previous setting. It is FALSE here because the notice was never armed.
  EXPECT_FALSE(db->SetItemCountNotice(TRUE));
  CaptureWriter w;
  w.Event(0xC0, std::vector<std::uint8_t>{1, 0});  // one item
  w.Event(0xD8, std::vector<std::uint8_t>{1, 0});  // 216: the notice, with 2 items - 2
  w.Event(0xD8, std::vector<std::uint8_t>{1, 0});  // no second notice
  Put(w);
  ASSERT_TRUE(WaitIdle(db.Get()));
  // Picks the values of the item count notices out of everything the sink recorded, in order of
  // arrival.
  auto notices = [&] {
    std::vector<DWORD> values;
    for (auto& e : sink.Events())
      if (e.first == kUsbEventItemCount) values.push_back(e.second);
    return values;
  };
  EXPECT_EQ(notices(), std::vector<DWORD>{0});
  // FALSE again although it was armed above: firing disarmed it, which is also why the third event
  // gave no second notice.
  EXPECT_FALSE(db->SetItemCountNotice(TRUE));
  CaptureWriter more;
  // Each NAK becomes an item but does not fire the notice; had the first one done so, the value
  // would be 4 - 2 = 2 and not 6.
  for (int i = 0; i < 4; ++i) more.Packet(kNak);
  more.Event(0xC5, std::vector<std::uint8_t>{1, 2, 3, 4, 5});  // 197
  Put(more);
  ASSERT_TRUE(WaitIdle(db.Get()));
  EXPECT_EQ(notices(), (std::vector<DWORD>{0, 6}));  // 3 + 4 + 1 items, less 2
  EXPECT_FALSE(db->SetItemCountNotice(FALSE));
}

// Runs on a fake clock, so the five seconds pass without waiting. The real sleeps only give the
// background threads time to act on the new tick.
TEST_F(EventFixture, AfterFiveIdleSecondsAnIncompleteTailIsCut) {
  // Atomic because the database's threads read the clock while the test moves it on.
  std::atomic<std::uint32_t> now{1000};
  pelmor::win::SetTickSource([&] { return now.load(); });
  CaptureWriter w;
  w.Packet(kNak);
  Bytes bytes = w.Bytes();
  bytes.push_back(0x85);  // a packet of 5 bytes, of which 2 arrive
  bytes.push_back(0x69);
  bytes.push_back(0x81);
  CaptureWriter cut;
  cut.Atom(true, std::span<const std::uint8_t>(bytes.data() + 1, 0));  // unused: only its writer type
  ComPtr<IPacketStreamRecipient> recipient;
  ASSERT_EQ(db->QueryInterface(IPacketStreamRecipient::iid, recipient.PutVoid()), S_OK);
  auto chunk = MemoryStreamOn(bytes.data(), bytes.size());
  ASSERT_EQ(recipient->PutStream(chunk.Get()), S_OK);

  auto packets = [&] {
    ULONG n = 0;
    db->GetPacketCount(&n);
    return n;
  };
  // Waits up to about two seconds for the complete packet in front of the tail. The clock stands
  // still meanwhile, so the data counts as having arrived at tick 1000.
  for (int i = 0; i < 1000 && packets() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(packets(), 1u);
  // Lets the notices for the arrived data go out first, so that the count taken next is a steady
  // base.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const int before = sink.Count(kUsbEventNewData);
  // Tick 5990, which is 4990 ms after the data and just short of the limit.
  now += 4990;  // not yet
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(sink.Count(kUsbEventNewData), before);
  // Tick 6010, which is 5010 ms after the data, so the limit is passed.
  now += 20;
  // The cut shows in the index progress just before its notice goes out: wait for both.
  ULONGLONG indexed = 0, length = 0;
  // S_FALSE from the progress call means that nothing is left to index, which becomes true only
  // when the tail is gone.
  for (int i = 0; i < 1000 && (db->GetIndexProgress(&indexed, &length) != S_FALSE ||
                               sink.Count(kUsbEventNewData) == before);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The header byte and the two bytes that arrived are cut, which leaves the two bytes of the NAK.
  EXPECT_EQ(length, bytes.size() - 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a second notice would come now
  EXPECT_EQ(sink.Count(kUsbEventNewData), before + 1);
  pelmor::win::SetTickSource({});
}

TEST_F(EventFixture, WithTheIdleCheckOffNothingIsCut) {
  std::atomic<std::uint32_t> now{1000};
  pelmor::win::SetTickSource([&] { return now.load(); });
  // Returns the previous setting, so this also shows that the check is on by default.
  EXPECT_TRUE(db->SetIdleCheck(FALSE));
  // A complete NAK, then the header of a five-byte packet with just one of its bytes.
  const Bytes bytes = {0x81, 0x5A, 0x85, 0x69};
  ComPtr<IPacketStreamRecipient> recipient;
  ASSERT_EQ(db->QueryInterface(IPacketStreamRecipient::iid, recipient.PutVoid()), S_OK);
  auto chunk = MemoryStreamOn(bytes.data(), bytes.size());
  ASSERT_EQ(recipient->PutStream(chunk.Get()), S_OK);
  // The data has to be taken in at tick 1000, before the clock jumps a full minute; otherwise the
  // jump would not count as idle time.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  now += 60000;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ULONGLONG indexed = 0, length = 0;
  // S_OK means that bytes are still waiting to be indexed: the incomplete tail is kept, and the
  // length stays at 4.
  EXPECT_EQ(db->GetIndexProgress(&indexed, &length), S_OK);
  EXPECT_EQ(length, bytes.size());
  pelmor::win::SetTickSource({});
}

// ---- failures ----

TEST_F(DbFixture, AFullMediumFailsTheDatabaseUntilClear) {
  OpenNew(db.Get(), root.Get());
  capturegen::CaptureWriter w;
  capturegen::GenerateBusTraffic(w, 21, 60000);
  // Every write of the compound file (and of plain files) fails as on a full disk.
  pelmor::storage::SetWriteFaultHook([](std::uint64_t, std::size_t) { return ENOSPC; });
  pelmor::win::SetWriteErrorInjector([](int, std::uint64_t, std::uint32_t) { return ENOSPC; });
  ComPtr<IPacketStreamRecipient> recipient;
  ASSERT_EQ(db->QueryInterface(IPacketStreamRecipient::iid, recipient.PutVoid()), S_OK);
  const Bytes& bytes = w.Bytes();
  std::size_t at = 0;
  // Pushes chunks until the sink hears of a failure. Once the capture is used up it flushes
  // instead, which forces writes even if the data so far was only held in memory. The results are
  // ignored, since the failure may surface in any of these calls or in the job.
  for (int i = 0; i < 3000 && sink.Failures().empty(); ++i) {
    if (at < bytes.size()) {
      const std::size_t n = std::min<std::size_t>(100000, bytes.size() - at);
      auto chunk = MemoryStreamOn(bytes.data() + at, n);
      recipient->PutStream(chunk.Get());
      at += n;
    } else {
      db->Flush();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The medium works again from here on, so the refusals below come from the failed state the
  // database keeps and not from new write errors.
  pelmor::win::SetWriteErrorInjector({});
  pelmor::storage::SetWriteFaultHook({});
  const auto failures = sink.Failures();
  ASSERT_FALSE(failures.empty());
  // Only the first failure is fixed; others may follow it.
  EXPECT_EQ(failures[0], kUsbFailureMediumFull);
  ComPtr<IUsbItem> item;
  EXPECT_EQ(db->GetItem(0, &item), E_ACCESSDENIED);
  EXPECT_EQ(db->Flush(), E_ACCESSDENIED);
  ULONGLONG indexed = 0, length = 0;
  EXPECT_EQ(db->GetIndexProgress(&indexed, &length), E_FAIL);

  // The job has stopped: more input is not derived.
  db->SuspendJob(TRUE);
  ULONG packetsBefore = 0;
  db->GetPacketCount(&packetsBefore);
  db->SuspendJob(FALSE);
  CaptureWriter more;
  for (int i = 0; i < 10; ++i) more.Packet(kNak);
  auto chunk = MemoryStreamOn(more.Bytes().data(), more.Bytes().size());
  recipient->PutStream(chunk.Get());
  // Time in which a job that was still running would have indexed the ten packets.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ULONG packetsAfter = 0;
  db->GetPacketCount(&packetsAfter);
  EXPECT_EQ(packetsAfter, packetsBefore);

  // Clear recovers.
  ASSERT_EQ(db->Clear(), S_OK);
  // Clear also resets the note that data came in, so the database counts as unused.
  EXPECT_FALSE(db->HasReceivedData());
  capturegen::CaptureWriter again;
  capturegen::GenerateBusTraffic(again, 22, 3000);
  PutInChunks(db.Get(), again.Bytes(), 23, 20000);
  ASSERT_TRUE(WaitIdle(db.Get()));
  // Only the new capture may be there, with nothing of the failed one in front of it.
  ExpectMatchesModel(db.Get(), RunReferenceModel(again.Bytes()), 3, true);
}

// A full medium met by a flush (a save while no capture runs) refuses that flush only: what the
// database holds stays readable and nobody is told of a failure; once there is room again the
// flush, a snapshot and the restore a save makes all work, and more input is indexed as usual.
TEST_F(DbFixture, AFlushOntoAFullMediumLeavesTheDatabaseUsable) {
  OpenNew(db.Get(), root.Get());
  capturegen::CaptureWriter w;
  capturegen::GenerateBusTraffic(w, 31, 12000);
  PutInChunks(db.Get(), w.Bytes(), 32, 50000);
  ASSERT_TRUE(WaitIdle(db.Get()));
  ULONG items = 0;
  ASSERT_EQ(db->GetItemCount(&items), S_OK);
  // Makes sure there is enough to sample: the loop below looks at every 97th item, which gives at
  // least eleven reads.
  ASSERT_GT(items, 1000u);

  // With the job stopped, the full medium is met by the calls made here and not by background
  // indexing, whose failure would put the whole database into the failed state.
  db->SuspendJob(TRUE);
  pelmor::storage::SetWriteFaultHook([](std::uint64_t, std::size_t) { return ENOSPC; });
  pelmor::win::SetWriteErrorInjector([](int, std::uint64_t, std::uint32_t) { return ENOSPC; });
  EXPECT_EQ(db->Flush(), STG_E_MEDIUMFULL);
  ComPtr<IUsbDBSnapshot> refused;
  EXPECT_TRUE(FAILED(db->CreateSnapshot(&refused)));
  // The same error a second time shows that the first refusal did not turn into the lasting
  // E_ACCESSDENIED of a failed database.
  EXPECT_EQ(db->Flush(), STG_E_MEDIUMFULL);
  // Everything stays readable while the medium is full.
  for (ULONG i = 0; i < items; i += 97) {
    ComPtr<IUsbItem> item;
    ASSERT_EQ(db->GetItem(i, &item), S_OK) << i;
  }
  pelmor::win::SetWriteErrorInjector({});
  pelmor::storage::SetWriteFaultHook({});

  ASSERT_EQ(db->Flush(), S_OK);
  ComPtr<IUsbDBSnapshot> snapshot;
  ASSERT_EQ(db->CreateSnapshot(&snapshot), S_OK);
  const GUID key = MakeGuid("0B1C2D3E-4F50-4A61-8B72-93A4B5C6D7E8");
  // Key and restore follow the snapshot in the order a save uses, and the job is resumed only when
  // the restore is done.
  EXPECT_EQ(db->SetKey(&key), S_OK);
  EXPECT_EQ(db->RestoreSnapshot(snapshot.Get()), S_OK);
  db->SuspendJob(FALSE);
  ExpectMatchesModel(db.Get(), RunReferenceModel(w.Bytes()), 7, true);

  capturegen::CaptureWriter more;
  capturegen::GenerateBusTraffic(more, 33, 3000);
  PutInChunks(db.Get(), more.Bytes(), 34, 20000);
  ASSERT_TRUE(WaitIdle(db.Get()));
  ULONG after = 0;
  ASSERT_EQ(db->GetItemCount(&after), S_OK);
  // A lower bound only, as the second capture continues the first and its exact number of items is
  // not worked out here.
  EXPECT_GT(after, items + 100);
  EXPECT_TRUE(sink.Failures().empty());
}

TEST_F(DbFixture, ThePushSideHearsBusyWhileFourMiBWaitToBeIndexed) {
  OpenNew(db.Get(), root.Get());
  ComPtr<IPacketStreamRecipient> recipient;
  ASSERT_EQ(db->QueryInterface(IPacketStreamRecipient::iid, recipient.PutVoid()), S_OK);
  // With nothing waiting the push side may go on, so the busy answer below comes from the amount
  // of waiting data.
  EXPECT_EQ(recipient->EndOfStream(), S_OK);
  capturegen::CaptureWriter w;
  capturegen::GenerateInNakPolling(w, 150000);  // 5.1 MB
  const Bytes& bytes = w.Bytes();
  // Keeps the job from taking anything away, so the number of waiting bytes is exactly what was
  // put in.
  ASSERT_EQ(db->SuspendJob(TRUE), S_OK);
  // One byte short of 4 MiB: 4194303 bytes are still accepted without a busy answer, and the
  // single byte in the next chunk reaches the limit.
  const std::size_t first = 0x400000 - 1;
  auto a = MemoryStreamOn(bytes.data(), first);
  ASSERT_EQ(recipient->PutStream(a.Get()), S_OK);
  EXPECT_EQ(recipient->EndOfStream(), S_OK);
  auto b = MemoryStreamOn(bytes.data() + first, 1);
  ASSERT_EQ(recipient->PutStream(b.Get()), S_OK);
  EXPECT_EQ(recipient->EndOfStream(), kReceiveBusy);
  auto c = MemoryStreamOn(bytes.data() + first + 1, bytes.size() - first - 1);
  // Busy is advice and not a refusal: the chunk is taken all the same, and a sender that ignores
  // the answer loses nothing.
  ASSERT_EQ(recipient->PutStream(c.Get()), S_OK);
  EXPECT_EQ(recipient->EndOfStream(), kReceiveBusy);
  ASSERT_EQ(db->SuspendJob(FALSE), S_OK);
  ASSERT_TRUE(WaitIdle(db.Get()));
  EXPECT_EQ(recipient->EndOfStream(), S_OK);
  ULONG n = 0;
  ASSERT_EQ(db->GetTransactionCount(&n), S_OK);
  // The borders between the three chunks were set by byte count alone, yet no transaction may be
  // lost or doubled there.
  EXPECT_EQ(n, 150000u);
}

TEST_F(DbFixture, AtTheByteLimitChunksAreTakenNoMore) {
  OpenNew(db.Get(), root.Get());
  capturegen::CountingLimitNotifier* raw = nullptr;
  ASSERT_TRUE(capturegen::CreateCountingLimitNotifier(&raw));
  // Attach takes over the reference that the create call handed out, without adding another, so
  // the notifier is released once.
  auto notifier = ComPtr<capturegen::CountingLimitNotifier>::Attach(raw);
  ASSERT_EQ(db->SetByteLimit(100, 0, notifier.Get()), S_OK);
  CaptureWriter w;
  // Each packet takes a header byte and its one data byte, so the chunk passes the limit of 100 on
  // its own.
  for (int i = 0; i < 60; ++i) w.Packet(kNak);  // 120 bytes
  ComPtr<IPacketStreamRecipient> recipient;
  ASSERT_EQ(db->QueryInterface(IPacketStreamRecipient::iid, recipient.PutVoid()), S_OK);
  auto chunk = MemoryStreamOn(w.Bytes().data(), w.Bytes().size());
  ASSERT_EQ(recipient->PutStream(chunk.Get()), S_OK);
  ASSERT_TRUE(WaitIdle(db.Get()));
  ULONG before = 0;
  db->GetPacketCount(&before);
  // Only asks that something was kept, and leaves open how much of the chunk that crosses the
  // limit is indexed.
  EXPECT_GT(before, 0u);
  auto more = MemoryStreamOn(w.Bytes().data(), w.Bytes().size());
  // The caller gets S_OK even though the chunk is not taken, so it has to learn of the limit in
  // another way. Reaching the limit is not reported as a failure to the sinks either.
  EXPECT_EQ(recipient->PutStream(more.Get()), S_OK);  // refused quietly
  ASSERT_TRUE(WaitIdle(db.Get()));
  ULONG after = 0;
  db->GetPacketCount(&after);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(sink.Failures().empty());
}

// ---- sinks, interfaces and the scanner ----

TEST_F(DbFixture, SinksAreCalledInOrderAndUnregisteredOneAtATime) {
  RecordingSink second;
  CapturedReports reports;
  OpenNew(db.Get(), root.Get());
  ASSERT_EQ(db->AdviseSink(0xFFFFFFFF, &second), S_OK);
  // Registered twice and removed once, which leaves one registration. If the second call were
  // ignored, the sink would now hear nothing; if the removal were, it would hear each event twice.
  ASSERT_EQ(db->AdviseSink(0xFFFFFFFF, &second), S_OK);
  EXPECT_EQ(db->UnadviseSink(&second), S_OK);
  CaptureWriter w;
  w.Packet(kNak);
  PutInChunks(db.Get(), w.Bytes(), 1, 10);
  ASSERT_TRUE(WaitIdle(db.Get()));
  // The delayed check for an incomplete tail may be telling the sinks, one after the other, just
  // now: both have had every event once it is through.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (second.Count(kUsbEventNewData) != sink.Count(kUsbEventNewData) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(second.Count(kUsbEventNewData), sink.Count(kUsbEventNewData));
  EXPECT_GT(second.Count(kUsbEventNewData), 0);
  // Takes away the last registration, still without a report. The call after it finds nothing to
  // remove, answers S_FALSE and makes the one report.
  EXPECT_EQ(db->UnadviseSink(&second), S_OK);
  EXPECT_TRUE(reports.texts.empty());
  EXPECT_EQ(db->UnadviseSink(&second), S_FALSE);
  EXPECT_EQ(reports.texts.size(), 1u);
}

TEST_F(DbFixture, InterfacesOfAClosedAndAnOpenDatabase) {
  CapturedReports reports;
  ComPtr<ITransactionList> transactions;
  // On a closed database the call succeeds but hands out a null pointer, so a caller has to check
  // the pointer as well as the result.
  EXPECT_EQ(db->QueryInterface(ITransactionList::iid, transactions.PutVoid()), S_OK);
  EXPECT_FALSE(transactions);
  ComPtr<IUnknown> nothing;
  // An unknown interface is a plain error and is reported, unlike the known one above that is
  // merely not available yet.
  EXPECT_EQ(db->QueryInterface(MakeGuid("00000000-1111-2222-3333-444444444444"), nothing.PutVoid()), E_NOINTERFACE);
  EXPECT_EQ(reports.texts.size(), 1u);
  OpenNew(db.Get(), root.Get());
  EXPECT_EQ(db->QueryInterface(ITransactionList::iid, transactions.PutVoid()), S_OK);
  EXPECT_TRUE(transactions);
  ComPtr<INotifyQueueUpdate> notice;
  ASSERT_EQ(db->QueryInterface(INotifyQueueUpdate::iid, notice.PutVoid()), S_OK);
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(notice->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
  // The notice object does not lead back to the database, so a holder of it can reach nothing but
  // the notice interface and IUnknown.
  EXPECT_EQ(notice->QueryInterface(IUsbDataBase::iid, unknown.PutVoid()), E_NOINTERFACE);

  // Has to come before the scanner is asked for.
  InstallDeviceClassScanner();
  ComPtr<IUsbDeviceClassScanner2> a, b;
  ASSERT_EQ(db->GetDeviceClassScanner(&a), S_OK);
  ASSERT_EQ(db->GetDeviceClassScanner(&b), S_OK);
  // The database makes one scanner and hands it out again, so all callers share its state.
  EXPECT_EQ(a.Get(), b.Get());
  // Without a loaded description the scanner can make no device.
  ComPtr<IUsbDevice> device;
  EXPECT_TRUE(FAILED(a->FindDevice(0, 5, 0, &device)));
  EXPECT_FALSE(device);
  // A snapshot of another layer is refused.
  ComPtr<IUsbDBSnapshot> foreign;
  ASSERT_EQ(CreateComponentInstance(CLSID_UsbAtomListSnapshot, nullptr, 1, IUsbDBSnapshot::iid, foreign.PutVoid()),
            S_OK);
  // The type of the snapshot is checked before anything is restored, and the database goes on
  // working, as the next lines show.
  EXPECT_EQ(db->RestoreSnapshot(foreign.Get()), E_INVALIDARG);
  ComPtr<IUsbDBSnapshot> own;
  ASSERT_EQ(db->CreateSnapshot(&own), S_OK);
  EXPECT_EQ(db->RestoreSnapshot(own.Get()), S_OK);
  ComPtr<IStorage> storage;
  ASSERT_EQ(db->GetStorage(&storage), S_OK);
  EXPECT_EQ(storage.Get(), root.Get());
  ASSERT_EQ(db->Close(), S_OK);
  // After closing, the call still succeeds but clears the pointer, which held the root storage
  // until now.
  ASSERT_EQ(db->GetStorage(&storage), S_OK);
  EXPECT_FALSE(storage);
  // Closing twice is allowed and answers S_OK again.
  EXPECT_EQ(db->Close(), S_OK);
  // Starts as TRUE so that the check below proves the call stores FALSE; a loop that steps until
  // nothing is left then ends on a closed database.
  BOOL more = TRUE;
  EXPECT_EQ(db->ProcessInput(50, &more), S_FALSE);  // a step on a closed database
  EXPECT_FALSE(more);
}

}  // namespace
