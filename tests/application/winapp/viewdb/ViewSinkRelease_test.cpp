// Unhooking an event sink, for every object of the databases that tells a sink of its events:
// once the unhook returns, no call runs in the sink any more and none comes after, so the sink's
// owner may go at once; also while a call is under way and while events keep coming.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/packets/UsbAtomList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/transactions/TransactionList.h"
#include "application/winapp/viewdb/UsbViewDatabase.h"
#include "application/winapp/viewdb/UsbViewList.h"
#include "application/winapp/viewdb/UsbViewRow.h"
#include "platform/storage/storage.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/capturegen/FaultStorage.h"
#include "tests/support/testutil.h"
#include "tests/support/usbdb/FakeDataBase.h"
#include "tests/support/usbdb/ListTestSupport.h"

namespace UsbDB {
namespace {
using namespace std::chrono_literals;
using usbdbtest::Bytes;

// A sink whose next call can be held inside it until the test lets it go. It counts the calls
// that come after its owner has released it.
class HeldSink final : public IUsbEventSink {
 public:
  ~HeldSink() { LetGo(); }
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  void OnEvent(DWORD, DWORD) override { Called(); }
  void OnFailure(HRESULT) override { Called(); }

  void HoldNextCall() {
    std::lock_guard hold(m_);
    holdNext_ = true;
  }
  bool WaitHeld() {
    std::unique_lock hold(m_);
    return cv_.wait_for(hold, 60s, [&] { return inside_; });
  }
  void LetGo() {
    std::lock_guard hold(m_);
    holdNext_ = inside_ = false;
    cv_.notify_all();
  }
  void MarkReleased() { released_ = true; }
  int CallsAfterRelease() const { return late_; }

 private:
  void Called() {
    if (released_) ++late_;
    std::unique_lock hold(m_);
    if (!holdNext_) return;
    inside_ = true;
    cv_.notify_all();
    cv_.wait(hold, [&] { return !holdNext_; });
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool holdNext_ = false, inside_ = false;
  std::atomic<bool> released_{false};
  std::atomic<int> late_{0};
};

// Bytes of two complete transactions (IN, NAK), a chunk that always makes new rows.
const Bytes& TwoTransactions() {
  static const Bytes bytes = [] {
    capturegen::CaptureWriter w;
    const std::uint8_t in[3] = {0x69, 0x81, 0x0A}, nak[1] = {0x5A};
    for (int i = 0; i < 2; ++i) {
      w.Packet(in);
      w.Packet(nak);
    }
    return Bytes(w.Bytes().begin(), w.Bytes().end());
  }();
  return bytes;
}

// An object that tells sinks of its events, behind one face.
class Holder {
 public:
  virtual ~Holder() = default;
  virtual void Hook(IUsbEventSink* sink) = 0;
  virtual void Unhook(IUsbEventSink* sink) = 0;
  // Makes the holder call its sinks, on the calling thread or on one of its own.
  virtual void Fire() = 0;
  // Returns once the calls of every earlier Fire are over.
  virtual void Settle() = 0;
};

// A packet database over a scratch file: new data reaches its sinks from its job thread.
class PacketDataBase : public Holder {
 public:
  PacketDataBase() {
    SetCaptureTempSettings(false, dir_.Path() + "/");
    RegisterUsbDataBaseClass();
    EXPECT_EQ(pelmor::storage::CreateDocfile((dir_.Path() + "/db.cf").c_str(),
                                             STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root_),
              S_OK);
    EXPECT_EQ(CreateComponentInstance(CLSID_UsbDataBase, nullptr, 1, IUsbDataBase::iid, db.PutVoid()), S_OK);
    ComPtr<IMemoryStream> records;
    EXPECT_TRUE(CreateMemoryStream(&records));
    records->Reserve(16);
    EXPECT_EQ(db->Open(ComPtr<IStream>(records.Get()).Get(), root_.Get(), nullptr), S_OK);
  }
  ~PacketDataBase() override {
    db->Close();
    db.Reset();
    root_.Reset();
    SetCaptureTempSettings(true, "");
  }
  void Hook(IUsbEventSink* sink) override { EXPECT_EQ(db->AdviseSink(50, sink), S_OK); }
  void Unhook(IUsbEventSink* sink) override { EXPECT_EQ(db->UnadviseSink(sink), S_OK); }
  void Fire() override {
    ComPtr<IPacketStreamRecipient> recipient;
    ASSERT_EQ(db->QueryInterface(IPacketStreamRecipient::iid, recipient.PutVoid()), S_OK);
    const Bytes& bytes = TwoTransactions();
    ASSERT_EQ(recipient->PutStream(testutil::MemoryStreamOn(bytes.data(), bytes.size()).Get()), S_OK);
  }
  void Settle() override {
    for (;;) {
      db->SuspendJob(TRUE);  // a running step, with its notices, has ended
      ULONGLONG indexed = 0, length = 0;
      const HRESULT hr = db->GetIndexProgress(&indexed, &length);
      db->SuspendJob(FALSE);
      if (hr != S_OK) return;
      std::this_thread::sleep_for(1ms);
    }
  }

