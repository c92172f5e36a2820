// The capture device record, enumeration of simulated units, the unit lookup, the probes, the
// device enumerator and device watching.
#include "application/winapp/app/plugins/EnumLogDevice.h"
#include "tests/application/winapp/app/plugins/AppPluginsTestSupport.h"

namespace {

using namespace apptest;
using testplugins::SimUnitConfig;
using testplugins::SimUnitLog;

ComPtr<ITriggerSetting> NewTrigger() {
  ITriggerSetting* raw = nullptr;
  EXPECT_TRUE(CreateTriggerSettingContext(nullptr, &raw));
  return ComPtr<ITriggerSetting>::Attach(raw);
}

long RefCountOf(ITriggerSetting* t) {
  t->AddRef();
  return static_cast<long>(t->Release());
}

TEST(LogDeviceEntryTest, DefaultsAreDefined) {
  LogDeviceEntry e;
  EXPECT_EQ(e.kind, kLogDeviceKindNone);
  EXPECT_EQ(e.options.reserved, 0u);
  EXPECT_EQ(e.options.vbusSamplingRate, 0.0);
  EXPECT_EQ(e.filter.addrEndp[0].in, 0xFFFF);
  EXPECT_EQ(e.filter.addrEndp[127].out, 0xFFFF);
  EXPECT_FALSE(e.trigger);
}

TEST(LogDeviceEntryTest, FromRecordNullTextsAreEmptyAndCapsAreCopied) {
  pelmor::sdk::LogDeviceRecord r{};
  r.deviceType = "SIM-UNIT";
  r.devicePath = "PATH-1";
  r.caps.vbusReadings = 1;
  r.caps.bytes36to43[7] = 0xAB;
  r.caps.fullSpeedPolicy = 2;
  const LogDeviceEntry e(r);
  EXPECT_EQ(e.kind, kLogDeviceKindPlugin);
  EXPECT_EQ(e.deviceTypeName, "SIM-UNIT");
  EXPECT_EQ(e.devicePath, "PATH-1");
  EXPECT_EQ(e.displayName, "");
  EXPECT_EQ(e.serialNumber, "");
  EXPECT_EQ(e.CapsBytes()[6], 1);
  EXPECT_EQ(e.CapsBytes()[28], 2);
  EXPECT_EQ(e.CapsBytes()[43], 0xAB);
}

TEST(LogDeviceEntryTest, TypeNameAsShownFollowsTheKind) {
  LogDeviceEntry e;
  e.deviceTypeName = "SIM-UNIT";
  const std::pair<std::int32_t, const char*> rows[] = {{10, "SIM-UNIT"}, {11, ""}, {0, "---"}, {12, "---"}};
  for (const auto& [kind, shown] : rows) {
    e.kind = kind;
    EXPECT_EQ(e.DeviceTypeNameShown(), shown) << kind;
  }
}

TEST(LogDeviceEntryTest, CopiesShareTheTriggerObject) {
  ComPtr<ITriggerSetting> trigger = NewTrigger();
  const long base = RefCountOf(trigger.Get());
  auto source = std::make_unique<LogDeviceEntry>();
  source->kind = 10;
  source->displayName = "unit";
  source->reserved[43] = 7;
  source->options.hiresTime = 1;
  source->filter.addrEndp[5].in = 0x0101;
  source->trigger = trigger;
  LogDeviceEntry copy(*source);
  EXPECT_EQ(RefCountOf(trigger.Get()), base + 2);
  source.reset();  // the copy keeps the object alive
  EXPECT_EQ(RefCountOf(trigger.Get()), base + 1);
  EXPECT_EQ(copy.trigger.Get(), trigger.Get());
  EXPECT_EQ(copy.displayName, "unit");
  EXPECT_EQ(copy.reserved[43], 7);
  EXPECT_EQ(copy.options.hiresTime, 1);
  EXPECT_EQ(copy.filter.addrEndp[5].in, 0x0101);

  LogDeviceEntry& self = copy;
  copy = self;
  EXPECT_EQ(RefCountOf(trigger.Get()), base + 1);

  LogDeviceEntry empty;
  LogDeviceEntry emptyCopy(empty);
  EXPECT_FALSE(emptyCopy.trigger);
  copy = empty;  // assignment drops the old reference
  EXPECT_EQ(RefCountOf(trigger.Get()), base);
}

SimUnitConfig Unit(const char* path, const char* display = nullptr, const char* serial = nullptr) {
  SimUnitConfig c;
  c.devicePath = path;
  c.displayName = display;
  c.serialNumber = serial;
  return c;
}

struct Seen {
  LogDeviceEntry entry;
  GUID interfaceClass;
};

bool Collect(LogDeviceEntry* entry, const GUID* interfaceClass, void* user) {
  static_cast<std::vector<Seen>*>(user)->push_back({*entry, interfaceClass ? *interfaceClass : GUID_NULL});
  return false;  // the answer does not stop the enumeration
}

TEST_F(LogDeviceTest, EnumerationGivesPluginEntriesInListOrder) {
  SimUnitConfig second = Unit("PATH-2", "12345678(SIM)", "12345678");
  second.caps.vbusReadings = 1;
  second.caps.readGranularity = 8;
  controls[0]->AddUnit(&second);
  SimUnitConfig first = Unit("PATH-1");
  controls[0]->AddUnit(&first);
  SimUnitConfig third = Unit("PATH-0", "other", "9");
  third.deviceType = "OTHER";
  controls[1]->AddUnit(&third);

  std::vector<Seen> seen;
  EXPECT_TRUE(EnumerateLogDevices(&Collect, &seen));
  ASSERT_EQ(seen.size(), 3u);
  // Module A's units (in its own order), then module B's.
  EXPECT_EQ(seen[0].entry.devicePath, "PATH-1");
  EXPECT_EQ(seen[0].entry.displayName, "");
  EXPECT_EQ(seen[0].entry.serialNumber, "");
  EXPECT_EQ(seen[1].entry.devicePath, "PATH-2");
  EXPECT_EQ(seen[1].entry.displayName, "12345678(SIM)");
  EXPECT_EQ(seen[1].entry.serialNumber, "12345678");
  EXPECT_EQ(seen[1].entry.caps.vbusReadings, 1);
  EXPECT_EQ(seen[1].entry.caps.readGranularity, 8);
  EXPECT_EQ(seen[2].entry.deviceTypeName, "OTHER");
  for (const Seen& s : seen) {
    EXPECT_EQ(s.entry.kind, kLogDeviceKindPlugin);
    EXPECT_EQ(s.interfaceClass, testplugins::kSimInterfaceClass);
  }
}

SimUnitLog LogOf(const ComPtr<testplugins::ISimLogDeviceControl>& control, const char* path) {
  SimUnitLog log;
  EXPECT_TRUE(control->GetUnitLog(path, &log));
  return log;
}

LogDeviceEntry EntryFor(const char* path, const char* type = testplugins::kSimUnitType) {
  LogDeviceEntry e;
  e.kind = kLogDeviceKindPlugin;
  e.deviceTypeName = type;
  e.devicePath = path;
  return e;
}

TEST_F(LogDeviceTest, LookupTakesTheFirstPluginThatClaimsTheTypeAndKnowsThePath) {
  SimUnitConfig shared = Unit("SHARED");
  controls[0]->AddUnit(&shared);
  controls[1]->AddUnit(&shared);
  SimUnitConfig onlyB = Unit("ONLY-B");
  controls[1]->AddUnit(&onlyB);

  // Both claim the type: module A knows SHARED, so A gives it.
  EXPECT_TRUE(IsDeviceReadyForSelfCapture(EntryFor("SHARED")));
  EXPECT_FALSE(IsDeviceSelfCapturing(EntryFor("SHARED")));
  EXPECT_EQ(LogOf(controls[0], "SHARED").opens, 1);
  EXPECT_EQ(LogOf(controls[1], "SHARED").opens, 0);

  // A claims the type but does not know the path: passed over.
  pelmor::sdk::ILogDevice* device = nullptr;
  ASSERT_TRUE(FindPluginDevice(testplugins::kSimUnitType, "ONLY-B", &device));
  device->Release();

  // A no longer claims the type: B gives SHARED.
  const char* other[] = {"OTHER"};
  controls[0]->SetClaimedTypes(other, 1);
  EXPECT_FALSE(IsDeviceSelfCapturing(EntryFor("SHARED")));
  EXPECT_EQ(LogOf(controls[1], "SHARED").opens, 1);

  // Nobody claims the type, or nobody knows the path.
  device = reinterpret_cast<pelmor::sdk::ILogDevice*>(0x1);
  EXPECT_FALSE(FindPluginDevice("NOBODY", "SHARED", &device));
  EXPECT_FALSE(FindPluginDevice(testplugins::kSimUnitType, "MISSING", &device));
  EXPECT_EQ(device, reinterpret_cast<pelmor::sdk::ILogDevice*>(0x1));
}

TEST_F(LogDeviceTest, ProbesOpenAskAndClose) {
  SimUnitConfig capturing = Unit("CAPTURING");
  capturing.capturing = true;
  capturing.vbusMillivolts = 5012;
  capturing.vbusMilliamperes = 480;
  controls[0]->AddUnit(&capturing);
  SimUnitConfig idle = Unit("IDLE");
  controls[0]->AddUnit(&idle);
  SimUnitConfig broken = Unit("BROKEN");
  broken.openFails = true;
  controls[0]->AddUnit(&broken);
  SimUnitConfig noVbus = Unit("NOVBUS");
  noVbus.readVbusFails = true;
  controls[0]->AddUnit(&noVbus);

  EXPECT_TRUE(IsDeviceSelfCapturing(EntryFor("CAPTURING")));
  EXPECT_FALSE(IsDeviceSelfCapturing(EntryFor("IDLE")));
  EXPECT_FALSE(IsDeviceSelfCapturing(EntryFor("BROKEN")));
  EXPECT_FALSE(IsDeviceSelfCapturing(EntryFor("MISSING")));
  LogDeviceEntry none = EntryFor("CAPTURING");
  none.kind = kLogDeviceKindNone;
  EXPECT_FALSE(IsDeviceSelfCapturing(none));

  std::int32_t mv = -7;
  std::uint32_t ma = 7;
  EXPECT_TRUE(ReadVbusLevels(EntryFor("CAPTURING"), &mv, &ma));
  EXPECT_EQ(mv, 5012);
  EXPECT_EQ(ma, 480u);
  mv = -7;
  ma = 7;
  EXPECT_FALSE(ReadVbusLevels(EntryFor("NOVBUS"), &mv, &ma));
  EXPECT_FALSE(ReadVbusLevels(EntryFor("BROKEN"), &mv, &ma));
  EXPECT_FALSE(ReadVbusLevels(none, &mv, &ma));
  EXPECT_EQ(mv, -7);
  EXPECT_EQ(ma, 7u);

  // Every probe closed what it opened (the self-capturing probe opened CAPTURING twice, the
  // kind-11 entry never).
  for (const char* path : {"CAPTURING", "IDLE", "NOVBUS"}) {
    const SimUnitLog log = LogOf(controls[0], path);
    EXPECT_EQ(log.opens, log.closes) << path;
  }
  EXPECT_EQ(LogOf(controls[0], "CAPTURING").opens, 2);
  EXPECT_EQ(LogOf(controls[0], "BROKEN").opens, 0);
}

TEST_F(LogDeviceTest, ReconnectPulseIsTrueThenFalse) {
  SimUnitConfig unit = Unit("UNIT");
  unit.caps.reconnectLine = 1;
  controls[0]->AddUnit(&unit);
  SimUnitConfig stuck = Unit("STUCK");
  stuck.reconnectFails = true;
  controls[0]->AddUnit(&stuck);
  SimUnitConfig broken = Unit("BROKEN");
  broken.openFails = true;
  controls[0]->AddUnit(&broken);

  EXPECT_TRUE(PulseReconnect(EntryFor("UNIT")));
  SimUnitLog log = LogOf(controls[0], "UNIT");
  ASSERT_EQ(log.reconnectCalls, 2);
  EXPECT_TRUE(log.reconnectLevels[0]);
  EXPECT_FALSE(log.reconnectLevels[1]);
  EXPECT_EQ(log.opens, 1);
  EXPECT_EQ(log.closes, 1);

  EXPECT_FALSE(PulseReconnect(EntryFor("STUCK")));
  EXPECT_EQ(LogOf(controls[0], "STUCK").reconnectCalls, 2);  // the line is not left high
  EXPECT_FALSE(PulseReconnect(EntryFor("BROKEN")));
  EXPECT_FALSE(PulseReconnect(EntryFor("MISSING")));

  // Another kind: true without opening anything.
  LogDeviceEntry none = EntryFor("UNIT");
  none.kind = kLogDeviceKindNone;
  EXPECT_TRUE(PulseReconnect(none));
  EXPECT_EQ(LogOf(controls[0], "UNIT").opens, 1);
}

std::vector<std::string> PathsOf(LogDeviceEntry** entries, ULONG n) {
  std::vector<std::string> out;
  for (ULONG i = 0; i < n; ++i) out.push_back(entries[i]->devicePath);
  return out;
}

TEST_F(LogDeviceTest, EnumeratorRefillsAtPositionZero) {
  SimUnitConfig a = Unit("P1"), b = Unit("P2"), c = Unit("P3");
  controls[0]->AddUnit(&a);
  controls[0]->AddUnit(&b);
  controls[1]->AddUnit(&c);

  IEnumLogDevice* raw = nullptr;
  ASSERT_TRUE(GetEnumLogDevice(&raw));
  ComPtr<IEnumLogDevice> e = ComPtr<IEnumLogDevice>::Attach(raw);
  IEnumLogDevice* again = nullptr;
  ASSERT_TRUE(GetEnumLogDevice(&again));
  EXPECT_EQ(again, e.Get());
  again->Release();
  e->Reset();

  LogDeviceEntry* entries[8] = {};
  ULONG fetched = 99;
  EXPECT_EQ(e->Next(0, entries, &fetched), S_FALSE);  // refills, returns nothing
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Next(1, entries, &fetched), S_OK);  // the cache is not refilled at position 1+
  EXPECT_EQ(PathsOf(entries, fetched), std::vector<std::string>{"P1"});
  SimUnitConfig late = Unit("P0");
  controls[0]->AddUnit(&late);
  EXPECT_EQ(e->Next(8, entries, nullptr), S_OK);
  EXPECT_EQ(PathsOf(entries, 2), (std::vector<std::string>{"P2", "P3"}));
  EXPECT_EQ(e->Next(8, entries, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Skip(1), E_NOTIMPL);
  IEnumLogDevice* clone = nullptr;
  EXPECT_EQ(e->Clone(&clone), E_NOTIMPL);

  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Next(8, entries, &fetched), S_OK);
  EXPECT_EQ(PathsOf(entries, fetched), (std::vector<std::string>{"P0", "P1", "P2", "P3"}));
}

