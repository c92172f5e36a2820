// The log document as a capture target: connecting its database to a run's queue, the marker
// between appended captures, the size limit, connecting from another thread, disconnecting, and
// the stamp of a repeat segment.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "application/winapp/capture/CaptureQueue.h"
#include "application/winapp/capture/LogDevice.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/logdoc/DatePictures.h"
#include "application/winapp/logdoc/LogDocument.h"
#include "application/winapp/logdoc/TempStreams.h"
#include "application/winapp/usbdb/database/TempStreamManager.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "platform/ui/resources.h"
#include "platform/win/report.h"
#include "tests/application/winapp/logdoc/LogFileTestSupport.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/capturegen/TestQueue.h"
#include "tests/support/testutil.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using logtest::AtomsOf;
using logtest::PacketRecord;
using logtest::PacketsOf;
using logtest::WaitTaken;

// A document's windows: work for the UI thread waits until the test runs it.
class QueuedUi : public DocUi {
 public:
  DocAnswer Ask(UINT id, const std::string&, DocQuestion question) override {
    asked.push_back(id);
    return question == DocQuestion::YesNo ? DocAnswer::Yes : DocAnswer::Ok;
  }
  bool ViewsAgreeToClear() override { return agreeToClear; }
  void PostNotification(int code) override {
    std::lock_guard<std::mutex> lock(mutex);
    notifications.push_back(code);
  }
  void RunOnUiThread(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(mutex);
    pending.push_back(std::move(work));
  }
  void TitleChanged() override { ++titleChanges; }
  void ShowStatusText(const std::string& text) override { statusTexts.push_back(text); }
  // Runs the queued work on the calling thread.
  int Pump() {
    int n = 0;
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (pending.empty()) return n;
        work = std::move(pending.front());
        pending.pop_front();
      }
      work();
      ++n;
    }
  }
  std::vector<int> Notifications() {
    std::lock_guard<std::mutex> lock(mutex);
    return notifications;
  }

  std::mutex mutex;
  std::deque<std::function<void()>> pending;
  std::vector<int> notifications;
  std::vector<UINT> asked;
  std::vector<std::string> statusTexts;
  bool agreeToClear = true;
  int titleChanges = 0;
};

// A run's queue as the document sees it: records what is pushed, keeps the consumer the
// document registers and rings it; `stopping` makes DocumentReady answer as a stopping run.
// As a run does, it drops the consumer when the document disconnects (the reference does not
// hold the document's database) and keeps none while stopping.
class RecordingQueue : public RCObjectRootEx<RCObjectMultiThreadModel>, public IPacketStreamQueue, public IDocumentReady {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<RecordingQueue, IPacketStreamQueue, IDocumentReady, IUnknown>::Find(this, iid);
  }
  bool Setup() { return capturegen::CreateTestPacketStreamQueue(&inner_); }

  bool PushStream(IStream* chunk) override {
    {
      std::lock_guard<std::mutex> lock(lock_);
      STATSTG st{};
      chunk->Stat(&st, STATFLAG_NONAME);
      pushedSizes_.push_back(st.cbSize.QuadPart);
      if (!inner_->PushStream(chunk)) return false;
    }
    Ring();
    return true;
  }
  bool Pop(ULONG maxBytes, ULONG flags, ULONG* bytes, IStream** stream) override {
    std::lock_guard<std::mutex> lock(lock_);
    return inner_->Pop(maxBytes, flags, bytes, stream);
  }
  bool DocumentReady(UsbDB::INotifyQueueUpdate* consumer) override {
    {
      std::lock_guard<std::mutex> lock(lock_);
      consumer_ = consumer;
      ++readyCalls_;
    }
    Ring();
    if (stopping) DropConsumer();
    return !stopping;
  }
  void DropConsumer() {
    ComPtr<UsbDB::INotifyQueueUpdate> old;
    std::lock_guard<std::mutex> lock(lock_);
    old = std::move(consumer_);
  }
  // Pushes raw records as one chunk.
  bool Push(const Bytes& bytes) {
    ComPtr<IStream> s = testutil::MemoryStreamOn(bytes.data(), bytes.size());
    return PushStream(s.Get());
  }
  std::vector<std::uint64_t> PushedSizes() {
    std::lock_guard<std::mutex> lock(lock_);
    return pushedSizes_;
  }
  int ReadyCalls() {
    std::lock_guard<std::mutex> lock(lock_);
    return readyCalls_;
  }
  bool stopping = false;

 protected:
  ~RecordingQueue() = default;

 private:
  void Ring() {
    ComPtr<UsbDB::INotifyQueueUpdate> consumer;
    {
      std::lock_guard<std::mutex> lock(lock_);
      consumer = consumer_;
    }
    if (consumer) consumer->QueueUpdated();
  }
  std::mutex lock_;
  ComPtr<capturegen::TestPacketStreamQueue> inner_;
  ComPtr<UsbDB::INotifyQueueUpdate> consumer_;
  std::vector<std::uint64_t> pushedSizes_;
  int readyCalls_ = 0;
};

