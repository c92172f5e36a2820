// A packet database over a scratch compound file, a recording sink and helpers that wait for
// the job and compare the database with the reference model.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/database/VBusList.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/transactions/SofInfo.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "application/winapp/usbdb/transactions/TransactionList.h"
#include "platform/storage/storage.h"
#include "tests/support/capturegen/TestQueue.h"
#include "tests/support/testutil.h"
#include "tests/support/usbdb/ReferenceModel.h"

namespace usbdbtest {
using namespace testutil;

// Gives a test a packet database over a compound file in a scratch folder and compares what the
// database derives with the reference model. SetUp creates the storage and the component but does
// not open the database: a test calls OpenNew, hands over capture bytes with PutInChunks, waits in
// WaitIdle for the job and then calls ExpectMatchesModel. These helpers take the database as an
// argument, so a test can also run them on a second one, such as a database over a file reopened
// with OpenStorage. TearDown closes the database before it lets go of the storage.
struct DbFixture : ::testing::Test {
  // Members are destroyed in reverse order, so the folder, declared first, outlives the storage
  // and the database that work in it.
  ScratchFolder dir;
  RecordingSink sink;  // outlives the database
  ComPtr<IStorage> root;
  ComPtr<UsbDB::IUsbDataBase> db;

  void SetUp() override {
    // This setting lives outside the fixture, so TearDown has to set it again; otherwise the next
    // test would inherit the path of this test's folder.
    SetCaptureTempSettings(false, dir.Path() + "/");
    // NewDataBase creates the component by its class ID, so the class must be registered first.
    UsbDB::RegisterUsbDataBaseClass();
    root = NewStorage("db.cf");
    db = NewDataBase();
  }
  void TearDown() override {
    // Null when a test has already dropped the database. Close runs while root is still held, and
    // its result is ignored, so a test that closed the database itself does not fail here.
    if (db) db->Close();
    db.Reset();
    root.Reset();
    SetCaptureTempSettings(true, "");
  }

  std::string PathOf(const char* name) const { return dir.Path() + "/" + name; }

  // STGM_CREATE replaces a file of the same name. A failure is recorded but does not stop the
  // test, which then holds a null pointer.
  ComPtr<IStorage> NewStorage(const char* name) {
    ComPtr<IStorage> s;
    EXPECT_EQ(pelmor::storage::CreateDocfile(PathOf(name).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &s), S_OK);
    return s;
  }
  // Without STGM_CREATE the file must exist and keeps its contents. Access is exclusive, so
  // release the pointer from NewStorage before opening the same name again.
  ComPtr<IStorage> OpenStorage(const char* name) {
    ComPtr<IStorage> s;
    EXPECT_EQ(pelmor::storage::OpenDocfile(PathOf(name).c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &s), S_OK);
    return s;
  }

  ComPtr<UsbDB::IUsbDataBase> NewDataBase() {
    ComPtr<UsbDB::IUsbDataBase> d;
    EXPECT_EQ(CreateComponentInstance(CLSID_UsbDataBase, nullptr, 1, UsbDB::IUsbDataBase::iid, d.PutVoid()), S_OK);
    return d;
  }

  static ComPtr<IStream> EmptyRecords() {
    ComPtr<IMemoryStream> s;
    EXPECT_TRUE(CreateMemoryStream(&s));
    s->Reserve(16);  // a body, so that its size reads as 0
    return ComPtr<IStream>(s.Get());
  }

  // Creates the database in root with an empty records stream and registers the sink.
  void OpenNew(UsbDB::IUsbDataBase* d, IStorage* r) {
    // A failed ASSERT leaves only this helper, not the test; a caller that must stop has to check
    // HasFatalFailure. The sink is registered after Open, so notices sent during Open do not reach
    // it.
    auto records = EmptyRecords();
    ASSERT_EQ(d->Open(records.Get(), r, nullptr), S_OK);
    ASSERT_EQ(d->AdviseSink(50, &sink), S_OK);
  }

