// The capture controller over the simulated unit: repeat rings and their rotation, captures into
// the log document core, the size limit, the full-speed policy, the events of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/winapp/capture/LogController.h"
#include "application/winapp/capture/LogDevice.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/logdoc/LogDocument.h"
#include "application/winapp/logdoc/TempStreams.h"
#include "platform/win/profile/profile.h"
#include "tests/application/winapp/capture/CaptureTestSupport.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/simlogdevice/FakeCaptureClock.h"
#include "tests/support/simlogdevice/SimLogDevice.h"
#include "tests/support/testutil.h"

namespace {

using capturetest::Bytes;
using simlogdevice::SimLogDevice;
using simlogdevice::SimScript;

// The application's event receiver: records the codes, lets the test wait for one.
class EventRecorder : public RCObjectRootEx<RCObjectMultiThreadModel>, public IGlobalEventNotify {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<EventRecorder, IGlobalEventNotify, IUnknown>::Find(this, iid);
  }
  void Notify(int code) override {
    std::lock_guard<std::mutex> lock(m_);
    codes_.push_back(code);
    cv_.notify_all();
  }
  bool WaitFor(int code) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return CountLocked(code) > 0; });
  }
  int Count(int code) {
    std::lock_guard<std::mutex> lock(m_);
    return CountLocked(code);
  }
  std::vector<int> Codes() {
    std::lock_guard<std::mutex> lock(m_);
    return codes_;
  }

 protected:
  ~EventRecorder() = default;

 private:
  int CountLocked(int code) const { return static_cast<int>(std::count(codes_.begin(), codes_.end(), code)); }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<int> codes_;
};

// A target document that only records what the run asks of it (UI thread only).
class RecordingDoc : public RCObjectRootEx<RCObjectMultiThreadModel>, public IDocControllerFromLC {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<RecordingDoc, IDocControllerFromLC, IUnknown>::Find(this, iid);
  }
  bool Setup(std::pair<std::string, std::vector<std::string>*> p) {
    name_ = p.first;
    log_ = p.second;
    return true;
  }
  bool Connect(std::int32_t mode, bool reset, IPacketStreamQueue*, INotifyLimitation* limitation,
               IDocumentReady*) override {
    Say("Connect(" + std::to_string(mode) + "," + std::to_string(reset) + ")");
    limitation_ = limitation;
    // A database whose log is full already reaches the limit on its job thread as soon as it
    // is connected.
    if (fullAtConnect && !refuseConnect) std::thread([limitation] { limitation->LimitReached(); }).join();
    return !refuseConnect;
  }
  bool Disconnect(bool clear) override {
    Say("Disconnect(" + std::to_string(clear) + ")");
    return true;
  }
  bool SetLogDeviceEntry(const LogDeviceInfo* entry) override {
    Say(std::string("Entry(") + (entry ? entry->deviceTypeName : "null") + ")");
    return true;
  }
  bool ShowFrames(bool restore) override {
    Say("ShowFrames(" + std::to_string(restore) + ")");
    return true;
  }
  bool SetStartTime(const SYSTEMTIME* time, std::uint32_t sequence) override {
    Say("Start(" + std::to_string(sequence) + ")");
    return time != nullptr;
  }
  void UpdateStatusText() override {}
  INotifyLimitation* Limitation() const { return limitation_.Get(); }
  bool refuseConnect = false;
  bool fullAtConnect = false;

 protected:
  ~RecordingDoc() = default;

 private:
  void Say(const std::string& what) { log_->push_back(name_ + ":" + what); }
  std::string name_;
  std::vector<std::string>* log_ = nullptr;
  ComPtr<INotifyLimitation> limitation_;
};

// A unit that reports its port as the test says.
class PortSim : public SimLogDevice {
 public:
  bool CheckConnection(std::int32_t* errorFlags) override {
    *errorFlags = portFlags;
    return portFlags == 0;
  }
  std::int32_t portFlags = 0;
};

// A document's windows for the log document core: nothing to show.
class QuietUi : public DocUi {
 public:
  DocAnswer Ask(UINT, const std::string&, DocQuestion) override { return DocAnswer::Ok; }
};

class LogControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Path() + "/tmp");
    SetCaptureTempSettings(false, dir_.Path() + "/tmp/");
    pelmor::win::SetProfilePath(dir_.Path() + "/profile.ini");
    UsbDB::RegisterUsbDataBaseClass();
    ASSERT_TRUE(RCObject2<capturetest::FakeTemps>::Create(&temps_));
    SetTempStreamManager(temps_.Get());
    ASSERT_TRUE(RCObject2<EventRecorder>::Create(&events_));
    ASSERT_TRUE(RCObject2<PortSim>::Create(&unit_));
    info_.kind = kCaptureDeviceKindPlugin;
    info_.deviceTypeName = "Sim";
    info_.devicePath = "sim-1";
    info_.caps.maxRepeatDocuments = 8;
    LogControllerHooks hooks;
    hooks.post = [this](std::function<void()> work) {
      std::lock_guard<std::mutex> lock(postLock_);
      posted_.push_back(std::move(work));
    };
    hooks.createDocument = [this](bool vbus, IDocControllerFromLC** out) {
      vbusDocuments_ += vbus;
      return NewDocument(out);
    };
    hooks.warnFullSpeed = [this](const LogDeviceInfo&, bool* dontAsk) {
      ++warnings_;
      *dontAsk = dontAskAgain_;
      return acceptFullSpeed_;
    };
    hooks.showError = [this](UINT id) { errors_.push_back(id); };
    hooks.repeatCount = [this] { return repeatCount_; };
    hooks.createDevice = [this](const LogDeviceInfo& info) {
      ComPtr<SimLogDevice> unit(unit_.Get());
      return std::unique_ptr<CLogDevice>(new PluginLogDevice(
          info,
          [unit](const char*, const char*, pelmor::sdk::ILogDevice** out) {
            unit->AddRef();
            *out = unit.Get();
            return true;
          },
          &clock_));
    };
    SetLogControllerHooks(hooks);
    ASSERT_TRUE(CreateLogController(&controller_));
  }
  void TearDown() override {
    if (controller_) {
      EXPECT_TRUE(controller_->Stop(false));
    }
    controller_.Reset();
    SetLogControllerHooks({});
    SetTempStreamManager(nullptr);
    pelmor::win::SetProfilePath(std::string());
    SetCaptureTempSettings(true, "");
  }

  // Recording documents by default; the log document core when coreDocuments_ is set.
  bool NewDocument(IDocControllerFromLC** out) {
    if (coreDocuments_) {
      auto doc = std::make_unique<CPelmorDocCore>(&ui_);
      if (!doc->OnNewDocument() || !doc->GetCaptureController(out)) return false;
      cores_.push_back(std::move(doc));
      return true;
    }
    RecordingDoc* doc = nullptr;
    const std::string name = "doc" + std::to_string(docs_.size() + 1);
    if (!RCObject2<RecordingDoc, std::pair<std::string, std::vector<std::string>*>>::Create(&doc, {name, &calls_}))
      return false;
    docs_.push_back(ComPtr<RecordingDoc>::Attach(doc));  // the fixture keeps the creation reference
    doc->AddRef();
    *out = doc;
    return true;
  }
  ComPtr<RecordingDoc> Target() {
    IDocControllerFromLC* doc = nullptr;
    EXPECT_TRUE(NewDocument(&doc));
    calls_.clear();
    return ComPtr<RecordingDoc>::Attach(static_cast<RecordingDoc*>(doc));
  }
  // Runs what was posted to the UI thread.
  int Pump() {
    int n = 0;
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> lock(postLock_);
        if (posted_.empty()) return n;
        work = std::move(posted_.front());
        posted_.pop_front();
      }
      work();
      ++n;
    }
  }
  // The size limit as the document's database reports it: from another thread.
  bool ReportLimit(INotifyLimitation* limitation) {
    bool answer = true;
    std::thread([&] { answer = limitation->LimitReached(); }).join();
    return answer;
  }
  std::vector<std::string> TakeCalls() { return std::exchange(calls_, {}); }

  testutil::ScratchFolder dir_;
  simlogdevice::FakeCaptureClock clock_;
  ComPtr<capturetest::FakeTemps> temps_;
  ComPtr<EventRecorder> events_;
  ComPtr<PortSim> unit_;
  LogDeviceInfo info_;
  std::mutex postLock_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::string> calls_;
  std::vector<ComPtr<RecordingDoc>> docs_;
  QuietUi ui_;
  std::vector<std::unique_ptr<CPelmorDocCore>> cores_;
  bool coreDocuments_ = false;
  int vbusDocuments_ = 0;
  int warnings_ = 0;
  bool acceptFullSpeed_ = true;
  bool dontAskAgain_ = false;
  std::vector<UINT> errors_;
  std::int32_t repeatCount_ = 3;
  ComPtr<ILogController> controller_;
};