// Counts the limit notices (from the database's job thread).
class AtomicLimitCounter : public RCObjectRootEx<RCObjectMultiThreadModel>, public INotifyLimitation {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<AtomicLimitCounter, INotifyLimitation, IUnknown>::Find(this, iid);
  }
  bool LimitReached() override {
    ++count;
    return true;
  }
  std::atomic<int> count{0};
};

// Counts stops of the log controller a failed scheduled connect asks for.
class StopCounter : public RCObjectRootEx<RCObjectMultiThreadModel>, public ILogController {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<StopCounter, ILogController, IUnknown>::Find(this, iid); }
  void SetMode(std::int32_t) override {}
  std::int32_t GetMode() override { return 0; }
  bool Start(const LogDeviceInfo*, std::int32_t*, IGlobalEventNotify*, IDocControllerFromLC*) override { return false; }
  bool Stop(bool) override {
    ++stops;
    return true;
  }
  bool IsRunning() override { return true; }
  std::uint32_t GetDeviceBacklog() override { return 0; }
  bool HasStartTrigger() override { return false; }
  int stops = 0;
};

// Polls until the database has taken and derived everything queued (a condition, not a delay).
bool WaitIndexed(UsbDB::IUsbDataBase* db, ULONG atoms) {
  for (int i = 0; i < 30000; ++i) {
    ULONG count = 0;
    ULONGLONG indexed = 0, length = 0;
    db->SuspendJob(TRUE);
    const HRESULT hr = db->GetIndexProgress(&indexed, &length);
    db->GetAtomCount(&count);
    db->SuspendJob(FALSE);
    if (FAILED(hr)) return false;
    if (hr == S_FALSE && count >= atoms) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// IN/NAK polling: transactions only, so the last item is never a bus event.
Bytes Polling(std::size_t transactions) {
  capturegen::CaptureWriter w;
  capturegen::GenerateInNakPolling(w, transactions);
  return w.Bytes();
}

// The records of a saved log: the data behind its head (A at 40, head size B at 48).
Bytes LogRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < 52) return {};
  std::uint64_t a = 0;
  std::uint32_t b = 0;
  for (int i = 7; i >= 0; --i) a = a << 8 | file[40 + i];
  for (int i = 3; i >= 0; --i) b = b << 8 | file[48 + i];
  if (b > file.size() || a > file.size() - b) return {};
  return Bytes(file.begin() + b, file.begin() + b + static_cast<std::ptrdiff_t>(a));
}

class LogDocControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Path() + "/tmp");
    SetCaptureTempSettings(false, dir_.Path() + "/tmp/");
    UsbDB::RegisterUsbDataBaseClass();
    ASSERT_TRUE(doc_.OnNewDocument());
    ASSERT_TRUE(doc_.GetCaptureController(&part_));
    queue_ = NewQueue();
    ASSERT_NE(queue_, nullptr);
    ASSERT_TRUE(RCObject2<AtomicLimitCounter>::Create(&limit_));
  }
  void TearDown() override {
    CPelmorDocCore::SetCaptureSizeLimit(2048);
    SetCaptureTempSettings(true, "");
  }
  bool Connect(bool reset = false) { return part_->Connect(1, reset, queue_, limit_.Get(), queue_); }
  // What a run does when it leaves the document: disconnect it, then drop its consumer.
  bool Disconnect(RecordingQueue* queue, bool clearModified = false) {
    const bool done = part_->Disconnect(clearModified);
    queue->DropConsumer();
    return done;
  }
  // A new queue, kept until the test ends (it has two IUnknown bases: held through one).
  RecordingQueue* NewQueue() {
    RecordingQueue* q = nullptr;
    if (!RCObject2<RecordingQueue>::Create(&q)) return nullptr;
    keep_.push_back(ComPtr<IPacketStreamQueue>::Attach(static_cast<IPacketStreamQueue*>(q)));
    return q;
  }
  ULONG Atoms() {
    ULONG n = 0;
    doc_.Database()->GetAtomCount(&n);
    return n;
  }

  testutil::ScratchFolder dir_;
  QueuedUi ui_;
  CPelmorDocCore doc_{&ui_};
  ComPtr<IDocControllerFromLC> part_;
  std::vector<ComPtr<IPacketStreamQueue>> keep_;
  std::vector<ComPtr<CaptureQueue>> runs_;
  RecordingQueue* queue_ = nullptr;
  ComPtr<AtomicLimitCounter> limit_;
};

TEST_F(LogDocControllerTest, CaptureIntoANewDocumentTakesEveryRecordWithoutAMarker) {
  const Bytes traffic = Polling(2000);
  ASSERT_TRUE(Connect());
  EXPECT_EQ(doc_.ConnectMode(), 1);
  EXPECT_TRUE(doc_.CaptureAttached());
  EXPECT_TRUE(doc_.FirstDataPending());
  EXPECT_TRUE(queue_->PushedSizes().empty());  // an empty document gets no marker
  EXPECT_EQ(doc_.UndoCount(), 1u);             // the capture can be undone

  ASSERT_TRUE(queue_->Push(traffic));
  ASSERT_TRUE(WaitIndexed(doc_.Database(), static_cast<ULONG>(AtomsOf(traffic))));
  EXPECT_EQ(Atoms(), AtomsOf(traffic));
  EXPECT_EQ(Atoms(), 12000u);  // 2000 transactions of six atoms

  doc_.SetModifiedFlag(true);
  EXPECT_TRUE(Disconnect(queue_, true));
  EXPECT_EQ(doc_.ConnectMode(), 0);
  EXPECT_FALSE(doc_.IsModified());
  // A second connect is allowed once disconnected; while connected it is refused.
  ASSERT_TRUE(Connect());
  EXPECT_FALSE(Connect());
  Disconnect(queue_);
}

