// A capture from the software unit over the emulated bus, through the unit plug-in, the device
// worker, the capture queue and the packet database, stopped while the unit is still sending:
// every packet the unit captured before Stop is in the database, the last one last.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "application/winapp/capture/CaptureQueue.h"
#include "application/winapp/capture/LogDevice.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/database/TempStreamManager.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "platform/storage/storage.h"
#include "plugins/qvcapture/LogDevicePlugin.h"
#include "tests/application/winapp/capture/CaptureTestSupport.h"
#include "tests/support/testutil.h"
#include "tools/unitsim/Simulator.h"

namespace {

using namespace std::chrono_literals;
using namespace pelmor;

class NoNotices final : public sdk::ILogDeviceNotification {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  void OnLogDeviceChanged(const sdk::LogDeviceRecord*, bool) override {}
};

// Waits (bounded) until the database has taken and indexed everything the queue held.
bool WaitIndexed(UsbDB::IUsbDataBase* db, CaptureQueue* queue) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    db->SuspendJob(TRUE);
    ULONGLONG indexed = 0, length = 0;
    const HRESULT hr = db->GetIndexProgress(&indexed, &length);
    db->SuspendJob(FALSE);
    if (hr == S_FALSE && queue->QueuedBytes() == 0) return true;
    if (hr != S_OK && hr != S_FALSE) return false;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The wire bytes of the database's last packet.
std::vector<std::uint8_t> LastPacketBytes(UsbDB::IUsbDataBase* db) {
  ULONG atoms = 0;
  if (db->GetAtomCount(&atoms) != S_OK) return {};
  for (ULONG a = atoms; a-- > 0;) {
    ComPtr<IStream> s;
    if (db->GetAtomRangeStream(a, 1, &s) != S_OK || !s) return {};
    std::vector<std::uint8_t> bytes(4097);
    ULONG got = 0;
    s->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
    std::uint32_t length = 0, header = 0;
    if (!UsbDB::ParseAtomHeader(bytes.data(), got, &length, &header)) return {};
    if (UsbDB::AtomKindOf(bytes[0], length - header) != UsbDB::kAtomPacket) continue;
    return std::vector<std::uint8_t>(bytes.begin() + header, bytes.begin() + length);
  }
  return {};
}

TEST(UnitCapture, StopWhileTheUnitSendsKeepsEveryPacketItCaptured) {
  testutil::ScratchFolder folder("unit-capture");
  unitsim::SimulatorOptions o;
  o.folder = folder.Path() + "/bus";
  o.path = "3-1";
  o.stream = unitsim::GeneratedStream(20000, 11);
  o.loop = true;
  o.bytesPerSecond = 8u << 20;
  unitsim::Simulator sim(o);
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;

  qvcapture::PluginParams p;
  p.backend = usb::CreateSocketBusBackend(o.folder, &error);
  ASSERT_TRUE(p.backend) << error;
  p.probe = [](const std::string&) -> std::uint16_t { return 0x200; };
  qvcapture::LogDevicePlugin* rawPlugin = nullptr;
  ASSERT_TRUE(qvcapture::CreateLogDevicePlugin(p, &rawPlugin));
  auto plugin = ComPtr<qvcapture::LogDevicePlugin>::Attach(rawPlugin);
  NoNotices notices;
  plugin->StartWatching(&notices);
  {
    // Until the plug-in has seen the unit on the bus.
    sdk::ILogDevice* seen = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!plugin->GetDevice(o.path.c_str(), &seen) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(seen) << "the plug-in never saw the unit";
    seen->Release();
  }

  // The packet database in a compound file, fed by the capture queue as in a capture run.
  SetCaptureTempSettings(false, folder.Path() + "/");
  UsbDB::RegisterUsbDataBaseClass();
  ITemporaryStreamManager* rawTemps = nullptr;
  ASSERT_TRUE(UsbDB::CreateTempStreamManager(0, 0, folder.Path().c_str(), 0, 0, &rawTemps));
  auto temps = ComPtr<ITemporaryStreamManager>::Attach(rawTemps);
  ComPtr<IStorage> root;
  ASSERT_EQ(storage::CreateDocfile((folder.Path() + "/db.cf").c_str(),
                                   STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root),
            S_OK);
  ComPtr<UsbDB::IUsbDataBase> db;
  CreateComponentInstance(CLSID_UsbDataBase, nullptr, 1, UsbDB::IUsbDataBase::iid, db.PutVoid());
  ComPtr<IMemoryStream> records;
  CreateMemoryStream(&records);
  records->Reserve(16);
  ASSERT_TRUE(db);
  ASSERT_EQ(db->Open(records.Get(), root.Get(), nullptr), S_OK);
  capturetest::EventLog events;
  CaptureQueue* rawQueue = nullptr;
  ASSERT_TRUE(CreateCaptureQueue(CaptureQueue::RunKind::Normal, temps.Get(), &events, nullptr, &rawQueue));
  auto queue = ComPtr<CaptureQueue>::Attach(rawQueue);
  db->SetStreamQueue(queue.Get());
  ComPtr<UsbDB::INotifyQueueUpdate> consumer;
  db->QueryInterface(UsbDB::INotifyQueueUpdate::iid, consumer.PutVoid());
  queue->DocumentReady(consumer.Get());

  LogDeviceInfo info;
  info.kind = kCaptureDeviceKindPlugin;
  info.devicePath = o.path;
  info.caps.readGranularity = 512;
  info.options.vbusSamplingRate = 0.1;  // a period the unit knows
  capturetest::QueueCallback callback(queue.Get());
  {
    PluginLogDevice device(info, [plugin](const char*, const char* path, sdk::ILogDevice** out) {
      return plugin->GetDevice(path, out);
    });
    std::int32_t flags = 0;
    ASSERT_TRUE(device.Open(&flags)) << flags;
    ASSERT_TRUE(device.StartWorker(1, &callback, &flags)) << flags;
    // Stopped in the middle of the stream's second round, while the unit keeps sending.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (sim.bytesFed() < o.stream.size() * 3 / 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    ASSERT_GE(sim.bytesFed(), o.stream.size() * 3 / 2) << "the unit never sent a round and a half";
    ASSERT_TRUE(device.StopWorker());
    device.Close();
  }
  // As the capture controller ends a run: the database lets go of the queue.
  db->SetStreamQueue(nullptr);
  queue->DropConsumer();
  ASSERT_TRUE(WaitIndexed(db.Get(), queue.Get())) << "the database never indexed the capture";

  const std::uint64_t sent = sim.packetsFed();
  ULONG packets = 0;
  ASSERT_EQ(db->GetPacketCount(&packets), S_OK);
  EXPECT_EQ(packets, sent) << "packets the unit captured before Stop";
  EXPECT_EQ(LastPacketBytes(db.Get()), sim.lastPacketFed());
  EXPECT_TRUE(events.Codes().empty());
  db->Close();
  SetCaptureTempSettings(true, "");
}

}  // namespace