  ComPtr<IUsbDataBase> db;

 private:
  testutil::ScratchFolder dir_;
  ComPtr<IStorage> root_;
};

// A view database over a packet database: its owner hears of new rows from the views' job thread.
class ViewDataBaseOwner : public Holder {
 public:
  ViewDataBaseOwner() {
    RegisterUsbViewDatabaseClass();
    EXPECT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE, 0,
                               &storage_),
              S_OK);
    EXPECT_TRUE(CreateUsbViewDatabase(&view_));
    EXPECT_EQ(view_->Open(packets_.db.Get(), storage_.Get(), nullptr), S_OK);
  }
  ~ViewDataBaseOwner() override { view_->Close(); }
  void Hook(IUsbEventSink* sink) override { EXPECT_EQ(view_->Start(50, sink), S_OK); }
  // As the log view lets its view database go.
  void Unhook(IUsbEventSink*) override { view_->Start(0xFFFFFFFF, nullptr); }
  void Fire() override { packets_.Fire(); }
  void Settle() override {
    packets_.Settle();
    for (;;) {
      view_->SuspendJob(TRUE);
      ULONG done = 0, total = 0;
      const HRESULT hr = view_->GetProgress(&done, &total);
      view_->SuspendJob(FALSE);
      if (hr != S_OK) return;
      std::this_thread::sleep_for(1ms);
    }
  }

 private:
  PacketDataBase packets_;
  ComPtr<IStorage> storage_;
  ComPtr<IUsbViewDatabase> view_;
};

// A list over storage whose writes fail on demand: its failure notices reach its sink on the
// thread that wrote. Each Fire empties the list (writes working) and makes it fail again.
class FailingList : public Holder {
 public:
  struct Faces {
    std::function<HRESULT()> add, flush, clear;
    std::function<void(IUsbEventSink*, BOOL)> setSink;
    std::function<void()> close;
  };
  using Opener = std::function<Faces(IStorage*)>;

  explicit FailingList(const Opener& open) {
    faults_->writeError = STG_E_WRITEFAULT;
    list_ = open(capturegen::MakeFaultStorage(usbdbtest::SubStorage(root_.Get(), u"L").Get(), faults_).Get());
  }
  ~FailingList() override { list_.close(); }
  void Hook(IUsbEventSink* sink) override { list_.setSink(sink, TRUE); }
  void Unhook(IUsbEventSink*) override { list_.setSink(nullptr, FALSE); }
  void Fire() override {
    faults_->failWrites = false;
    EXPECT_EQ(list_.clear(), S_OK);
    EXPECT_EQ(list_.add(), S_OK);
    faults_->failWrites = true;
    // The record-set lists fail when their blocks are written, the event list at once.
    if (SUCCEEDED(list_.add())) list_.flush();
    faults_->failWrites = false;
  }
  void Settle() override {}