// An appended capture starts behind exactly one {01 01} marker, unless the log already ends
// with one.
TEST_F(LogDocControllerTest, AppendedCaptureGetsOneStartMarker) {
  capturegen::CaptureWriter marker;
  marker.Event(1);
  ASSERT_EQ(marker.Bytes(), (Bytes{0x01, 0x01}));

  struct Case {
    const char* name;
    bool endsWithMarker;
    std::vector<std::uint64_t> pushedOnConnect;
  };
  for (const Case& c : {Case{"ends with traffic", false, {2}}, Case{"ends with the marker", true, {}}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(doc_.OnNewDocument());
    RecordingQueue* first = NewQueue();
    RecordingQueue* second = NewQueue();
    ASSERT_TRUE(part_->Connect(1, false, first, limit_.Get(), first));
    Bytes data = Polling(100);
    if (c.endsWithMarker) data.insert(data.end(), {0x01, 0x01});
    ASSERT_TRUE(first->Push(data));
    const ULONG before = static_cast<ULONG>(AtomsOf(data));
    ASSERT_TRUE(WaitIndexed(doc_.Database(), before));
    Disconnect(first);

    ASSERT_TRUE(part_->Connect(1, false, second, limit_.Get(), second));
    EXPECT_EQ(second->PushedSizes(), c.pushedOnConnect);
    const Bytes more = Polling(50);
    ASSERT_TRUE(second->Push(more));
    const ULONG expected = before + static_cast<ULONG>(c.pushedOnConnect.size() + AtomsOf(more));
    ASSERT_TRUE(WaitIndexed(doc_.Database(), expected));
    EXPECT_EQ(Atoms(), expected);
    Disconnect(second);
  }
}

// Once a capture is connected to a saved log, its database no longer holds what the file holds
// (the cache beside the log is then not written unless the log is saved again).
TEST_F(LogDocControllerTest, CaptureConnectedToASavedLogMakesItDifferFromTheFile) {
  const Bytes traffic = Polling(200);
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(queue_->Push(traffic));
  ASSERT_TRUE(WaitIndexed(doc_.Database(), static_cast<ULONG>(AtomsOf(traffic))));
  Disconnect(queue_);
  part_.Reset();  // no capture attached: the save asks nothing
  ASSERT_TRUE(doc_.Save(dir_.Path() + "/kept.plg"));
  EXPECT_TRUE(doc_.HoldsLogFile());
  ASSERT_TRUE(doc_.GetCaptureController(&part_));
  RecordingQueue* second = NewQueue();
  ASSERT_TRUE(part_->Connect(1, false, second, limit_.Get(), second));
  EXPECT_FALSE(doc_.HoldsLogFile());
  Disconnect(second);
}

// Records pasted after a capture that stopped at the log size limit are taken: the limit held
// back only that capture's data. A capture after them still finds the log full.
TEST_F(LogDocControllerTest, RecordsPastedAfterACaptureStoppedAtTheLimitAreTaken) {
  ComPtr<ITemporaryStreamManager> temps;
  ASSERT_TRUE(UsbDB::CreateTempStreamManager(0, 0, (dir_.Path() + "/tmp/").c_str(), 0, 0, &temps));
  SetTempStreamManager(temps.Get());
  CPelmorDocCore::SetCaptureSizeLimit(1);  // 1 MiB
  ASSERT_TRUE(Connect());
  const Bytes chunk = Polling(20000);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue_->Push(chunk));
  for (int i = 0; i < 30000 && limit_->count.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(limit_->count.load(), 1);
  ASSERT_TRUE(WaitIndexed(doc_.Database(), 0));
  Disconnect(queue_);
  ui_.Pump();
  ULONGLONG indexed = 0, length = 0;
  doc_.Database()->GetIndexProgress(&indexed, &length);
  const ULONG atoms = Atoms();

  const Bytes pasted = Polling(100);
  ASSERT_TRUE(doc_.SaveUndoPoint(false));
  ASSERT_EQ(doc_.PasteRecords(pasted.data(), pasted.size()), pasted.size());
  ASSERT_TRUE(WaitIndexed(doc_.Database(), atoms + static_cast<ULONG>(AtomsOf(pasted))));
  ULONGLONG after = 0;
  doc_.Database()->GetIndexProgress(&indexed, &after);
  EXPECT_EQ(after, length + pasted.size());
  EXPECT_EQ(indexed, after);

  RecordingQueue* second = NewQueue();
  ASSERT_TRUE(part_->Connect(1, false, second, limit_.Get(), second));
  ASSERT_TRUE(second->Push(chunk));
  for (int i = 0; i < 30000 && limit_->count.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(limit_->count.load(), 2);
  Disconnect(second);
  ui_.Pump();
  doc_.Database()->GetIndexProgress(&indexed, &length);
  EXPECT_EQ(length, after);
  SetTempStreamManager(nullptr);
}

TEST_F(LogDocControllerTest, SizeLimitIsReportedOnceAndHoldsTheData) {
  CPelmorDocCore::SetCaptureSizeLimit(1);  // 1 MiB
  ASSERT_TRUE(Connect());
  const Bytes chunk = Polling(20000);  // 680,000 bytes: the second chunk crosses the limit
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue_->Push(chunk));
  for (int i = 0; i < 30000 && limit_->count.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(WaitIndexed(doc_.Database(), 0));
  ASSERT_TRUE(queue_->Push(chunk));  // more data after the limit changes nothing
  queue_->Push(chunk);
  ASSERT_TRUE(WaitIndexed(doc_.Database(), 0));
  EXPECT_EQ(limit_->count.load(), 1);
  ULONGLONG indexed = 0, length = 0;
  doc_.Database()->GetIndexProgress(&indexed, &length);
  // The log ends with a whole record (this queue gives the rest of the record the limit cut).
  EXPECT_GT(length + 16, 1048576u);
  EXPECT_LT(length, 1048576u + 16);
  EXPECT_EQ(indexed, length);
  Disconnect(queue_);

  // A second capture into the log, with the same limit, is told at once that the log is full
  // (a run told nothing would capture into nothing until stopped), and takes none of its data.
  RecordingQueue* second = NewQueue();
  ASSERT_TRUE(part_->Connect(1, false, second, limit_.Get(), second));
  ASSERT_TRUE(second->Push(chunk));
  for (int i = 0; i < 30000 && limit_->count.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(limit_->count.load(), 2);
  ASSERT_TRUE(WaitIndexed(doc_.Database(), 0));
  ULONGLONG after = 0;
  doc_.Database()->GetIndexProgress(&indexed, &after);
  EXPECT_EQ(after, length);
  Disconnect(second);
}

// However the capture before it stopped inside a record, an appended capture starts behind the
// last whole record: the log reads back record by record as the first capture's whole records,
// one start marker and the appended capture, with every packet, also after a save and a reopen;
// undoing the append gives back the first capture's whole records. The captures come through the
// queue of a normal capture run, which cuts its data where the bytes end.
TEST_F(LogDocControllerTest, AppendedCaptureStartsBehindTheLastWholeRecord) {
  enum class Stop {
    SizeLimit,          // the log size limit fell inside the record
    SizeLimitThenFull,  // the same, then a capture told at once that the log is full
    InsideRecord,       // stopped by the user, a time limit, an unplugged unit or a full disk
    StoppingAtConnect,  // a start that was stopping before the log was connected
    Reopened,           // stopped inside a record, saved, and the log opened again
  };
  struct Record {
    std::size_t size;    // of the record the capture stopped in
    std::size_t inside;  // bytes of it the capture holds
  };
  const Record records[] = {{4, 1},     {4, 3},     {6, 2},       {111, 1},     {517, 1},    {517, 2},
                            {517, 341}, {517, 516}, {4097, 1},    {4097, 2048}, {4097, 4096}};
  const Bytes second = [] {
    capturegen::CaptureWriter w;
    capturegen::GenerateInNakPolling(w, 40);
    w.Data(capturegen::kPidData0, Bytes(512, 0x3C));
    return w.Bytes();
  }();
  const auto newRun = [&] {
    CaptureQueue* q = nullptr;
    EXPECT_TRUE(CreateCaptureQueue(CaptureQueue::RunKind::Normal, nullptr, nullptr, nullptr, &q));
    runs_.push_back(ComPtr<CaptureQueue>::Attach(q));
    return q;
  };
  const auto push = [](CaptureQueue* q, const Bytes& bytes) {
    ComPtr<IStream> s = testutil::MemoryStreamOn(bytes.data(), bytes.size());
    return q->PushStream(s.Get());
  };
  const auto leave = [&](CaptureQueue* q) {
    part_->Disconnect(false);
    q->DropConsumer();
  };
  const auto waitForLimits = [&](int n) {
    for (int i = 0; i < 30000 && limit_->count.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return limit_->count.load() == n;
  };
  for (Stop stop : {Stop::SizeLimit, Stop::SizeLimitThenFull, Stop::InsideRecord, Stop::StoppingAtConnect,
                    Stop::Reopened}) {
    for (const Record& r : records) {
      SCOPED_TRACE(testing::Message() << "stop " << static_cast<int>(stop) << ", record of " << r.size << " bytes, "
                                      << r.inside << " of them captured");
      const bool limited = stop == Stop::SizeLimit || stop == Stop::SizeLimitThenFull;
      const std::size_t end = limited ? 1048576 : 70000;  // where the first capture stops
      // Traffic, empty records up to the record the capture stops in, the record, more traffic.
      capturegen::CaptureWriter w;
      capturegen::GenerateInNakPolling(w, (end - r.inside - 40) / 34);
      while (w.Bytes().size() < end - r.inside) w.EmptyAtom(false);
      const Bytes whole = w.Bytes();
      Bytes first = whole;
      const Bytes record = PacketRecord(r.size);
      ASSERT_EQ(record.size(), r.size);
      first.insert(first.end(), record.begin(), record.end());
      capturegen::CaptureWriter behind;
      capturegen::GenerateInNakPolling(behind, 100);
      first.insert(first.end(), behind.Bytes().begin(), behind.Bytes().end());
      const Bytes captured = limited ? first : Bytes(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(end));

      CPelmorDocCore::SetCaptureSizeLimit(limited ? 1 : 2048);
      ASSERT_TRUE(doc_.OnNewDocument());
      const int limits = limit_->count.load();
      CaptureQueue* q = newRun();
      if (stop == Stop::StoppingAtConnect) {
        q->SetStopping(true);  // the run had stopped with its data queued
        ASSERT_TRUE(push(q, captured));
        ASSERT_TRUE(part_->Connect(1, false, q, limit_.Get(), q));
        ASSERT_TRUE(WaitTaken(doc_.Database(), static_cast<ULONG>(AtomsOf(whole)), end));
      } else {
        ASSERT_TRUE(part_->Connect(1, false, q, limit_.Get(), q));
        // Chunks cut anywhere, as the run cuts them by age.
        const std::size_t cuts[] = {0, captured.size() / 3, captured.size() / 3 * 2 + 7, captured.size()};
        for (int i = 0; i < 3; ++i)
          ASSERT_TRUE(push(q, Bytes(captured.begin() + static_cast<std::ptrdiff_t>(cuts[i]),
                                    captured.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1]))));
        if (limited) {
          ASSERT_TRUE(waitForLimits(limits + 1));
        }
        ASSERT_TRUE(WaitTaken(doc_.Database(), static_cast<ULONG>(AtomsOf(whole)), limited ? 0 : end));
        leave(q);
      }
      if (stop == Stop::SizeLimitThenFull) {
        CaptureQueue* full = newRun();
        ASSERT_TRUE(part_->Connect(1, false, full, limit_.Get(), full));
        ASSERT_TRUE(push(full, Polling(10)));
        ASSERT_TRUE(waitForLimits(limits + 2));
        leave(full);
      }
      if (stop == Stop::Reopened) {
        part_.Reset();
        ASSERT_TRUE(doc_.Save(dir_.Path() + "/first.plg"));
        ASSERT_EQ(LogRecords(dir_.Path() + "/first.plg"), captured);
        doc_.DeleteContents();
        ASSERT_TRUE(doc_.OpenLog(dir_.Path() + "/first.plg"));
        ASSERT_TRUE(doc_.GetCaptureController(&part_));
      }

      CPelmorDocCore::SetCaptureSizeLimit(100);
      CaptureQueue* next = newRun();
      ASSERT_TRUE(part_->Connect(1, false, next, limit_.Get(), next));
      ASSERT_TRUE(push(next, second));
      Bytes expected = whole;
      expected.insert(expected.end(), {0x01, 0x01});
      expected.insert(expected.end(), second.begin(), second.end());
      ASSERT_TRUE(WaitIndexed(doc_.Database(), static_cast<ULONG>(AtomsOf(expected))));
      leave(next);

      const auto expectRecords = [&](CPelmorDocCore& doc, const Bytes& bytes) {
        ULONGLONG indexed = 0, length = 0;
        ULONG atoms = 0, packets = 0;
        doc.Database()->GetIndexProgress(&indexed, &length);
        doc.Database()->GetAtomCount(&atoms);
        doc.Database()->GetPacketCount(&packets);
        EXPECT_EQ(indexed, bytes.size());
        EXPECT_EQ(length, bytes.size());
        EXPECT_EQ(atoms, AtomsOf(bytes));
        EXPECT_EQ(packets, PacketsOf(bytes));
      };
      expectRecords(doc_, expected);
      part_.Reset();
      const std::string saved = dir_.Path() + "/appended.plg";
      ASSERT_TRUE(doc_.Save(saved));
      EXPECT_EQ(LogRecords(saved), expected);
      {
        // A copy, without the cache beside the saved log: its database is made from its records.
        const std::string copy = dir_.Path() + "/copy.plg";
        std::filesystem::copy_file(saved, copy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(dir_.Path() + "/copy.uvd");
        QueuedUi ui;
        CPelmorDocCore reopened(&ui);
        ASSERT_TRUE(reopened.OpenLog(copy));
        ASSERT_TRUE(WaitIndexed(reopened.Database(), static_cast<ULONG>(AtomsOf(expected))));
        expectRecords(reopened, expected);
      }
      ASSERT_TRUE(doc_.Undo());
      ASSERT_TRUE(WaitIndexed(doc_.Database(), static_cast<ULONG>(AtomsOf(whole))));
      expectRecords(doc_, whole);
      ASSERT_TRUE(doc_.GetCaptureController(&part_));
    }
  }
}

// Called on another thread, Connect answers at once and the work waits for the document's thread.
TEST_F(LogDocControllerTest, ConnectFromAnotherThreadRunsOnTheDocumentThread) {
  bool answer = false;
  std::thread([&] { answer = Connect(); }).join();
  EXPECT_TRUE(answer);
  EXPECT_EQ(doc_.ConnectMode(), 0);
  EXPECT_EQ(queue_->ReadyCalls(), 0);
  EXPECT_EQ(ui_.Pump(), 1);
  EXPECT_EQ(doc_.ConnectMode(), 1);
  EXPECT_EQ(queue_->ReadyCalls(), 1);
  Disconnect(queue_);
}

// A scheduled connect that fails stops the capture and reports an internal error.
TEST_F(LogDocControllerTest, FailedScheduledConnectStopsTheCapture) {
  ComPtr<StopCounter> controller;
  ASSERT_TRUE(RCObject2<StopCounter>::Create(&controller));
  doc_.SetLogController(controller.Get());
  std::vector<std::string> reports;
  auto previous = pelmor::win::SetReporter([&](pelmor::win::ReportKind, const std::string& t) { reports.push_back(t); });
  ui_.agreeToClear = false;  // the reset cannot clear the document
  std::thread([&] { EXPECT_TRUE(Connect(true)); }).join();
  ui_.Pump();
  pelmor::win::SetReporter(previous);
  EXPECT_EQ(controller->stops, 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("Internal error"), std::string::npos);
  EXPECT_EQ(doc_.ConnectMode(), 0);
  doc_.SetLogController(nullptr);
}

// A run that is stopping already leaves the document unconnected, its database polling the queue.
TEST_F(LogDocControllerTest, ConnectToAStoppingRunLeavesTheDatabasePolling) {
  Disconnect(queue_);
  EXPECT_FALSE(doc_.Database()->SetIdleCheck(FALSE));
  queue_->stopping = true;
  ASSERT_TRUE(Connect());
  EXPECT_EQ(doc_.ConnectMode(), 0);
  EXPECT_FALSE(doc_.CaptureAttached() && doc_.ConnectMode() != 0);
  EXPECT_TRUE(doc_.Database()->SetIdleCheck(FALSE));  // polling was on
}

TEST_F(LogDocControllerTest, ResetEmptiesTheDocumentBeforeConnecting) {
  ASSERT_TRUE(Connect());
  const Bytes data = Polling(100);
  ASSERT_TRUE(queue_->Push(data));
  ASSERT_TRUE(WaitIndexed(doc_.Database(), static_cast<ULONG>(AtomsOf(data))));
  Disconnect(queue_);
  RecordingQueue* next = NewQueue();
  ASSERT_TRUE(part_->Connect(1, true, next, limit_.Get(), next));
  EXPECT_EQ(Atoms(), 0u);
  EXPECT_TRUE(next->PushedSizes().empty());  // emptied: no marker
  Disconnect(next);
}

// The frames are shown or minimised by notification; the status text goes to the main window.
TEST_F(LogDocControllerTest, FramesAndStatusText) {
  part_->ShowFrames(true);
  part_->ShowFrames(false);
  const std::vector<int> notes = ui_.Notifications();
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(std::vector<int>(notes.end() - 2, notes.end()), (std::vector<int>{2, 3}));
  doc_.SetCaptureStatusSource({[] { return true; }, [] { return 0x90000u; }, "%u bytes wait", "Unit"});
  part_->UpdateStatusText();
  EXPECT_EQ(ui_.statusTexts, (std::vector<std::string>{"589824 bytes wait"}));
}

// The part counts as handed out while a run holds it; once the document is gone, the part a
// run still holds answers false.
TEST_F(LogDocControllerTest, HandedOutUntilReleasedAndSafeAfterTheDocument) {
  EXPECT_TRUE(doc_.CaptureAttached());
  part_.Reset();
  EXPECT_FALSE(doc_.CaptureAttached());

  ComPtr<IDocControllerFromLC> kept;
  {
    QueuedUi ui;
    CPelmorDocCore doc(&ui);
    ASSERT_TRUE(doc.OnNewDocument());
    ASSERT_TRUE(doc.GetCaptureController(&kept));
  }
  EXPECT_FALSE(kept->Connect(1, false, queue_, limit_.Get(), queue_));
  EXPECT_FALSE(kept->ShowFrames(true));
  EXPECT_TRUE(kept->Disconnect(false));
}

class MessageStrings : public pelmor::ui::ResourceModule {
 public:
  explicit MessageStrings(std::map<UINT, std::string> table) : table_(std::move(table)) {
    previous_ = pelmor::ui::SetResourceModule(this);
  }
  ~MessageStrings() override { pelmor::ui::SetResourceModule(previous_); }
  std::optional<std::string> FindString(UINT id, pelmor::ui::UiLanguage) const override {
    auto it = table_.find(id);
    if (it == table_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::uint8_t> FindImage(UINT) const override { return {}; }

 private:
  std::map<UINT, std::string> table_;
  const pelmor::ui::ResourceModule* previous_ = nullptr;
};

TEST_F(LogDocControllerTest, StartTimeStampsTitleAndComment) {
  SYSTEMTIME t;
  t.wYear = 2026, t.wMonth = 3, t.wDay = 7, t.wDayOfWeek = 6, t.wHour = 14, t.wMinute = 5, t.wSecond = 9;
  struct Case {
    std::string base;
    std::uint32_t sequence;
    std::string title;
  };
  for (const Case& c : {Case{"Log1[3]", 4, "Log1[4]"}, Case{"Log1", 4, "Log1[4]"}, Case{"Log1]", 2, "[2]"},
                        Case{"A[1]B[2]", 12, "A[1]B[12]"}}) {
    SCOPED_TRACE(c.base);
    doc_.SetBaseTitle(c.base);
    EXPECT_TRUE(part_->SetStartTime(&t, c.sequence));
    EXPECT_EQ(doc_.BaseTitle(), c.title);
    EXPECT_EQ(doc_.Comment(), "2026/03/07 14:05:09");  // the default pictures
    EXPECT_TRUE(doc_.IsModified());
    EXPECT_EQ(doc_.ComposeTitle(), c.title + " : (2026/03/07 14:05:09)");
  }
  EXPECT_EQ(ui_.titleChanges, 4);

  // The host's pictures when it has them; a call from another thread waits for the document's.
  MessageStrings strings({{62448, "dd.MM.yy"}, {62778, "h:mm tt"}});
  std::thread([&] { EXPECT_TRUE(part_->SetStartTime(&t, 5)); }).join();
  EXPECT_EQ(doc_.BaseTitle(), "A[1]B[12]");
  ui_.Pump();
  EXPECT_EQ(doc_.BaseTitle(), "A[1]B[5]");
  EXPECT_EQ(doc_.Comment(), "07.03.26 2:05 PM");
}

TEST(DatePictures, FormatsThePictureLetters) {
  SYSTEMTIME t;
  t.wYear = 2005, t.wMonth = 1, t.wDay = 2, t.wDayOfWeek = 0, t.wHour = 0, t.wMinute = 7, t.wSecond = 30;
  struct Case {
    const char* picture;
    bool date;
    const char* text;
  };
  for (const Case& c : {Case{"yyyy/MM/dd", true, "2005/01/02"}, Case{"d/M/yy", true, "2/1/05"},
                        Case{"dddd, MMMM d", true, "Sunday, January 2"}, Case{"ddd MMM", true, "Sun Jan"},
                        Case{"'day' d 'o''clock' M", true, "day 2 o'clock 1"}, Case{"gg yyyy", true, " 2005"},
                        Case{"HH:mm:ss", false, "00:07:30"}, Case{"h:m:s t", false, "12:7:30 A"},
                        Case{"hh 'h' tt", false, "12 h AM"}}) {
    SCOPED_TRACE(c.picture);
    EXPECT_EQ(c.date ? FormatDatePicture(t, c.picture) : FormatTimePicture(t, c.picture), c.text);
  }
}

}  // namespace
