/*
 * Exercises the simulated unit from the inside out: preparing its folder, parsing its numeric
 * options, turning a capture file into raw records, and then one whole session with the capture
 * plug-in. In that session the simulator and the plug-in meet only through the socket folder named
 * in the options, so the folder must be started by the simulator before the backend is created on
 * it. Stream bytes come back through the device calls, while arrivals and removals reach the test
 * through a sink that it waits on.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "plugins/qvcapture/LogDevicePlugin.h"
#include "tools/unitsim/Simulator.h"

namespace pelmor::unitsim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The process id keeps test runs going on at the same time apart. What an earlier run left is
// removed, and the folder itself is not created, so a caller can also use the result as a path
// that does not exist.
fs::path Folder(const char* name) {
  fs::path p = fs::path(PELMOR_TEST_TMP) / (std::string(name) + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  return p;
}

// Lives on the test's stack, so the reference counts are constants and Release never deletes. The
// mutex lets notifications come from another thread than the one that waits.
class Sink : public sdk::ILogDeviceNotification {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  void OnLogDeviceChanged(const sdk::LogDeviceRecord*, bool arrived) override {
    std::lock_guard lock(m);
    events.push_back(arrived);
    cv.notify_all();
  }
  // Counts events since the sink was made, not since the last call, so successive waits ask for 1,
  // 2 and 3. Gives false when 20 seconds pass first.
  bool WaitFor(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 20s, [&] { return events.size() >= n; });
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<bool> events;
};

TEST(UnitsimFolder, MadePrivateAndOthersRefused) {
  const auto folder = Folder("unitsim-folder");
  std::string error;
  ASSERT_TRUE(PrepareFolder(folder, &error)) << error;
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(folder.c_str(), 0770);
  // An existing folder open to its group is refused, not quietly tightened to 0700.
  EXPECT_FALSE(PrepareFolder(folder, &error));
  EXPECT_NE(error.find("alone"), std::string::npos);
}

TEST(UnitsimOptions, NumbersAreWholeDecimalsInRange) {
  struct Case {
    const char* text;
    std::uint64_t min, max;
    bool ok;
    std::uint64_t value;
  };
  // Both bounds are inclusive: with a maximum of 255, "255" passes and "256" fails. Signs, leading
  // blanks, trailing letters and the empty text are refused even where the digits alone would fit.
  const Case cases[] = {
      {"4000000", 1, UINT32_MAX, true, 4000000},
      {"0", 0, 255, true, 0},
      {"255", 0, 255, true, 255},
      {"256", 0, 255, false, 0},
      {"0", 1, UINT32_MAX, false, 0},
      {"abc", 1, UINT32_MAX, false, 0},
      {"12k", 1, UINT32_MAX, false, 0},
      {"-5", 0, 255, false, 0},
      {"+5", 0, 255, false, 0},
      {" 5", 0, 255, false, 0},
      {"", 0, 255, false, 0},
      {"99999999999999999999999", 0, UINT64_MAX, false, 0},
  };
  for (const Case& c : cases) {
    // The 7 is a marker: a refused text must leave the output as it was, so "256" still shows 7
    // afterwards.
    std::uint64_t v = 7;
    EXPECT_EQ(c.ok, ParseOptionNumber(c.text, c.min, c.max, &v)) << c.text;
    EXPECT_EQ(c.ok ? c.value : 7u, v) << c.text;
  }
}

TEST(UnitsimStream, SharedCaptureConvertsToRecords) {
  const fs::path path = fs::path(PELMOR_CAPTURES_DIR) / "ls-mouse-enumeration.dt";
  std::string error;
  const auto records = RawRecordsOfDtFile(path.string(), &error);
  EXPECT_FALSE(records.empty()) << error;
  EXPECT_TRUE(RawRecordsOfDtFile((Folder("none") / "x.dt").string(), &error).empty());
  EXPECT_FALSE(error.empty());
}

// The program's plug-in over the simulator's folder: a capture gives the stream, unplug and
// replug are seen.
TEST(UnitsimRun, PluginCapturesTheStreamAndSeesUnplugAndReplug) {
  SimulatorOptions o;
  o.folder = Folder("unitsim-bus");
  o.path = "4-2";
  o.stream = GeneratedStream(300, 7);
  o.bytesPerSecond = 1u << 30;  // the whole stream in the first slice
  Simulator sim(o);
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;

  qvcapture::PluginParams p;
  p.backend = usb::CreateSocketBusBackend(o.folder, &error);
  ASSERT_TRUE(p.backend) << error;
  p.probe = [](const std::string&) -> std::uint16_t { return 0x200; };
  qvcapture::LogDevicePlugin* plugin = nullptr;
  ASSERT_TRUE(qvcapture::CreateLogDevicePlugin(p, &plugin));
  Sink sink;
  plugin->StartWatching(&sink);
  // The unit is already on the bus when watching starts, and its arrival must have been reported
  // before GetDevice can be expected to find it.
  ASSERT_TRUE(sink.WaitFor(1));

  sdk::ILogDevice* dev = nullptr;
  ASSERT_TRUE(plugin->GetDevice("4-2", &dev));
  ASSERT_TRUE(dev->Open());
  sdk::CaptureOptions opt{};
  opt.vbusSamplingRate = 0.1;
  ASSERT_TRUE(dev->SetCaptureOptions(&opt));
  ASSERT_TRUE(dev->StartStopCapture(1));
  std::vector<std::uint8_t> got;
  std::vector<std::uint8_t> buf(o.stream.size());
  // The stream may arrive in several parts, so each round requests just what is waiting and adds
  // it to the end.
  while (got.size() < o.stream.size()) {
    std::uint32_t waiting = 0;
    ASSERT_TRUE(dev->GetBufferedBytes(&waiting));
    if (waiting == 0) continue;
    ASSERT_TRUE(dev->RequestUpload(waiting));
    sdk::OVERLAPPED ov{};
    std::uint32_t now = 0, bytes = 0;
    dev->ReadPipeAsync(buf.data(), waiting, &now, &ov);
    ASSERT_TRUE(dev->WaitReadComplete(&ov, sdk::kInfiniteTimeout, &bytes));
    // The completed read may be shorter than the request; only the bytes it reports are taken,
    // since the rest of the buffer can be stale.
    got.insert(got.end(), buf.begin(), buf.begin() + bytes);
  }
  EXPECT_EQ(got, o.stream);
  ASSERT_TRUE(dev->StartStopCapture(0));

  // The writes command shows what the unit got last: the trigger program of a VBUS low bound of
  // 4.5 V (level 575 = 0x23F at bit 16 of words 6 and 7), every line idle high.
  sdk::TriggerSettingRecord trigger{};
  trigger.slots[0].inUse = 1;
  trigger.slots[0].UseVBusTrigger = 1;
  trigger.slots[0].UseVoltageRangeMin = 1;
  trigger.slots[0].VoltageRangeMin = 4.5;
  trigger.common.PretriggerSize = 8;
  trigger.common.PosttriggerSize = 2;
  ASSERT_TRUE(dev->SetTriggerConditions(&trigger));
  const std::string text = RegisterWritesText(sim.model().RegisterWrites());
  // Words are printed low byte first and lie four registers apart: word 6 is at 768 + 6 * 4 = 792,
  // and its bytes 00 00 3f 02 read as 0x023F0000.
  const std::string program =
      "register 13: 00 00 ff\n"
      "register 768: 00 00 00 00\nregister 772: 00 00 00 00\nregister 776: 00 00 00 00\n"
      "register 780: 00 00 00 00\nregister 784: 00 00 00 00\n"
      "register 788: 00 22 10 00\nregister 792: 00 00 3f 02\nregister 796: 00 00 00 00\n"
      "command 4: 08\nregister 762: 02\nend of writes\n";
  // Guards the unsigned subtraction below. Only the tail is compared, because the writes of the
  // capture before come first in the text.
  ASSERT_GE(text.size(), program.size());
  EXPECT_EQ(text.substr(text.size() - program.size()), program);
  EXPECT_NE(text.find("command 8: "), std::string::npos);  // the uploads of the capture before
  dev->Close();
  dev->Release();

  sim.Unplug();
  // The removal has to be on record before the unit returns, which fixes the order checked at the
  // end.
  ASSERT_TRUE(sink.WaitFor(2));
  sim.Replug();
  ASSERT_TRUE(sink.WaitFor(3));
  {
    std::lock_guard lock(sink.m);
    EXPECT_EQ(sink.events, (std::vector<bool>{true, false, true}));
  }
  plugin->Release();
}

}  // namespace
}  // namespace pelmor::unitsim
