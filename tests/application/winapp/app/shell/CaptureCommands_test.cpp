// The decisions of the capture commands and of the log-device selection: command states in each
// phase, the document a start writes into, what a failed start shows, the lookup of a unit by
// path, arrivals, and the notification object the plug-ins call from their threads.
#include "application/winapp/app/shell/CaptureCommands.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "application/winapp/app/plugins/DeviceError.h"
#include "application/winapp/capture/LogDevice.h"

namespace {

// One expected answer of CaptureCommandState. A row also implies that leaveAsIs is false, so a
// command that has to keep its present look cannot be put into such a table.
struct StateRow {
  UINT command;
  bool enabled;
  bool checked;
};

// Repeat mode, a suitable active document and a selected VBUS unit are fixed here, so the tables
// of the phases differ by the two flags alone. Tests of the other conditions change single fields
// of the result afterwards.
CaptureUiInputs Phase(bool initialising, bool running) {
  CaptureUiInputs in;
  in.initialising = initialising;
  in.running = running;
  in.mode = kCaptureModeRepeat;
  in.activeLogOrVbusDoc = true;
  in.selectedVbusCapture = true;
  return in;
}

void ExpectStates(const CaptureUiInputs& in, std::initializer_list<StateRow> rows, const char* phase) {
  for (const StateRow& r : rows) {
    const std::optional<CommandUiState> s = CaptureCommandState(r.command, in);
    // The states below are read through the optional, so an empty one has to end the helper here.
    // ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(s) << r.command;
    EXPECT_FALSE(s->leaveAsIs) << phase << " " << r.command;
    EXPECT_EQ(s->enabled, r.enabled) << phase << " " << r.command;
    EXPECT_EQ(s->checked, r.checked) << phase << " " << r.command;
  }
}

TEST(CaptureCommandStateTest, WhileInitialising) {
  const CaptureUiInputs in = Phase(true, false);
  ExpectStates(in,
               {{kCmdStart, false, false},
                {kCmdStop, false, false},
                {kCmdModeNormal, false, false},
                {kCmdModeRepeat, false, false},
                {kCmdModeVbus, false, false},
                {kCmdIdleOnly, false, false}},
               "initialising");
  // Checked apart from the table because ExpectStates demands that leaveAsIs is false.
  EXPECT_TRUE(CaptureCommandState(kCmdToggleCapture, in)->leaveAsIs);
}

TEST(CaptureCommandStateTest, WhileIdle) {
  // Stop carries the check mark while nothing runs, and the toggle command carries it during a
  // capture. The two tables for idle and capturing therefore show these marks swapped.
  ExpectStates(Phase(false, false),
               {{kCmdStart, true, false},
                {kCmdStop, true, true},
                {kCmdToggleCapture, true, false},
                {kCmdModeNormal, true, false},
                {kCmdModeRepeat, true, true},
                {kCmdModeVbus, true, false},
                {kCmdIdleOnly, true, false}},
               "idle");
}

TEST(CaptureCommandStateTest, WhileCapturing) {
  ExpectStates(Phase(false, true),
               {{kCmdStart, false, false},
                {kCmdStop, true, false},
                {kCmdToggleCapture, true, true},
                {kCmdModeNormal, false, false},
                {kCmdModeRepeat, false, true},  // the running capture's mode stays marked
                {kCmdModeVbus, false, false},
                {kCmdIdleOnly, false, false}},
               "capturing");
}

TEST(CaptureCommandStateTest, StopNeedsALogOrVbusDocumentAndVbusModeAVbusUnit) {
  CaptureUiInputs in = Phase(false, true);
  in.activeLogOrVbusDoc = false;
  // Without a log or VBUS document Stop is disabled in both phases, and while idle it also loses
  // the check mark that it has in the idle table.
  EXPECT_FALSE(CaptureCommandState(kCmdStop, in)->enabled);
  in.running = false;
  EXPECT_FALSE(CaptureCommandState(kCmdStop, in)->enabled);
  EXPECT_FALSE(CaptureCommandState(kCmdStop, in)->checked);
  in = Phase(false, false);
  in.mode = kCaptureModeVbus;
  EXPECT_TRUE(CaptureCommandState(kCmdModeVbus, in)->checked);
  in.selectedVbusCapture = false;
  EXPECT_FALSE(CaptureCommandState(kCmdModeVbus, in)->enabled);
  EXPECT_TRUE(CaptureCommandState(kCmdModeVbus, in)->checked);  // F5 still starts a VBUS capture
  // Neither flag of the phase is set here, so the missing main window alone makes the toggle
  // command keep its look.
  in.hasMainWindow = false;
  EXPECT_TRUE(CaptureCommandState(kCmdToggleCapture, in)->leaveAsIs);
  // This id gets an empty optional, which differs from a state with leaveAsIs set: callers have to
  // test the optional before they read it.
  EXPECT_FALSE(CaptureCommandState(32798, in));
}

TEST(RecordingTargetTest, LogDocumentInNormalAndRepeatMode) {
  // The second value marks a VBUS document, the third an empty one, and the fourth is the kind.
  // holdingData and fromFile differ in the kind alone, which is what separates them under setting
  // 2.
  const TargetCandidate fresh{true, false, true, 0};
  const TargetCandidate holdingData{true, false, false, 0};
  const TargetCandidate fromFile{true, false, false, 1};
  const TargetCandidate emptyFromFile{true, false, true, 1};
  struct Row {
    std::int32_t setting;
    TargetCandidate doc;
    TargetUse use;
  };
  // Setting 0 takes each of these documents as it is. Setting 1 looks at emptiness and not at the
  // kind: emptyFromFile is accepted, fromFile is not. Setting 2 looks at the kind: kind 0 is
  // cleared first, even when already empty, and kind 1 is refused. The values 3 and -1 give no
  // target.
  const Row rows[] = {
      {0, fresh, TargetUse::AsItIs},      {0, holdingData, TargetUse::AsItIs},
      {0, fromFile, TargetUse::AsItIs},   {1, fresh, TargetUse::AsItIs},
      {1, holdingData, TargetUse::None},  {1, fromFile, TargetUse::None},
      {1, emptyFromFile, TargetUse::AsItIs}, {2, fresh, TargetUse::AfterClearing},
      {2, holdingData, TargetUse::AfterClearing}, {2, fromFile, TargetUse::None},
      {3, fresh, TargetUse::None},        {-1, holdingData, TargetUse::None},
  };
  // Normal and repeat mode must agree on the whole table, so the 12 rows give 24 checks.
  for (std::int32_t mode : {kCaptureModeNormal, kCaptureModeRepeat}) {
    for (const Row& r : rows) {
      EXPECT_EQ(ChooseRecordingTarget(r.setting, mode, r.doc), r.use)
          << "setting " << r.setting << " mode " << mode << " empty " << r.doc.empty << " kind " << r.doc.kind;
    }
  }
}

TEST(RecordingTargetTest, VbusDocumentIsNeverClearedAndKindsMustMatch) {
  const TargetCandidate emptyVbus{true, true, true, 0};
  const TargetCandidate fullVbus{true, true, false, 0};
  EXPECT_EQ(ChooseRecordingTarget(0, kCaptureModeVbus, fullVbus), TargetUse::AsItIs);
  EXPECT_EQ(ChooseRecordingTarget(1, kCaptureModeVbus, emptyVbus), TargetUse::AsItIs);
  EXPECT_EQ(ChooseRecordingTarget(1, kCaptureModeVbus, fullVbus), TargetUse::None);
  // Setting 2 clears a log document of kind 0, but for a VBUS document it gives no target, even if
  // there is nothing in it to lose.
  EXPECT_EQ(ChooseRecordingTarget(2, kCaptureModeVbus, emptyVbus), TargetUse::None);
  // A log document is no target of a VBUS capture, nor the other way round.
  EXPECT_EQ(ChooseRecordingTarget(0, kCaptureModeVbus, TargetCandidate{true, false, true, 0}), TargetUse::None);
  EXPECT_EQ(ChooseRecordingTarget(0, kCaptureModeNormal, emptyVbus), TargetUse::None);
  // Setting 0 is the most permissive one, so these last refusals come from the unknown mode 7 and
  // from the default-constructed candidate, not from the setting.
  EXPECT_EQ(ChooseRecordingTarget(0, 7, TargetCandidate{true, false, true, 0}), TargetUse::None);
  EXPECT_EQ(ChooseRecordingTarget(0, kCaptureModeNormal, TargetCandidate{}), TargetUse::None);
}

TEST(StartFailureTest, FlagsDecideTheMessageAndTheUpdater) {
  struct Row {
    std::int32_t flags;
    bool userTold;  // a message or question came up during the start
    bool show;
    bool updater;
    UINT id;  // the string shown (0: none)
  };
  // userTold silences the failure -1 but not a real flag: the last row still shows its message
  // although something came up before. In -1 every bit is set, the firmware bit too, yet it must
  // not start the updater.
  const Row rows[] = {
      {-1, true, false, false, 0},  // declined or told already
      // The unit was not found or not opened and nobody said so: it does not answer.
      {-1, false, true, false, 62888},
      {0x200000, false, true, false, 62888},
      {0x1000000, false, true, true, kIdsNeedsFirmware},
      // Firmware together with another flag: its message, but no updater.
      {0x1000000 | 0x200000, false, true, false, kIdsNeedsFirmware},
      {0x20000000, true, true, false, 62340},
  };
  for (const Row& r : rows) {
    const StartFailureActions a = OnStartFailure(r.flags, r.userTold);
    EXPECT_EQ(a.showError, r.show) << std::hex << r.flags;
    EXPECT_EQ(a.startUpdater, r.updater) << std::hex << r.flags;
    // A row with id 0 shows nothing, so its shownFlags are not checked. The others look up the
    // string from the returned shownFlags, not from the row's flags; -1 and 0x200000 both have to
    // end at 62888.
    if (r.id) {
      EXPECT_EQ(pelmor::app::DeviceErrorStringId(a.shownFlags), r.id) << std::hex << r.flags;
    }
  }
  EXPECT_TRUE(NeedsDriverSetup(0x40000000));
  // A plain bit test would answer true here, since -1 contains 0x40000000. The value has to be
  // treated as a failure of its own, not as a set of flags.
  EXPECT_FALSE(NeedsDriverSetup(-1));
  EXPECT_FALSE(NeedsDriverSetup(0x200000));
}

// An enumerator over a fixed list that counts its resets.
class ListEnum final : public IEnumLogDevice {
 public:
  explicit ListEnum(std::vector<LogDeviceEntry> entries) : entries_(std::move(entries)) {}
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  // The enumerator lives on the test's stack, so the reference count is a constant and Release
  // never deletes.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // Hands out one entry per call, whatever count is asked for. The pointer leads into entries_ and
  // stays valid as long as this object does; at the end fetched is 0, the result is S_FALSE and
  // out is left untouched.
  HRESULT Next(ULONG, LogDeviceEntry** out, ULONG* fetched) override {
    *fetched = 0;
    if (position_ >= entries_.size()) return S_FALSE;
    out[0] = &entries_[position_++];
    *fetched = 1;
    return S_OK;
  }
  HRESULT Reset() override {
    position_ = 0;
    ++resets;
    return S_OK;
  }
  HRESULT Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT Clone(IEnumLogDevice**) override { return E_NOTIMPL; }
  int resets = 0;

