#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "application/winapp/foundation/Sha1.h"
#include "platform/usb/socket_bus.h"
#include "plugins/qvcapture/LogDevicePlugin.h"
#include "plugins/shared/sdk/PluginFamilies.h"
#include "tests/support/unitmodel/UnitModel.h"

namespace pelmor::qvcapture {
namespace {

using namespace std::chrono_literals;

// The core's side of the notifications, for the test: records what arrives and lets the test
// wait for it.
class Sink : public sdk::ILogDeviceNotification {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  void OnLogDeviceChanged(const sdk::LogDeviceRecord* r, bool arrived) override {
    std::lock_guard lock(m);
    events.push_back({arrived, r->devicePath ? r->devicePath : "", r->displayName ? r->displayName : "",
                      arrived ? r->caps : sdk::LogDeviceCaps{}, std::chrono::steady_clock::now()});
    cv.notify_all();
  }
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 20s, [&] { return events.size() >= n; });
  }
  struct Event {
    bool arrived;
    std::string path, display;
    sdk::LogDeviceCaps caps;
    std::chrono::steady_clock::time_point when;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<Event> events;
  // A copy of event i, taken under the lock (the plug-in's thread may be adding one).
  Event At(std::size_t i) {
    std::lock_guard lock(m);
    return events.at(i);
  }
};

std::shared_ptr<test::UnitModel> Unit(const std::string& serial, std::uint8_t variant = 0) {
  test::UnitModelOptions o;
  o.serial = serial;
  o.variant = variant;
  auto m = test::UnitModel::Create(o);
  m->SetFirmwareRunning(true);
  return m;
}

class PluginFixture : public ::testing::Test {
 protected:
  void Start() {
    PluginParams p;
    p.backend = bus_;
    p.probe = [](const std::string&) -> std::uint16_t { return 0x200; };
    ASSERT_TRUE(CreateLogDevicePlugin(p, &plugin_));
    started_ = std::chrono::steady_clock::now();
    plugin_->StartWatching(&sink_);
  }
  void TearDown() override {
    if (plugin_) plugin_->Release();
  }
  std::shared_ptr<usb::EmulatedBus> bus_ = std::make_shared<usb::EmulatedBus>();
  LogDevicePlugin* plugin_ = nullptr;
  Sink sink_;
  std::chrono::steady_clock::time_point started_;
};

TEST_F(PluginFixture, PresentUnitsAnnouncedLaterAndEnumeratedInPathOrder) {
  auto a = Unit("22222222", 1);
  auto b = Unit("11111111");
  a->Plug(*bus_, "3-1");
  b->Plug(*bus_, "1-4.2");
  Start();
  ASSERT_TRUE(sink_.WaitFor(2));
  for (const auto& e : sink_.events) EXPECT_GE(e.when - started_, 500ms);
  std::vector<std::pair<std::string, std::string>> seen;
  const int n = plugin_->EnumDevices(
      [](const sdk::LogDeviceRecord* r, void* user) {
        static_cast<decltype(seen)*>(user)->push_back({r->devicePath, r->displayName});
        EXPECT_EQ(std::strcmp(r->deviceType, "QV-318T2"), 0);
        return true;
      },
      &seen);
  EXPECT_EQ(n, 2);
  const decltype(seen) want = {{"1-4.2", "11111111(QV-318T2)"}, {"3-1", "22222222(QV-318T2-A)"}};
  EXPECT_EQ(seen, want);
  for (const auto& e : sink_.events) {
    const auto* caps = reinterpret_cast<const std::uint8_t*>(&e.caps);
    EXPECT_EQ(caps[0], 7);
    EXPECT_EQ(caps[9], 1);
    EXPECT_EQ(caps[10], 1);
    EXPECT_EQ(e.caps.readGranularity, 8);
    EXPECT_EQ(e.caps.maxRepeatDocuments, e.path == "3-1" ? 20 : 5);
    EXPECT_EQ(e.caps.vbusCapture, e.path == "3-1" ? 0x1FFFu : 0x000Fu);
  }
  EXPECT_TRUE(plugin_->IsSupportedDeviceType("QV-318T2"));
  EXPECT_FALSE(plugin_->IsSupportedDeviceType("qv-318t2"));
  sdk::ILogDevice* dev = nullptr;
  EXPECT_FALSE(plugin_->GetDevice("9-9", &dev));
  ASSERT_TRUE(plugin_->GetDevice("1-4.2", &dev));
  dev->Release();
}

TEST_F(PluginFixture, TwoArrivalsAnnounceTwiceUnknownRemovalIsSilentReplugAnnouncesAgain) {
  Start();
  // A unit that leaves before its announcement: the removal of a path never announced is
  // silent, and the announcement cannot open it.
  auto gone = Unit("55555555");
  gone->Plug(*bus_, "5-5");
  gone->Unplug();
  // Two arrival notices for one path.
  auto a = Unit("12345678");
  const auto first = bus_->Attach(a, "2-1");
  const auto second = bus_->Attach(a, "2-1");
  ASSERT_TRUE(sink_.WaitFor(2));
  sdk::ILogDevice* held = nullptr;
  ASSERT_TRUE(plugin_->GetDevice("2-1", &held));
  // Both sessions leave: the first removal forgets the unit, the second finds nothing.
  bus_->Detach(first);
  bus_->Detach(second);
  const auto again = bus_->Attach(a, "2-1");
  ASSERT_TRUE(sink_.WaitFor(4));
  {
    std::lock_guard lock(sink_.m);
    ASSERT_EQ(sink_.events.size(), 4u);
    const bool arrived[] = {true, true, false, true};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(sink_.events[i].arrived, arrived[i]) << i;
      EXPECT_EQ(sink_.events[i].path, "2-1") << i;
    }
  }
  sdk::ILogDevice* fresh = nullptr;
  ASSERT_TRUE(plugin_->GetDevice("2-1", &fresh));
  EXPECT_NE(fresh, held);  // a new object; the holder keeps the old one
  fresh->Release();
  held->Release();
  bus_->Detach(again);
}