 private:
  ComPtr<IStorage> root_ = usbdbtest::ScratchRoot();
  std::shared_ptr<capturegen::FaultSwitch> faults_ = std::make_shared<capturegen::FaultSwitch>();
  Faces list_;
};

// The lists with sinks of their own kind: the record-set lists share theirs (the transaction
// list stands for them), the event list and the view list have their own.
FailingList::Opener TransactionListOpener() {
  return [](IStorage* s) {
    ComPtr<ITransactionList> l;
    EXPECT_EQ(CreateComponentInstance(CLSID_TransactionList, nullptr, 0, ITransactionList::iid, l.PutVoid()), S_OK);
    EXPECT_EQ(l->Open(s, nullptr, nullptr), S_OK);
    auto n = std::make_shared<ULONG>(0);
    return FailingList::Faces{[l, n] {
                                const ULONG i = (*n)++;
                                return l->AddPacket(i, usbdbtest::MakePacket({0x5A}, i).Get());
                              },
                              [l] { return l->Flush(); }, [l] { return l->Clear(); },
                              [l](IUsbEventSink* sink, BOOL on) { l->SetEventSink(sink, on); }, [l] { l->Close(); }};
  };
}

FailingList::Opener EventListOpener() {
  return [](IStorage* s) {
    ComPtr<IUsbAtomList> atoms;
    EXPECT_EQ(CreateComponentInstance(CLSID_UsbAtomList, nullptr, 0, IUsbAtomList::iid, atoms.PutVoid()), S_OK);
    ComPtr<IStorage> atomStorage;
    EXPECT_EQ(s->CreateStorage(u"Atom", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &atomStorage), S_OK);
    EXPECT_EQ(atoms->Open(atomStorage.Get(), nullptr, nullptr), S_OK);
    capturegen::CaptureWriter w;
    w.Event(0xC0, Bytes{1, 0});
    EXPECT_EQ(atoms->AppendChunk(usbdbtest::StreamOf(Bytes(w.Bytes().begin(), w.Bytes().end())).Get()), S_OK);
    EXPECT_EQ(atoms->IndexStep(1000), S_OK);
    ComPtr<IUsbEventList> l;
    EXPECT_EQ(CreateComponentInstance(CLSID_UsbEventList, nullptr, 0, IUsbEventList::iid, l.PutVoid()), S_OK);
    EXPECT_EQ(l->Open(s, nullptr, atoms.Get()), S_OK);
    return FailingList::Faces{[l] { return l->AddEvent(0); }, [l] { return l->Flush(); }, [l] { return l->Clear(); },
                              [l](IUsbEventSink* sink, BOOL on) { l->SetEventSink(sink, on); },
                              [l, atoms] {
                                l->Close();
                                atoms->Close();
                              }};
  };
}

FailingList::Opener ViewListOpener() {
  return [](IStorage* s) {
    ComPtr<usbdbtest::FakeDataBase> db;
    usbdbtest::FakeDataBase* d = nullptr;
    RCObject2<usbdbtest::FakeDataBase>::Create(&d);
    db = ComPtr<usbdbtest::FakeDataBase>::Attach(d);
    ComPtr<IUsbViewList> l;
    EXPECT_TRUE(CreateUsbViewList(&l));
    EXPECT_EQ(l->Open(s, nullptr, db.Get()), S_OK);
    auto n = std::make_shared<ULONG>(0);
    return FailingList::Faces{[l, n] {
                                // A block's worth of event rows.
                                std::vector<ViewRowRecord> rows(kViewRowsPerBlock);
                                for (ViewRowRecord& r : rows) {
                                  r.kind = kViewRowEvent;
                                  r.itemNumber = r.first = (*n)++;
                                  r.count = 1;
                                }
                                return l->AppendRows(rows.data(), ULONG(rows.size()));
                              },
                              [l] { return l->Flush(); }, [l] { return l->Clear(); },
                              [l](IUsbEventSink* sink, BOOL on) { l->SetEventSink(sink, on); },
                              [l, db] { l->Close(); }};
  };
}

struct Kind {
  const char* name;
  std::function<std::unique_ptr<Holder>()> make;
};

std::vector<Kind> Kinds() {
  return {
      {"packet database", [] { return std::make_unique<PacketDataBase>(); }},
      {"view database's owner", [] { return std::make_unique<ViewDataBaseOwner>(); }},
      {"record-set list", [] { return std::make_unique<FailingList>(TransactionListOpener()); }},
      {"event list", [] { return std::make_unique<FailingList>(EventListOpener()); }},
      {"view list", [] { return std::make_unique<FailingList>(ViewListOpener()); }},
  };
}

TEST(SinkRelease, AnUnhookWaitsForTheCallUnderWayAndNoCallFollowsIt) {
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    std::unique_ptr<Holder> holder = kind.make();
    HeldSink sink;
    holder->Hook(&sink);
    sink.HoldNextCall();
    std::thread firing([&] { holder->Fire(); });
    ASSERT_TRUE(sink.WaitHeld());

    std::mutex m;
    std::condition_variable cv;
    bool unhooked = false;
    std::thread unhooking([&] {
      holder->Unhook(&sink);
      sink.MarkReleased();
      std::lock_guard hold(m);
      unhooked = true;
      cv.notify_all();
    });
    {
      // The unhook has every chance to return early: it must not while the call runs.
      std::unique_lock hold(m);
      EXPECT_FALSE(cv.wait_for(hold, 200ms, [&] { return unhooked; }));
    }
    sink.LetGo();
    unhooking.join();
    firing.join();

    holder->Fire();
    holder->Settle();
    EXPECT_EQ(sink.CallsAfterRelease(), 0);
  }
}