 private:
  std::vector<LogDeviceEntry> entries_;
  // Kept between lookups, so a lookup that did not call Reset would miss the units already passed.
  std::size_t position_ = 0;
};

LogDeviceEntry Unit(const std::string& path, std::uint8_t vbus) {
  LogDeviceEntry e;
  e.kind = kLogDeviceKindPlugin;
  e.deviceTypeName = "QV-2";
  e.devicePath = path;
  e.caps.vbusReadings = vbus;
  return e;
}

TEST(FindLogDeviceEntryTest, MatchesWithoutCaseFromTheStartOfAFreshEnumeration) {
  ListEnum units({Unit("UNIT:1-1", 0), Unit("UNIT:2-4", 1)});
  LogDeviceEntry found;
  ASSERT_TRUE(FindLogDeviceEntry(&units, "unit:2-4", &found));
  // The result carries the enumerator's spelling of the path, not the one that was searched for.
  EXPECT_EQ(found.devicePath, "UNIT:2-4");
  EXPECT_EQ(found.caps.vbusReadings, 1);
  // The enumerator stands after the second unit: the next lookup starts again at the first.
  ASSERT_TRUE(FindLogDeviceEntry(&units, "UNIT:1-1", &found));
  EXPECT_EQ(found.devicePath, "UNIT:1-1");
  // One reset for each of the two lookups so far. The failing lookups below come after this count:
  // the beginning of a path is no match, and an empty path or a null enumerator finds nothing.
  EXPECT_EQ(units.resets, 2);
  EXPECT_FALSE(FindLogDeviceEntry(&units, "UNIT:1-", &found));
  EXPECT_FALSE(FindLogDeviceEntry(&units, "", &found));
  EXPECT_FALSE(FindLogDeviceEntry(nullptr, "UNIT:1-1", &found));
}

TEST(ArrivalTest, OnlyAVbusUnitWithoutAnotherSelectionIsSelected) {
  struct Row {
    const char* selected;
    const char* arrived;
    std::uint8_t vbus;
    bool selects;
  };
  // VBUS readings are required in each case, even for the unit that is already selected, as the
  // last row shows. With them, the selection must be empty or equal to the arrived path without
  // regard to case.
  const Row rows[] = {
      {"", "UNIT:1", 1, true},          // nothing selected, reads VBUS
      {"", "UNIT:1", 0, false},         // nothing selected, no VBUS readings
      {"UNIT:2", "UNIT:1", 1, false},   // another unit is selected
      {"unit:1", "UNIT:1", 1, true},    // the selected unit comes back, in any case
      {"UNIT:1", "UNIT:1", 0, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(ArrivalSelectsDevice(r.selected, r.arrived, r.vbus), r.selects) << r.selected << " " << r.arrived;
}

TEST(ToLogDeviceInfoTest, CarriesWhatTheCaptureDeviceNeeds) {
  LogDeviceEntry e = Unit("UNIT:3", 1);
  e.caps.fullSpeedPolicy = 2;
  e.options.forceHighSpeed = 1;
  // An index other than 0 shows that the filter table is carried beyond its first element.
  e.filter.addrEndp[5].in = 0x21;
  const LogDeviceInfo info = ToLogDeviceInfo(e);
  EXPECT_EQ(info.kind, kLogDeviceKindPlugin);
  EXPECT_EQ(info.deviceTypeName, "QV-2");
  EXPECT_EQ(info.devicePath, "UNIT:3");
  EXPECT_EQ(info.caps.fullSpeedPolicy, 2);
  EXPECT_EQ(info.options.forceHighSpeed, 1);
  EXPECT_EQ(info.filter.addrEndp[5].in, 0x21);
}

TEST(LogDeviceNotificationTest, ReportsFromManyThreadsArriveAsCopiesAndStopAfterDetach) {
  // The callback holds references to the mutex and the list and can run on several threads at
  // once, so both must outlive the reports and each push needs the lock.
  std::mutex lock;
  std::vector<LogDeviceChange> posted;
  LogDeviceNotification* sink = nullptr;
  ASSERT_TRUE(LogDeviceNotification::Create(
      [&](LogDeviceChange change) {
        std::lock_guard guard(lock);
        posted.push_back(std::move(change));
      },
      &sink));
  constexpr int kThreads = 4;
  constexpr int kReports = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. They use sink
    // without a reference of their own; the test's reference lasts until after the join.
    threads.emplace_back([sink, t] {
      for (int i = 0; i < kReports; ++i) {
        // The record lives only during the call, as a plug-in's does.
        std::string path = "UNIT:" + std::to_string(t);
        pelmor::sdk::LogDeviceRecord record{};
        record.devicePath = path.c_str();
        record.caps.vbusReadings = 1;
        sink->OnLogDeviceChanged(&record, i % 2 == 0);
        // Overwrites the text in place, with the length unchanged. A sink that had kept the
        // pointer instead of a copy would not deliver the "UNIT:" prefix checked below.
        path.assign(path.size(), 'x');
      }
    });
  }
  // After the join no other thread touches the list, so the checks read it without the lock.
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(posted.size(), static_cast<std::size_t>(kThreads * kReports));
  int arrivals = 0;
  for (const LogDeviceChange& c : posted) {
    EXPECT_EQ(c.devicePath.rfind("UNIT:", 0), 0u) << c.devicePath;
    // Each record says 1, but a removal has to arrive with 0 readings. Even values of i are
    // arrivals: 25 of 50 per thread, 100 of the 200 in all.
    EXPECT_EQ(c.vbusReadings, c.arrived ? 1 : 0);
    arrivals += c.arrived;
  }
  EXPECT_EQ(arrivals, kThreads * kReports / 2);

  sink->Detach();
  pelmor::sdk::LogDeviceRecord late{};
  late.devicePath = "UNIT:9";
  // After Detach neither a complete record nor a null one may reach the callback, so the count
  // stays at 200.
  sink->OnLogDeviceChanged(&late, true);
  sink->OnLogDeviceChanged(nullptr, true);
  EXPECT_EQ(posted.size(), static_cast<std::size_t>(kThreads * kReports));
  // The test holds the last reference, the one from Create. A result of 0 shows that neither the
  // reports nor Detach left one behind; sink must not be used after this.
  EXPECT_EQ(sink->Release(), 0u);
}

}  // namespace