  // Cuts the bytes at places drawn from the seed, so a record can straddle two chunks. Sizes 3, 5
  // and 2 hand over the bytes from offsets 0, 3 and 8. The sizes must add up to no more than
  // bytes.size(), as the loop does not check the end.
  void PutInChunks(UsbDB::IUsbDataBase* d, const Bytes& bytes, std::uint64_t seed, std::size_t maxChunk) {
    ComPtr<UsbDB::IPacketStreamRecipient> recipient;
    ASSERT_EQ(d->QueryInterface(UsbDB::IPacketStreamRecipient::iid, recipient.PutVoid()), S_OK);
    std::size_t at = 0;
    for (std::size_t n : capturegen::RandomChunkSizes(seed, bytes.size(), maxChunk)) {
      auto chunk = MemoryStreamOn(bytes.data() + at, n);
      ASSERT_EQ(recipient->PutStream(chunk.Get()), S_OK);
      at += n;
    }
  }

  // Waits until everything handed over is indexed and derived (and the queue, if any, empty).
  bool WaitIdle(UsbDB::IUsbDataBase* d, capturegen::TestPacketStreamQueue* queue = nullptr, int timeoutMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      // Progress and queue are read with the job suspended so that both belong to one moment.
      // Otherwise a chunk could leave the queue after the progress was read, and both would look
      // finished with that chunk still unindexed.
      d->SuspendJob(TRUE);  // returns once a running step has ended
      ULONGLONG indexed = 0, length = 0;
      const HRESULT hr = d->GetIndexProgress(&indexed, &length);
      // S_FALSE means that nothing is left to index, S_OK that the job is still behind. Without a
      // queue the progress alone decides.
      const bool idle = hr == S_FALSE && (!queue || queue->QueuedBytes() == 0);
      d->SuspendJob(FALSE);
      // Tested only after the job has been resumed, so that an error does not leave it suspended.
      if (hr != S_OK && hr != S_FALSE) return false;
      if (idle) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Time ran out. A failing GetIndexProgress gives the same answer, so the caller cannot tell
    // the two apart.
    return false;
  }

