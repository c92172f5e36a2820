#include "application/winapp/app/shell/VbusReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "plugins/qvcapture/LogDevicePlugin.h"
#include "plugins/qvcapture/UnitProtocol.h"
#include "tests/support/unitmodel/UnitModel.h"

namespace {

using namespace std::chrono_literals;
using pelmor::qvcapture::VbusMilliamperes;
using pelmor::qvcapture::VbusMillivolts;

// Counts the plug-in's announcements and lets the test wait for them.
class Sink : public pelmor::sdk::ILogDeviceNotification {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  void OnLogDeviceChanged(const pelmor::sdk::LogDeviceRecord*, bool) override {
    std::lock_guard lock(m_);
    ++events_;
    cv_.notify_all();
  }
  bool WaitFor(int n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 20s, [&] { return events_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int events_ = 0;
};

// Opens of the unit in the model's request log: each open reads the head of the configuration
// descriptor once.
int Opens(const pelmor::test::UnitModel& model) {
  int opens = 0;
  for (const auto& e : model.Log())
    opens += !e.bulk && e.requestType == 0x80 && e.request == 6 && e.value == 0x0200 && e.length == 9;
  return opens;
}

// The unit plug-in over an emulated bus holding one unit model whose firmware runs.
class VbusReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pelmor::test::UnitModelOptions o;
    o.vbusVoltageRaw = 640;
    o.vbusCurrentRaw = 770;
    model_ = pelmor::test::UnitModel::Create(o);
    model_->SetFirmwareRunning(true);
    model_->Plug(*bus_, "2-3");
    pelmor::qvcapture::PluginParams p;
    p.backend = bus_;
    p.probe = [](const std::string&) -> std::uint16_t { return 0x200; };
    ASSERT_TRUE(pelmor::qvcapture::CreateLogDevicePlugin(p, &plugin_));
    plugin_->StartWatching(&sink_);
    ASSERT_TRUE(sink_.WaitFor(1));
    plugin_->EnumDevices(
        [](const pelmor::sdk::LogDeviceRecord* r, void* user) {
          *static_cast<LogDeviceEntry*>(user) = LogDeviceEntry(*r);
          return true;
        },
        &entry_);
    ASSERT_TRUE(entry_.IsPluginDevice());
    model_->ClearLog();
  }
  void TearDown() override {
    if (plugin_) plugin_->Release();
  }
  LogDeviceFinder Finder() {
    return [this](const char*, const char* path, pelmor::sdk::ILogDevice** out) { return plugin_->GetDevice(path, out); };
  }

  std::shared_ptr<pelmor::usb::EmulatedBus> bus_ = std::make_shared<pelmor::usb::EmulatedBus>();
  std::shared_ptr<pelmor::test::UnitModel> model_;
  pelmor::qvcapture::LogDevicePlugin* plugin_ = nullptr;
  Sink sink_;
  LogDeviceEntry entry_;
};

// Idle readings open the unit once and keep it; readings during a capture go through the
// capture's device, open nothing and let go of the kept device; after the capture the idle
// readings open the unit once again.
TEST_F(VbusReaderTest, OpensTheIdleUnitOnceAndNeverDuringACapture) {
  VbusReader reader(Finder());
  std::int32_t mv = -1;
  std::uint32_t ma = 0;
  for (int tick = 0; tick < 8; ++tick) ASSERT_TRUE(reader.Read(entry_, {}, &mv, &ma)) << tick;
  EXPECT_EQ(mv, VbusMillivolts(640));
  EXPECT_EQ(ma, VbusMilliamperes(770));
  EXPECT_EQ(Opens(*model_), 1);
  EXPECT_TRUE(reader.HoldsDevice());

  // A capture opens the unit for itself while the reader still holds it; from the first reading
  // through the capture on, the capture is the only holder.
  model_->ClearLog();
  pelmor::sdk::ILogDevice* capture = nullptr;
  ASSERT_TRUE(plugin_->GetDevice(entry_.devicePath.c_str(), &capture));
  ASSERT_TRUE(capture->Open());
  model_->SetVbusRaw(700, 511);
  int throughCapture = 0;
  const VbusReader::CaptureRead captureRead = [&](std::int32_t* v, std::uint32_t* a) {
    ++throughCapture;
    return capture->ReadVbus(v, a);
  };
  for (int tick = 0; tick < 4; ++tick) ASSERT_TRUE(reader.Read(entry_, captureRead, &mv, &ma)) << tick;
  EXPECT_EQ(throughCapture, 4);
  EXPECT_EQ(mv, VbusMillivolts(700));
  EXPECT_EQ(ma, 0u);
  EXPECT_FALSE(reader.HoldsDevice());
  EXPECT_EQ(Opens(*model_), 0);  // the unit stayed open from idle into the capture
  capture->Close();
  capture->Release();

  model_->ClearLog();
  for (int tick = 0; tick < 4; ++tick) ASSERT_TRUE(reader.Read(entry_, {}, &mv, &ma)) << tick;
  EXPECT_EQ(Opens(*model_), 1);
}

// The kept device is closed when its unit is reported removed (another unit's removal leaves it),
// and a reading that fails closes it too; the unit back on the bus is opened afresh.
TEST_F(VbusReaderTest, RemovedUnitClosesTheKeptDevice) {
  VbusReader reader(Finder());
  std::int32_t mv = -1;
  std::uint32_t ma = 0;
  ASSERT_TRUE(reader.Read(entry_, {}, &mv, &ma));
  reader.ReleaseIfPath("9-9");
  EXPECT_TRUE(reader.HoldsDevice());
  reader.ReleaseIfPath(entry_.devicePath);
  EXPECT_FALSE(reader.HoldsDevice());

  ASSERT_TRUE(reader.Read(entry_, {}, &mv, &ma));
  model_->Unplug();
  EXPECT_FALSE(reader.Read(entry_, {}, &mv, &ma));
  EXPECT_FALSE(reader.HoldsDevice());

  model_->SetFirmwareRunning(true);
  model_->Plug(*bus_, "2-3");
  ASSERT_TRUE(sink_.WaitFor(3));
  model_->ClearLog();
  EXPECT_TRUE(reader.Read(entry_, {}, &mv, &ma));
  EXPECT_EQ(Opens(*model_), 1);
}

// A unit that goes away during a capture gives no reading through the capture either, so the
// bar is not left showing the last one.
TEST_F(VbusReaderTest, UnitGoneDuringACaptureGivesNoReading) {
  VbusReader reader(Finder());
  pelmor::sdk::ILogDevice* capture = nullptr;
  ASSERT_TRUE(plugin_->GetDevice(entry_.devicePath.c_str(), &capture));
  ASSERT_TRUE(capture->Open());
  const VbusReader::CaptureRead captureRead = [&](std::int32_t* v, std::uint32_t* a) {
    return capture->ReadVbus(v, a);
  };
  std::int32_t mv = -1;
  std::uint32_t ma = 0;
  ASSERT_TRUE(reader.Read(entry_, captureRead, &mv, &ma));
  EXPECT_EQ(mv, VbusMillivolts(640));
  model_->Unplug();
  mv = -1;
  EXPECT_FALSE(reader.Read(entry_, captureRead, &mv, &ma));
  EXPECT_EQ(mv, -1);
  EXPECT_FALSE(reader.HoldsDevice());
  capture->Close();
  capture->Release();
}

}  // namespace