TEST_F(LogControllerTest, RepeatRingOfThreeRotatesWithSequenceNumbers) {
  const ComPtr<RecordingDoc> target = Target();
  controller_->SetMode(kCaptureModeRepeat);
  std::int32_t flags = 0;
  ASSERT_TRUE(controller_->Start(&info_, &flags, events_.Get(), target.Get()));
  EXPECT_EQ(flags, 0);
  EXPECT_TRUE(controller_->IsRunning());
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"doc1:Entry(Sim)", "doc1:ShowFrames(1)", "doc2:Entry(Sim)",
                                                   "doc2:ShowFrames(0)", "doc3:Entry(Sim)", "doc3:ShowFrames(0)",
                                                   "doc1:Connect(1,0)", "doc1:Start(1)"}));

  // Each full document hands the capture to the next, round the ring; the rotation waits for
  // the UI thread.
  const std::vector<std::vector<std::string>> rotations = {
      {"doc1:Disconnect(0)", "doc1:ShowFrames(0)", "doc2:Connect(1,1)", "doc2:ShowFrames(1)", "doc2:Start(2)"},
      {"doc2:Disconnect(0)", "doc2:ShowFrames(0)", "doc3:Connect(1,1)", "doc3:ShowFrames(1)", "doc3:Start(3)"},
      {"doc3:Disconnect(0)", "doc3:ShowFrames(0)", "doc1:Connect(1,1)", "doc1:ShowFrames(1)", "doc1:Start(4)"},
      {"doc1:Disconnect(0)", "doc1:ShowFrames(0)", "doc2:Connect(1,1)", "doc2:ShowFrames(1)", "doc2:Start(5)"}};
  RecordingDoc* current = docs_[0].Get();
  for (std::size_t i = 0; i < rotations.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(ReportLimit(current->Limitation()));
    EXPECT_FALSE(ReportLimit(current->Limitation()));  // reported again before it ran: one rotation
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_EQ(Pump(), 1);
    EXPECT_EQ(TakeCalls(), rotations[i]);
    current = docs_[(i + 1) % 3].Get();
  }
  EXPECT_EQ(events_->Codes(), std::vector<int>{});

  // A rotation that arrives once the stop began changes nothing.
  EXPECT_FALSE(ReportLimit(current->Limitation()));
  ASSERT_TRUE(controller_->Stop(true));
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{"doc2:Disconnect(1)"});
  Pump();
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_FALSE(controller_->IsRunning());
  EXPECT_EQ(events_->Codes(), std::vector<int>{GLOBAL_EVENT_CAPTURE_STOPPED});
  EXPECT_TRUE(ReportLimit(current->Limitation()));  // the run is gone
}

TEST_F(LogControllerTest, RepeatRingOfOneReconnectsTheSameDocumentWithReset) {
  repeatCount_ = 1;
  controller_->SetMode(kCaptureModeRepeat);
  std::int32_t flags = 0;
  ASSERT_TRUE(controller_->Start(&info_, &flags, events_.Get(), nullptr));
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"doc1:Entry(Sim)", "doc1:ShowFrames(1)", "doc1:Connect(1,0)",
                                                   "doc1:Start(1)"}));
  for (std::uint32_t sequence = 2; sequence <= 4; ++sequence) {
    EXPECT_FALSE(ReportLimit(docs_[0]->Limitation()));
    Pump();
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"doc1:Disconnect(0)", "doc1:ShowFrames(0)", "doc1:Connect(1,1)",
                                                     "doc1:ShowFrames(1)",
                                                     "doc1:Start(" + std::to_string(sequence) + ")"}));
  }
}