// Units plugged in one after another while the first is still waiting for its announcement:
// the watcher sleeps towards the first deadline while every arrival grows the queue.
TEST_F(PluginFixture, ManyArrivalsWhileOneIsPendingAreAllAnnounced) {
  Start();
  constexpr int kUnits = 40;
  std::vector<std::shared_ptr<test::UnitModel>> units;
  for (int i = 0; i < kUnits; ++i) {
    units.push_back(Unit(std::to_string(10000000 + i)));
    units.back()->Plug(*bus_, "4-" + std::to_string(i + 1));
  }
  ASSERT_TRUE(sink_.WaitFor(kUnits)) << "announcements of " << kUnits << " units";
  std::lock_guard lock(sink_.m);
  std::set<std::string> paths;
  for (const auto& e : sink_.events) {
    EXPECT_TRUE(e.arrived) << e.path;
    paths.insert(e.path);
  }
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kUnits));
}

// The whole road: the plug-in from the program folder, over a socket folder that publishes an
// emulated bus, drives a capture as the core's read loop does.
TEST(PluginModule, CaptureFromProgramFolderReproducesStream) {
  const std::filesystem::path folder = std::filesystem::path(PELMOR_TEST_TMP) / "qvcapture-bus";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  usb::EmulatedBus bus;
  usb::SocketBusHost host(bus, folder);
  auto unit = Unit("87654321", 1);
  std::vector<std::uint8_t> stream(300000);
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 11));
  unit->SetCaptureStream(stream, 50000, true);
  unit->Plug(bus, "1-2");
  ::setenv("PELMOR_EMULATED_BUS", folder.c_str(), 1);
  ::setenv("PELMOR_SYSFS_ROOT", (folder / "no-sysfs").c_str(), 1);

  void* module = ::dlopen(PELMOR_BIN_DIR "/libqvcapture.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  using Entry = HRESULT (*)(REFCLSID, REFIID, void**);
  auto entry = reinterpret_cast<Entry>(::dlsym(module, "DllGetClassObject"));
  ASSERT_NE(entry, nullptr);
  void* out = nullptr;
  EXPECT_EQ(entry(sdk::IID_LogDeviceFamily, IID_IUnknown, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(entry(sdk::CLSID_LogDeviceFamily, sdk::IID_PacketConverterFamily, &out), S_FALSE);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(entry(sdk::CLSID_LogDeviceFamily, IID_IUnknown, &out), S_OK);
  auto* unknown = static_cast<IUnknown*>(out);
  sdk::ILogDevicePlugin* plugin = nullptr;
  ASSERT_EQ(unknown->QueryInterface(sdk::IID_LogDeviceFamily, reinterpret_cast<void**>(&plugin)), S_OK);
  unknown->Release();
  {
    Sink sink;
    plugin->StartWatching(&sink);
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_EQ(sink.At(0).display, "87654321(QV-318T2-A)");
    sdk::ILogDevice* dev = nullptr;
    ASSERT_TRUE(plugin->GetDevice("1-2", &dev));
    void* other = nullptr;
    EXPECT_EQ(dev->QueryInterface(IID_IUnknown, &other), E_NOINTERFACE);  // reached only through the plug-in
    ASSERT_TRUE(dev->Open());
    std::int32_t flags = 0;
    EXPECT_TRUE(dev->CheckConnection(&flags));
    sdk::CaptureOptions o{};
    o.vbusSamplingRate = 0.1;
    ASSERT_TRUE(dev->SetCaptureOptions(&o));
    sdk::CaptureFilterParams f{};
    for (auto& m : f.addrEndp) m = {0xFFFF, 0xFFFF};
    ASSERT_TRUE(dev->SetFilterTable(&f));
    ASSERT_TRUE(dev->ClearTriggerConditions());
    ASSERT_TRUE(dev->StartStopCapture(1));

    // The core's loop: ask what waits, upload whole pages, read them in pieces.
    Sha1Context sha;
    Sha1Init(&sha);
    std::vector<std::uint8_t> buf(0x400000);
    std::size_t total = 0;
    bool ended = false;
    for (int round = 0; round < 1000 && !(ended && total == stream.size()); ++round) {
      std::uint32_t waiting = 0;
      ASSERT_TRUE(dev->GetBufferedBytes(&waiting));
      if (waiting == 0) {
        ended = !dev->IsCapturing();
        continue;
      }
      const std::uint32_t count = waiting >= 4096 ? waiting / 4096 * 4096 : waiting;
      ASSERT_TRUE(dev->RequestUpload(count));
      sdk::OVERLAPPED ov{};
      std::uint32_t now = 0, bytes = 0;
      ASSERT_EQ(dev->ReadPipeAsync(buf.data(), count, &now, &ov), sdk::kReadPending);
      ASSERT_TRUE(dev->WaitReadComplete(&ov, sdk::kInfiniteTimeout, &bytes));
      ASSERT_EQ(bytes, count);
      Sha1Update(&sha, buf.data(), bytes);
      total += bytes;
    }
    EXPECT_TRUE(dev->HasStopError());
    ASSERT_TRUE(dev->StartStopCapture(0));

    // A read with nothing uploaded hangs until AbortRead; the unit stays usable.
    sdk::OVERLAPPED hanging{};
    std::uint32_t now = 0, bytes = 0;
    ASSERT_EQ(dev->ReadPipeAsync(buf.data(), 4096, &now, &hanging), sdk::kReadPending);
    ASSERT_TRUE(unit->WaitForHangingRead(10000));
    EXPECT_TRUE(dev->AbortRead());
    EXPECT_FALSE(dev->WaitReadComplete(&hanging, sdk::kInfiniteTimeout, &bytes));
    EXPECT_EQ(hanging.status, 995u);
    EXPECT_FALSE(dev->IsCapturing());

    // Unplugged during a read: the read fails, the bytes read are kept, the removal is
    // announced; plugged in again, the unit is announced again.
    unit->SetCaptureStream(std::vector<std::uint8_t>(65536, 0xC3), 0, false);
    ASSERT_TRUE(dev->StartStopCapture(1));
    std::uint32_t waiting = 0;
    ASSERT_TRUE(dev->GetBufferedBytes(&waiting));
    ASSERT_EQ(waiting, 65536u);
    ASSERT_TRUE(dev->RequestUpload(waiting));
    sdk::OVERLAPPED cut{};
    ASSERT_EQ(dev->ReadPipeAsync(buf.data(), 3 * 65536, &now, &cut), sdk::kReadPending);
    ASSERT_TRUE(unit->WaitForHangingRead(10000, stream.size() + 65536));
    unit->Unplug();
    EXPECT_FALSE(dev->WaitReadComplete(&cut, sdk::kInfiniteTimeout, &bytes));
    EXPECT_EQ(cut.status, 1167u);
    EXPECT_EQ(bytes, 65536u);
    EXPECT_EQ(buf[65535], 0xC3);
    ASSERT_TRUE(sink.WaitFor(2));
    EXPECT_FALSE(sink.At(1).arrived);
    dev->Close();
    dev->Release();
    unit->SetFirmwareRunning(true);
    unit->Plug(bus, "1-2");
    ASSERT_TRUE(sink.WaitFor(3));
    EXPECT_TRUE(sink.At(2).arrived);
    std::uint8_t got[20], want[20];
    Sha1Final(&sha, got);
    Sha1Context ref;
    Sha1Init(&ref);
    Sha1Update(&ref, stream.data(), static_cast<std::uint32_t>(stream.size()));
    Sha1Final(&ref, want);
    EXPECT_EQ(total, stream.size());
    EXPECT_EQ(0, std::memcmp(got, want, 20));
    plugin->Release();
  }
  ::unsetenv("PELMOR_EMULATED_BUS");
  ::unsetenv("PELMOR_SYSFS_ROOT");
}

}  // namespace
}  // namespace pelmor::qvcapture

namespace pelmor::qvcapture {
namespace {

// The udev rule generated for the package lets the service's group and the desktop user reach
// exactly the unit that the plug-in watches for.
TEST(UnitId, UdevRuleAgreesWithThePluginsUnit) {
  ::unsetenv(usb::kUnitIdVariable);
  std::ifstream in(PELMOR_UDEV_RULE);
  ASSERT_TRUE(in);
  std::string rule((std::istreambuf_iterator<char>(in)), {});
  const std::string id = usb::FormatUsbId(usb::UnitUsbId());
  EXPECT_NE(rule.find("ATTR{idVendor}==\"" + id.substr(0, 4) + "\""), std::string::npos) << rule;
  EXPECT_NE(rule.find("ATTR{idProduct}==\"" + id.substr(5) + "\""), std::string::npos) << rule;
  EXPECT_NE(rule.find("TAG+=\"uaccess\""), std::string::npos);
  EXPECT_NE(rule.find("GROUP=\"cfgkeeper\""), std::string::npos);
  EXPECT_EQ(PluginParams{}.unitId, usb::UnitUsbId());
}

}  // namespace
}  // namespace pelmor::qvcapture
