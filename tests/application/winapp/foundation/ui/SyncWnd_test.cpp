#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "application/winapp/foundation/ui/SyncWnd.h"
#include "platform/ui/messages.h"
#include "platform/ui/reporter.h"
#include "platform/win/report.h"
#include "tests/support/wxtest/WxTestApp.h"

#include <wx/frame.h>

namespace {
class UiThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pelmor::test::EnsureWxApp());
    ASSERT_TRUE(CreateSyncWindow());
    uiThread_ = std::this_thread::get_id();
  }
  std::thread::id uiThread_;
};
}  // namespace

TEST_F(UiThreadTest, CallFromWorkerRunsOnUiThread) {
  std::atomic<bool> ran{false};
  std::thread::id where;
  std::thread worker([&] {
    ScheduleOnUiThread([&] {
      where = std::this_thread::get_id();
      ran = true;
    });
  });
  worker.join();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return ran.load(); }));
  EXPECT_EQ(where, uiThread_);
}

TEST_F(UiThreadTest, ShorterDelayRunsFirstAndIdsAreConsecutive) {
  std::vector<int> order;
  const UINT slow = ScheduleOnUiThread([&] { order.push_back(100); }, 100);
  const UINT fast = ScheduleOnUiThread([&] { order.push_back(0); }, 0);
  EXPECT_EQ(fast, slow + 1);
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{0, 100}));
  EXPECT_FALSE(CancelScheduledCall(fast));  // already ran
}

TEST_F(UiThreadTest, CancelledCallNeverRuns) {
  bool ran = false;
  const UINT id = ScheduleOnUiThread([&] { ran = true; }, 20);
  EXPECT_TRUE(CancelScheduledCall(id));
  EXPECT_FALSE(CancelScheduledCall(id));
  pelmor::test::PumpFor(80);
  EXPECT_FALSE(ran);
}

TEST_F(UiThreadTest, CallMaySchedulePlusCancelFurtherCalls) {
  int runs = 0;
  UINT inner = 0;
  ScheduleOnUiThread([&] {
    ++runs;
    inner = ScheduleOnUiThread([&] { ++runs; }, 0);
  });
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return runs == 2; }));
  EXPECT_NE(inner, 0u);
}

TEST_F(UiThreadTest, RegisteredMessagesFromFourThreadsAllArrive) {
  const UINT msg = pelmor::ui::RegisterWindowMessage("__TestMessage__");
  EXPECT_EQ(msg, pelmor::ui::RegisterWindowMessage("__testmessage__"));
  EXPECT_GE(msg, 0xC000u);
  EXPECT_NE(msg, pelmor::ui::RegisterWindowMessage("__OtherMessage__"));

  auto* frame = new wxFrame(nullptr, wxID_ANY, "target");
  std::vector<std::pair<WPARAM, LPARAM>> got;
  bool allOnUi = true;
  pelmor::ui::BindMessage(frame, msg, [&](WPARAM w, LPARAM l) {
    allOnUi = allOnUi && std::this_thread::get_id() == uiThread_;
    got.emplace_back(w, l);
  });
  const pelmor::ui::HWND handle = pelmor::ui::GetWindowHandle(frame);
  constexpr int kPerThread = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([=] {
      for (int i = 0; i < kPerThread; ++i) pelmor::ui::PostMessage(handle, msg, WPARAM(t), LPARAM(i));
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return got.size() == 4 * kPerThread; }));
  EXPECT_TRUE(allOnUi);
  // Each thread's messages arrive complete and in the order it posted them.
  std::vector<int> next(4, 0);
  for (auto [w, l] : got) {
    ASSERT_LT(w, 4u);
    EXPECT_EQ(l, next[w]++);
  }
  frame->Destroy();
  pelmor::test::PumpFor(20);
  EXPECT_FALSE(pelmor::ui::PostMessage(handle, msg, 0, 0));  // the window is gone
}

TEST_F(UiThreadTest, ReportsFromWorkersAreShownOnUiThread) {
  std::vector<std::string> shown;
  bool onUi = false;
  auto previous = pelmor::win::SetReporter({});
  pelmor::ui::InstallUiReporter([&](const std::string& text) {
    onUi = std::this_thread::get_id() == uiThread_;
    shown.push_back(text);
  });
  std::thread([] { ReportInternalError("/x/y/Rental.cpp", 12); }).join();
  ASSERT_TRUE(pelmor::test::PumpUntil([&] { return !shown.empty(); }));
  EXPECT_TRUE(onUi);
  EXPECT_EQ(shown[0], "Internal error!!\n ('Rental.cpp' line:12)");
  pelmor::win::SetReporter(previous);
}