// A stop that comes after the current log was filled, before the next one took over: the next
// log takes what is still queued, stamped as the next segment, and comes to the front. (Without
// queued bytes nothing changes hands: see the ring of three.)
TEST_F(LogControllerTest, RepeatStopBeforeTheRotationHandsTheRestToTheNextLog) {
  unit_->SetScript(simlogdevice::ScriptOfBytes(Bytes(1000, 0x81)));
  controller_->SetMode(kCaptureModeRepeat);
  std::int32_t flags = 0;
  ASSERT_TRUE(controller_->Start(&info_, &flags, events_.Get(), nullptr));
  TakeCalls();
  EXPECT_FALSE(ReportLimit(docs_[0]->Limitation()));
  ASSERT_TRUE(controller_->Stop(false));
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"doc1:Disconnect(0)", "doc2:Connect(1,1)", "doc1:ShowFrames(0)",
                                                   "doc2:ShowFrames(1)", "doc2:Start(2)", "doc2:Disconnect(0)"}));
  Pump();  // the rotation posted before the stop changes nothing
  EXPECT_TRUE(TakeCalls().empty());
}

// The device's maximum cuts the ring; the setting keeps its value for the next device.
TEST_F(LogControllerTest, RepeatCountIsCutToTheDeviceMaximum) {
  repeatCount_ = 5;
  info_.caps.maxRepeatDocuments = 2;
  controller_->SetMode(kCaptureModeRepeat);
  std::int32_t flags = 0;
  ASSERT_TRUE(controller_->Start(&info_, &flags, events_.Get(), nullptr));
  EXPECT_EQ(docs_.size(), 2u);
  ASSERT_TRUE(controller_->Stop(false));
  EXPECT_EQ(repeatCount_, 5);

  // No document fits: the start fails cleanly.
  info_.caps.maxRepeatDocuments = 0;
  EXPECT_FALSE(controller_->Start(&info_, &flags, events_.Get(), nullptr));
  EXPECT_EQ(flags, kDeviceErrorStartFailed);
  EXPECT_FALSE(controller_->IsRunning());
}

TEST_F(LogControllerTest, ControllerWithoutARun) {
  EXPECT_TRUE(controller_->Stop(false));
  EXPECT_FALSE(controller_->IsRunning());
  EXPECT_EQ(controller_->GetDeviceBacklog(), 0u);
  EXPECT_FALSE(controller_->HasStartTrigger());
  // A second start while a run exists is refused and leaves the run alone.
  std::int32_t flags = 0;
  ASSERT_TRUE(controller_->Start(&info_, &flags, events_.Get(), nullptr));
  std::vector<std::string> reports;
  auto previous = pelmor::win::SetReporter([&](pelmor::win::ReportKind, const std::string& t) { reports.push_back(t); });
  EXPECT_FALSE(controller_->Start(&info_, &flags, events_.Get(), nullptr));
  pelmor::win::SetReporter(previous);
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_TRUE(controller_->IsRunning());
}

// A VBUS run: a VBUS document, the unit in VBUS mode; a size limit changes nothing.
TEST_F(LogControllerTest, VbusRunFeedsAVbusDocument) {
  controller_->SetMode(kCaptureModeVbus);
  std::int32_t flags = 0;
  ASSERT_TRUE(controller_->Start(&info_, &flags, events_.Get(), nullptr));
  EXPECT_EQ(vbusDocuments_, 1);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"doc1:Connect(1,0)", "doc1:Entry(Sim)"}));
  EXPECT_FALSE(controller_->HasStartTrigger());
  EXPECT_TRUE(ReportLimit(docs_[0]->Limitation()));
  EXPECT_EQ(Pump(), 0);
  ASSERT_TRUE(controller_->Stop(false));
  EXPECT_EQ(unit_->Log().captureModes.front(), 2);
  EXPECT_EQ(events_->Codes(), std::vector<int>{GLOBAL_EVENT_CAPTURE_STOPPED});
}

// A normal run into a log that is full already: the limit its database reaches while it is being
// connected is reported, once.
TEST_F(LogControllerTest, RunIntoAFullLogReportsTheLimit) {
  const ComPtr<RecordingDoc> target = Target();
  target->fullAtConnect = true;
  std::int32_t flags = 0;
  ASSERT_TRUE(controller_->Start(&info_, &flags, events_.Get(), target.Get()));
  EXPECT_TRUE(events_->WaitFor(GLOBAL_EVENT_SIZE_LIMIT));
  // The database tells it again as its job goes on: still one report.
  EXPECT_TRUE(ReportLimit(target->Limitation()));
  ASSERT_TRUE(controller_->Stop(false));
  EXPECT_EQ(events_->Count(GLOBAL_EVENT_SIZE_LIMIT), 1);
}