  // Counts and records of the database against the model (every record of each list is
  // compared when `stride` is 1, else a sample).
  void ExpectMatchesModel(UsbDB::IUsbDataBase* d, const ModelResult& m, ULONG stride = 1, bool reloaded = false) {
    using namespace UsbDB;
    ULONG n = 0;
    ASSERT_EQ(d->GetAtomCount(&n), S_OK);
    EXPECT_EQ(n, m.atoms);
    ASSERT_EQ(d->GetPacketCount(&n), S_OK);
    // The loops below use one index for both sides, so a differing count has to end the comparison
    // here. The atom count bounds no loop and is therefore only an EXPECT.
    ASSERT_EQ(n, m.packets.size());
    ASSERT_EQ(d->GetEventCount(&n), S_OK);
    ASSERT_EQ(n, m.events.size());
    ASSERT_EQ(d->GetTransactionCount(&n), S_OK);
    ASSERT_EQ(n, m.transactions.size());
    ASSERT_EQ(d->GetSofCount(&n), S_OK);
    ASSERT_EQ(n, m.sofRuns.size());
    ASSERT_EQ(d->GetItemCount(&n), S_OK);
    ASSERT_EQ(n, m.items.size());

    // With 10 packets and a stride of 4, packets 0, 4 and 8 are compared and the last one is not.
    // A stride of 0 would never end.
    for (ULONG i = 0; i < m.packets.size(); i += stride) {
      ComPtr<IUsbPacket2> p;
      ASSERT_EQ(d->GetPacket(i, &p), S_OK) << i;
      ULONG first = 0;
      ASSERT_EQ(p->GetAtom(&first, nullptr), S_OK);
      ASSERT_EQ(first, m.packets[i].firstAtom) << "packet " << i;
      BYTE pid = 0, cls = 0;
      p->GetPid(&pid);
      p->GetClass(&cls);
      ASSERT_EQ(pid, m.packets[i].pid) << "packet " << i;
      ASSERT_EQ(cls, m.packets[i].cls) << "packet " << i;
      ULONG startAtom = 0, endAtom = 0;
      ULONGLONG startTime = 0, endTime = 0;
      p->GetTimes(&startAtom, &startTime, &endAtom, &endTime);
      // Only the presence of a time is compared, not its value: ULONG(-1) stands for no atom. With
      // timeFlags 2 the start atom must be ULONG(-1) and the end atom must be a real one.
      ASSERT_EQ(startAtom != ULONG(-1), (m.packets[i].timeFlags & 1) != 0) << "packet " << i;
      ASSERT_EQ(endAtom != ULONG(-1), (m.packets[i].timeFlags & 2) != 0) << "packet " << i;
    }
    for (ULONG i = 0; i < m.events.size(); i += stride) {
      ComPtr<IUsbEvent> e;
      ASSERT_EQ(d->GetEvent(i, &e), S_OK) << i;
      ULONG atom = 0;
      WORD code = 0;
      e->GetAtomIndex(&atom);
      e->GetCode(&code);
      // events and eventCodes run in parallel: entry i of one holds the atom, entry i of the other
      // the code.
      ASSERT_EQ(atom, m.events[i]) << "event " << i;
      ASSERT_EQ(code, m.eventCodes[i]) << "event " << i;
    }
    for (ULONG i = 0; i < m.transactions.size(); i += stride) {
      ComPtr<IUsbTransaction> t;
      ASSERT_EQ(d->GetTransaction(i, &t), S_OK) << i;
      TransactionRecord r{};
      ASSERT_EQ(t->GetRecord(&r), S_OK);
      const ModelTransaction& x = m.transactions[i];
      ASSERT_EQ(r.firstPacket, x.firstPacket) << "transaction " << i;
      ASSERT_EQ(r.packetCount, x.count) << "transaction " << i;
      // Compared first, because the flags decide which fields below are looked at. Flags 0x22 lead
      // to the token and handshake checks but skip the prefix and data length.
      ASSERT_EQ(r.flags, x.flags) << "transaction " << i;
      // The stored form of a lone prefix keeps no CRC flag.
      if (!(reloaded && x.flags == 0x40)) {
        ASSERT_EQ(r.crcError, x.crcError) << "transaction " << i;
      }
      // Either bit is enough. A lone prefix (0x40) still has its PID compared after a reload; only
      // its CRC flag is left out.
      if (x.flags & 0x41) {
        ASSERT_EQ(r.prefixPid, x.prefixPid) << "transaction " << i;
      }
      if (x.flags & 0x02) {
        ASSERT_EQ(r.tokenPid, x.tokenPid) << "transaction " << i;
        ASSERT_EQ(r.address, x.address) << "transaction " << i;
        ASSERT_EQ(r.endpoint, x.endpoint) << "transaction " << i;
      }
      if (x.flags & 0x88) {
        ASSERT_EQ(r.dataLengthClass, x.lengthClass) << "transaction " << i;
      }
      if (x.flags & 0x20) {
        ASSERT_EQ(r.handshakePid, x.handshakePid) << "transaction " << i;
      }
    }
    for (ULONG i = 0; i < m.sofRuns.size(); i += stride) {
      // The index counts runs, not SOF packets: one record covers count packets and names the
      // first.
      SofFrameRecord r{};
      ASSERT_EQ(d->GetSofRecord(i, &r), S_OK) << i;
      ASSERT_EQ(r.firstPacket, m.sofRuns[i].firstPacket) << "SOF run " << i;
      ASSERT_EQ(r.count, m.sofRuns[i].count) << "SOF run " << i;
      ASSERT_EQ(r.frame, m.sofRuns[i].frame) << "SOF run " << i;
      ASSERT_EQ(r.crcError, m.sofRuns[i].crcError) << "SOF run " << i;
    }
    for (ULONG i = 0; i < m.items.size(); i += stride) {
      ComPtr<IUsbItem> item;
      ASSERT_EQ(d->GetItem(i, &item), S_OK) << i;
      // Starts at 9 rather than 0, which is a real kind, so a GetKind that writes nothing cannot
      // pass for a transaction.
      ULONG kind = 9, value = 0;
      item->GetKind(&kind);
      ASSERT_EQ(kind, m.items[i].kind) << "item " << i;
      // The value is an index into the list of the item's own kind, so the kind picks the getter;
      // anything but 0 and 1 is read as an event.
      const HRESULT hr = kind == 0 ? item->GetTransactionIndex(&value)
                                   : kind == 1 ? item->GetSofIndex(&value) : item->GetEventIndex(&value);
      ASSERT_EQ(hr, S_OK);
      ASSERT_EQ(value, m.items[i].value) << "item " << i;
    }
  }
};

}  // namespace usbdbtest