TEST(SinkRelease, NoSinkIsCalledAfterItsUnhookWhileEventsKeepComing) {
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    std::unique_ptr<Holder> holder = kind.make();
    std::vector<std::unique_ptr<HeldSink>> sinks;
    std::atomic<bool> stop{false};
    std::thread firing([&] {
      while (!stop) holder->Fire();
    });
    for (int i = 0; i < 200; ++i) {
      sinks.push_back(std::make_unique<HeldSink>());
      holder->Hook(sinks.back().get());
      std::this_thread::yield();
      holder->Unhook(sinks.back().get());
      sinks.back()->MarkReleased();
    }
    stop = true;
    firing.join();
    holder->Settle();
    int late = 0;
    for (const auto& sink : sinks) late += sink->CallsAfterRelease();
    EXPECT_EQ(late, 0);
  }
}

// The log view lets its view database go while the packet database's job is telling the sinks
// of new data: the view database's sink, and a sink hooked after it, are never called again.
TEST(SinkRelease, AViewDatabaseReleasedWhileThePacketDatabaseDeliversIsNotCalled) {
  HeldSink first, after, owner;  // outlive the database, which holds the first one to its end
  PacketDataBase packets;
  RegisterUsbViewDatabaseClass();
  packets.Hook(&first);
  ComPtr<IStorage> storage;
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE, 0,
                             &storage),
            S_OK);
  ComPtr<IUsbViewDatabase> view;
  ASSERT_TRUE(CreateUsbViewDatabase(&view));
  ASSERT_EQ(view->Open(packets.db.Get(), storage.Get(), nullptr), S_OK);
  ASSERT_EQ(view->Start(50, &owner), S_OK);
  packets.Hook(&after);

  first.HoldNextCall();
  packets.Fire();
  ASSERT_TRUE(first.WaitHeld());  // the job is telling the sinks, the view's and `after` still to come
  view->Start(0xFFFFFFFF, nullptr);
  owner.MarkReleased();
  view->Close();
  view.Reset();  // the view database is gone
  packets.Unhook(&after);
  after.MarkReleased();
  first.LetGo();
  packets.Settle();
  EXPECT_EQ(after.CallsAfterRelease(), 0);
  EXPECT_EQ(owner.CallsAfterRelease(), 0);
}

}  // namespace
}  // namespace UsbDB