// A start that cannot connect its document or start the unit fails with 0x4000000, leaves the
// document disconnected and the unit closed.
TEST_F(LogControllerTest, FailedStartsLeaveNothingRunning) {
  struct Case {
    const char* name;
    bool refuseConnect, unitStartFails;
    std::vector<std::string> calls;
  };
  for (const Case& c : {Case{"document refuses", true, false, {"doc1:Connect(1,0)"}},
                        Case{"unit does not start", false, true,
                             {"doc1:Connect(1,0)", "doc1:Entry(Sim)", "doc1:Disconnect(0)"}}}) {
    SCOPED_TRACE(c.name);
    docs_.clear();
    const ComPtr<RecordingDoc> target = Target();
    target->refuseConnect = c.refuseConnect;
    SimScript script;
    script.startFails = c.unitStartFails;
    unit_->SetScript(script);
    std::int32_t flags = 0;
    EXPECT_FALSE(controller_->Start(&info_, &flags, events_.Get(), target.Get()));
    EXPECT_EQ(flags, kDeviceErrorStartFailed);
    EXPECT_FALSE(controller_->IsRunning());
    EXPECT_EQ(TakeCalls(), c.calls);
    const simlogdevice::SimLog log = unit_->Log();
    EXPECT_EQ(log.closes, log.opens);
  }
  EXPECT_TRUE(events_->Codes().empty());
}

