#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/logdoc/LogDocument.h"
#include "tests/application/winapp/logdoc/LogFileTestSupport.h"

using namespace logtest;

namespace {

// Work for the UI thread is queued and run by the test, as the message loop would.
class QueueUi : public DocUi {
 public:
  DocAnswer Ask(UINT id, const std::string&, DocQuestion) override {
    asked.push_back(id);
    return answer;
  }
  void RunOnUiThread(std::function<void()> work) override {
    std::lock_guard g(m_);
    queue_.push_back(std::move(work));
    cv_.notify_all();
  }
  // Runs queued work until `done` holds (a condition, not a delay).
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      std::unique_lock lock(m_);
      if (!cv_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return false;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
    }
    return true;
  }
  std::vector<UINT> asked;
  DocAnswer answer = DocAnswer::Yes;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};


struct Counts {
  ULONG atoms = 0, packets = 0, transactions = 0, sofs = 0, events = 0, items = 0;
  bool operator==(const Counts&) const = default;
};
Counts CountsOf(UsbDB::IUsbDataBase* db) {
  Counts c;
  db->GetAtomCount(&c.atoms);
  db->GetPacketCount(&c.packets);
  db->GetTransactionCount(&c.transactions);
  db->GetSofCount(&c.sofs);
  db->GetEventCount(&c.events);
  db->GetItemCount(&c.items);
  return c;
}

class ConverterDocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Path() + "/tmp");
    SetCaptureTempSettings(false, dir_.Path() + "/tmp/");
    UsbDB::RegisterUsbDataBaseClass();
  }
  void TearDown() override { SetCaptureTempSettings(true, ""); }
  testutil::ScratchFolder dir_;
  MessageStrings strings_;
};

// Each shared capture converts, saves as a log and reopens from it with the same counts.
TEST_F(ConverterDocTest, SharedCapturesConvertSaveAndReopen) {
  const std::string folder = PELMOR_CAPTURES_DIR;
  for (const char* name :
       {"hs-flash-drive.dt", "ls-mouse-enumeration.dt", "split-enumeration-through-hub.dt", "cdc-hid-badge.dt"}) {
    SCOPED_TRACE(name);
    const std::string saved = dir_.Path() + "/" + std::filesystem::path(name).stem().string() + ".plg";
    Counts converted;
    {
      QueueUi ui;
      CPelmorDocCore doc(&ui);
      ASSERT_TRUE(doc.OpenConverted(folder + "/" + name, PELMOR_DT_CONVERTER));
      EXPECT_EQ(doc.Kind(), kDocConverted);
      ASSERT_TRUE(ui.RunUntil([&] { return !doc.Converting(); }));
      ASSERT_TRUE(WaitIndexed(doc.Database()));
      converted = CountsOf(doc.Database());
      EXPECT_GT(converted.packets, 0u);
      ASSERT_TRUE(doc.Save(saved));
      EXPECT_EQ(doc.Kind(), kDocFromFile);
      EXPECT_EQ(doc.WorkingStoragePath(), logfile::ReplaceExtension(saved, ".uvd"));
      EXPECT_TRUE(ui.asked.empty());
    }
    QueueUi ui;
    CPelmorDocCore doc(&ui);
    ASSERT_TRUE(doc.OpenLog(saved));
    ULONGLONG indexed = 0, length = 0;
    EXPECT_EQ(doc.Database()->GetIndexProgress(&indexed, &length), S_FALSE);  // from the cache
    EXPECT_EQ(CountsOf(doc.Database()), converted);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path() + "/tmp"));
}

TEST_F(ConverterDocTest, FailingConverterShowsOneMessageAndClosingAsksNothing) {
  const std::string file = dir_.Path() + "/input.fail";
  WriteFile(file, Bytes(10, 1));
  QueueUi ui;
  {
    CPelmorDocCore doc(&ui);
    ASSERT_TRUE(doc.OpenConverted(file, PELMOR_FAILING_CONVERTER));
    ASSERT_TRUE(ui.RunUntil([&] { return doc.ConversionFailed(); }));
    EXPECT_FALSE(doc.Converting());
    EXPECT_EQ(ui.asked, std::vector<UINT>{kIdsConversionFailed});
    bool proceed = true;
    EXPECT_TRUE(doc.PrepareSave(&proceed, true));  // closing: no question, nothing saved
    EXPECT_FALSE(proceed);
    ASSERT_TRUE(WaitIndexed(doc.Database()));
    ULONG packets = 0;
    doc.Database()->GetPacketCount(&packets);
    EXPECT_EQ(packets, 3u);  // what was converted is kept
  }
  EXPECT_EQ(ui.asked, std::vector<UINT>{kIdsConversionFailed});
}

TEST_F(ConverterDocTest, RefusedFileOrBadPluginGivesTheOpenMessage) {
  const std::string file = dir_.Path() + "/not-a-capture.dt";
  WriteFile(file, Bytes(100, 0x42));
  for (const std::string& plugin :
       {std::string(PELMOR_DT_CONVERTER), dir_.Path() + "/missing.so", std::string("libfileconv.so")}) {
    QueueUi ui;
    CPelmorDocCore doc(&ui);
    EXPECT_FALSE(doc.OpenConverted(file, plugin)) << plugin;
    EXPECT_EQ(ui.asked, std::vector<UINT>{logfile::kIdsCannotOpen}) << plugin;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path() + "/tmp"));
}

TEST_F(ConverterDocTest, ClosingWhileConvertingAsksAndRefusesUntilFinished) {
  const std::string folder = PELMOR_CAPTURES_DIR;
  QueueUi ui;
  CPelmorDocCore doc(&ui);
  ASSERT_TRUE(doc.OpenConverted(folder + "/hs-flash-drive.dt", PELMOR_DT_CONVERTER));
  ui.answer = DocAnswer::Cancel;
  bool proceed = false;
  EXPECT_FALSE(doc.PrepareSave(&proceed, true));
  EXPECT_EQ(ui.asked, std::vector<UINT>{kIdsSaveConverted});
  ui.answer = DocAnswer::No;
  EXPECT_TRUE(doc.PrepareSave(&proceed, true));
  EXPECT_FALSE(proceed);
  ASSERT_TRUE(ui.RunUntil([&] { return !doc.Converting(); }));
}

}  // namespace