TEST_F(LogDeviceTest, OwnEnumeratorKeepsItsEntriesWhileTheSharedOneRefills) {
  SimUnitConfig a = Unit("P1");
  controls[0]->AddUnit(&a);
  IEnumLogDevice* raw = nullptr;
  ASSERT_TRUE(CreateEnumLogDevice(&raw));
  ComPtr<IEnumLogDevice> own = ComPtr<IEnumLogDevice>::Attach(raw);
  LogDeviceEntry* mine = nullptr;
  ASSERT_EQ(own->Next(1, &mine, nullptr), S_OK);

  ASSERT_TRUE(GetEnumLogDevice(&raw));
  ComPtr<IEnumLogDevice> shared = ComPtr<IEnumLogDevice>::Attach(raw);
  LogDeviceEntry* theirs[4];
  for (int i = 0; i < 3; ++i) {
    shared->Reset();
    shared->Next(4, theirs, nullptr);
  }
  EXPECT_EQ(mine->devicePath, "P1");
  EXPECT_EQ(own->Next(1, &mine, nullptr), S_FALSE);  // its position was not disturbed
}

TEST_F(LogDeviceTest, EnumeratorCompletesEntriesFromTheSettingsInForce) {
  SimUnitConfig withTriggers = Unit("TRIG");
  withTriggers.caps.triggers = 1;
  withTriggers.caps.hiresTime = 1;
  controls[0]->AddUnit(&withTriggers);
  SimUnitConfig without = Unit("PLAIN");
  controls[0]->AddUnit(&without);

  CurrentCaptureSettings settings;
  settings.trigger = NewTrigger();
  settings.logOp.CaptureHiresoTime = 1;
  SetLogDeviceEntryCompleter([&](LogDeviceEntry& e) {
    ApplySettingsToDevice(settings, e.CapsBytes(), &e.options, &e.filter, e.trigger);
  });
  IEnumLogDevice* raw = nullptr;
  ASSERT_TRUE(CreateEnumLogDevice(&raw));
  ComPtr<IEnumLogDevice> e = ComPtr<IEnumLogDevice>::Attach(raw);
  LogDeviceEntry* entries[2] = {};
  ULONG n = 0;
  ASSERT_EQ(e->Next(2, entries, &n), S_OK);
  SetLogDeviceEntryCompleter(nullptr);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(entries[0]->devicePath, "PLAIN");
  EXPECT_FALSE(entries[0]->trigger);  // capability byte 3 is zero
  EXPECT_EQ(entries[0]->options.hiresTime, 0);
  EXPECT_EQ(entries[1]->trigger.Get(), settings.trigger.Get());
  EXPECT_EQ(entries[1]->options.hiresTime, 1);
}

class RecordingNotification final : public pelmor::sdk::ILogDeviceNotification {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  void OnLogDeviceChanged(const pelmor::sdk::LogDeviceRecord* r, bool arrived) override {
    seen.emplace_back(r->devicePath ? r->devicePath : "", arrived);
  }
  std::vector<std::pair<std::string, bool>> seen;
};

TEST_F(LogDeviceTest, WatchingStartsOnEveryPlugin) {
  const int before[2] = {controls[0]->WatchCalls(), controls[1]->WatchCalls()};
  RecordingNotification sink;
  StartLogDeviceWatch(&sink);
  EXPECT_EQ(controls[0]->WatchCalls(), before[0] + 1);
  EXPECT_EQ(controls[1]->WatchCalls(), before[1] + 1);
  SimUnitConfig unit = Unit("ARRIVED");
  controls[1]->AddUnit(&unit);
  EXPECT_TRUE(controls[1]->Announce("ARRIVED", true));
  EXPECT_TRUE(controls[0]->Announce("GONE", false));
  EXPECT_EQ(sink.seen, (std::vector<std::pair<std::string, bool>>{{"ARRIVED", true}, {"GONE", false}}));
}

}  // namespace