// A unit on a full-speed port: the capability word at 28 decides.
TEST_F(LogControllerTest, FullSpeedPolicy) {
  struct Case {
    const char* name;
    std::int32_t port;
    std::int32_t policy;
    int profileBefore;
    bool accept, dontAsk;
    bool started;
    std::int32_t flags;
    int warnings;
    std::vector<UINT> errors;
    int profileAfter;
  };
  const Case cases[] = {
      {"warn, accepted, ask again", 0x400000, 1, 0, true, false, true, 0x400000, 1, {}, 0},
      {"warn, accepted, never ask", 0x400000, 1, 0, true, true, true, 0x400000, 1, {}, 1},
      {"warn, already accepted", 0x400000, 1, 1, false, false, true, 0x400000, 0, {}, 1},
      {"warn, declined", 0x400000, 1, 0, false, true, false, kDeviceErrorReported, 1, {}, 0},
      {"refuse", 0x400000, 2, 1, true, false, false, kDeviceErrorReported, 0, {kIdsFullSpeedRefused}, 1},
      {"go on", 0x400000, 0, 0, false, false, true, 0x400000, 0, {}, 0},
      {"no link", 0x200000, 1, 0, true, false, false, 0x200000, 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pelmor::win::WriteProfileInt("CONFIG", "FullSpeedOk", c.profileBefore);
    unit_->portFlags = c.port;
    info_.caps.fullSpeedPolicy = c.policy;
    acceptFullSpeed_ = c.accept;
    dontAskAgain_ = c.dontAsk;
    warnings_ = 0;
    errors_.clear();
    const int opensBefore = unit_->Log().opens;
    std::int32_t flags = 0;
    EXPECT_EQ(controller_->Start(&info_, &flags, events_.Get(), nullptr), c.started);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(warnings_, c.warnings);
    EXPECT_EQ(errors_, c.errors);
    EXPECT_EQ(pelmor::win::GetProfileInt("CONFIG", "FullSpeedOk", 0), c.profileAfter);
    EXPECT_EQ(controller_->IsRunning(), c.started);
    EXPECT_TRUE(controller_->Stop(false));
    const simlogdevice::SimLog log = unit_->Log();
    EXPECT_EQ(log.opens, opensBefore + 1);
    EXPECT_EQ(log.closes, log.opens);  // a refused unit is closed at once
  }
}

// A normal capture into a new log document: every record arrives; the unit's own stop is
// reported once, the stop once.
TEST_F(LogControllerTest, CaptureIntoANewDocumentKeepsEveryRecord) {
  capturegen::CaptureWriter w;
  capturegen::GenerateTransactionMix(w, 7, 5000, true);
  SimScript script = simlogdevice::ScriptOfBytes(w.Bytes());
  script.selfStop = true;
  unit_->SetScript(script);
  coreDocuments_ = true;
  capturetest::Watchdog watchdog(120, "capture into a document");
  std::int32_t flags = 0;
  ASSERT_TRUE(controller_->Start(&info_, &flags, events_.Get(), nullptr));
  ASSERT_EQ(cores_.size(), 1u);
  CPelmorDocCore& doc = *cores_[0];
  EXPECT_EQ(doc.ConnectMode(), 1);
  EXPECT_EQ(doc.CaptureTrigger(), nullptr);
  ASSERT_TRUE(events_->WaitFor(GLOBAL_EVENT_DEVICE_STOPPED));
  ASSERT_TRUE(controller_->Stop(false));
  EXPECT_EQ(doc.ConnectMode(), 0);
  EXPECT_EQ(events_->Codes(), (std::vector<int>{GLOBAL_EVENT_DEVICE_STOPPED, GLOBAL_EVENT_CAPTURE_STOPPED}));
  // Everything queued reached the database before the run let go of it.
  ULONG atoms = 0;
  for (int i = 0; i < 30000; ++i) {
    doc.Database()->GetAtomCount(&atoms);
    if (atoms >= w.Atoms().size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(atoms, w.Atoms().size());
}

// A 1 MB limit: the run reports it once, however often the database reports it, and the
// document keeps the whole records that fit.
TEST_F(LogControllerTest, SizeLimitStopsANormalRunOnce) {
  capturegen::CaptureWriter w;
  capturegen::GenerateInNakPolling(w, 100000);  // 3.4 MB
  unit_->SetScript(simlogdevice::ScriptOfBytes(w.Bytes()));
  CPelmorDocCore::SetCaptureSizeLimit(1);
  coreDocuments_ = true;
  capturetest::Watchdog watchdog(120, "capture to its size limit");
  std::int32_t flags = 0;
  ASSERT_TRUE(controller_->Start(&info_, &flags, events_.Get(), nullptr));
  ASSERT_TRUE(events_->WaitFor(GLOBAL_EVENT_SIZE_LIMIT));
  ASSERT_TRUE(controller_->Stop(false));
  CPelmorDocCore::SetCaptureSizeLimit(2048);
  EXPECT_EQ(events_->Count(GLOBAL_EVENT_SIZE_LIMIT), 1);
  EXPECT_EQ(events_->Count(GLOBAL_EVENT_CAPTURE_STOPPED), 1);
  ULONGLONG indexed = 0, length = 0;
  cores_[0]->Database()->GetIndexProgress(&indexed, &length);
  EXPECT_LE(length, 1048576u);
  EXPECT_GT(length + 8, 1048576u);  // the records are at most 6 bytes long
  const auto& atoms = w.Atoms();
  EXPECT_TRUE(std::any_of(atoms.begin(), atoms.end(),
                          [&](const capturegen::AtomInfo& a) { return a.offset + a.length == length; }));
}

// A repeated capture of 1 MB logs whose file changes fall inside records, the first one before
// the unit has sent the rest of its record: every record the unit sent is in exactly one log,
// in the order sent, and each log begins with a whole record.
TEST_F(LogControllerTest, RepeatRotationInsideARecordKeepsEveryRecordOnce) {
  constexpr std::uint64_t kLimit = 1048576;
  capturegen::CaptureWriter w;
  capturegen::GenerateInNakPolling(w, 80000);  // 2.7 MB: three logs
  const auto& atoms = w.Atoms();
  std::vector<std::uint64_t> starts;
  for (const capturegen::AtomInfo& a : atoms) starts.push_back(a.offset);
  ASSERT_FALSE(std::binary_search(starts.begin(), starts.end(), kLimit));  // the limit cuts a record
  // The unit has sent the bytes up to the first log's limit only.
  SimScript upToLimit = simlogdevice::ScriptOfBytes(w.Bytes());
  upToLimit.total = kLimit;
  unit_->SetScript(upToLimit);
  CPelmorDocCore::SetCaptureSizeLimit(1);
  coreDocuments_ = true;
  repeatCount_ = 3;
  controller_->SetMode(kCaptureModeRepeat);
  capturetest::Watchdog watchdog(240, "a repeated capture across records");
  std::int32_t flags = 0;
  ASSERT_TRUE(controller_->Start(&info_, &flags, events_.Get(), nullptr));
  ASSERT_EQ(cores_.size(), 3u);
  auto progress = [&](std::size_t i) {
    ULONGLONG indexed = 0, length = 0;
    cores_[i]->Database()->GetIndexProgress(&indexed, &length);
    return std::make_pair(indexed, length);
  };
  // The first log has taken its megabyte and indexed the whole records in it; the cut is looked
  // for at once, while the rest of the record that the limit cuts has not come.
  const std::uint64_t lastWhole = *(std::upper_bound(starts.begin(), starts.end(), kLimit) - 1);
  while (progress(0) != std::make_pair(ULONGLONG{lastWhole}, ULONGLONG{kLimit}))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The rest comes; the rotations run on the UI thread.
  SimScript all = simlogdevice::ScriptOfBytes(w.Bytes());
  all.selfStop = true;
  unit_->SetScript(all);
  auto stored = [&] {
    ULONGLONG sum = 0;
    for (std::size_t i = 0; i < cores_.size(); ++i) {
      const auto [indexed, length] = progress(i);
      if (indexed != length) return ULONGLONG{0};
      sum += length;
    }
    return sum;
  };
  while (stored() != w.Bytes().size()) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(events_->WaitFor(GLOBAL_EVENT_DEVICE_STOPPED));
  ASSERT_TRUE(controller_->Stop(false));
  CPelmorDocCore::SetCaptureSizeLimit(2048);

  // Log by log: its bytes continue the previous log's, start at a record and hold exactly the
  // records sent in that range.
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < cores_.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "log " << i + 1);
    UsbDB::IUsbDataBase* db = cores_[i]->Database();
    ULONG count = 0;
    ASSERT_EQ(db->GetAtomCount(&count), S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(db->GetAtomRangeStream(0, count, &stream), S_OK);
    const Bytes got = capturetest::ReadAll(stream.Get());
    ASSERT_TRUE(std::binary_search(starts.begin(), starts.end(), offset));
    EXPECT_EQ(Bytes(w.Bytes().begin() + offset, w.Bytes().begin() + offset + got.size()), got);
    const auto first = std::lower_bound(starts.begin(), starts.end(), offset);
    const auto end = std::lower_bound(starts.begin(), starts.end(), offset + got.size());
    EXPECT_EQ(count, static_cast<ULONG>(end - first));
    offset += got.size();
  }
  EXPECT_EQ(offset, w.Bytes().size());
}

// The worker's reports become events once each; a read failure also refuses further data.
TEST_F(LogControllerTest, DeviceReportsBecomeEvents) {
  struct Case {
    const char* name;
    bool selfStopError;
    std::uint64_t readFailsAt;
    int code;
  };
  for (const Case& c : {Case{"stopped with its error flag", true, simlogdevice::kNever, GLOBAL_EVENT_DEVICE_STOPPED_ERROR},
                        Case{"reads failed", false, 20000, GLOBAL_EVENT_READ_FAILED},
                        Case{"no temp stream", false, simlogdevice::kNever, GLOBAL_EVENT_TEMP_STREAM_FAILED}}) {
    SCOPED_TRACE(c.name);
    ComPtr<EventRecorder> events;
    ASSERT_TRUE(RCObject2<EventRecorder>::Create(&events));
    capturegen::CaptureWriter w;
    capturegen::GenerateInNakPolling(w, 2000);
    SimScript script = simlogdevice::ScriptOfBytes(w.Bytes());
    script.selfStop = c.selfStopError;
    script.selfStopError = c.selfStopError;
    script.readFailsAt = c.readFailsAt;
    unit_.Reset();
    ASSERT_TRUE(RCObject2<PortSim>::Create(&unit_));
    unit_->SetScript(script);
    coreDocuments_ = true;
    temps_->refuse = c.code == GLOBAL_EVENT_TEMP_STREAM_FAILED;
    capturetest::Watchdog watchdog(120, c.name);
    std::int32_t flags = 0;
    ASSERT_TRUE(controller_->Start(&info_, &flags, events.Get(), nullptr));
    ASSERT_TRUE(events->WaitFor(c.code));
    ASSERT_TRUE(controller_->Stop(false));
    EXPECT_EQ(events->Codes(), (std::vector<int>{c.code, GLOBAL_EVENT_CAPTURE_STOPPED}));
  }
}

}  // namespace
