/*
 * Checks Windows-style events, a re-entrant lock, interlocked arithmetic, the tick counter and the
 * error reporter. Event tests mostly poll with Wait(0), which shows the state at that moment
 * without blocking. The tick source and the reporter are replaced with lambdas that capture locals
 * by reference, so each such test puts the setting back before those locals go away.
 */
#include "platform/win/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win/report.h"
#include "platform/win/tick.h"

using pelmor::win::CriticalSection;
using pelmor::win::CriticalSectionLock;
using pelmor::win::Event;

TEST(Event, AutoResetReleasesOneWaitPerSet) {
  Event e(/*manualReset=*/false, /*initialState=*/true);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));  // the successful wait reset it
  e.Set();
  e.Set();  // a second Set before a wait does not count twice
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(10));
}

TEST(Event, ManualResetStaysSetUntilReset) {
  Event e(/*manualReset=*/true);
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.IsSet());
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, ManualResetWakesEveryWaiterAndAutoResetOne) {
  for (bool manual : {true, false}) {
    Event e(manual);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
      waiters.emplace_back([&] {
        // The manual case waits long so that a thread starting late still finds the event set. In
        // the auto-reset case three of the four waits must time out, so a short limit keeps the
        // test quick.
        if (e.Wait(manual ? 5000 : 500)) ++woken;
      });
    e.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), manual ? 4 : 1) << "manual " << manual;
  }
}

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
  CriticalSection cs;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      CriticalSectionLock outer(cs);
      CriticalSectionLock inner(cs);  // the same thread enters again
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 20000);
}

TEST(Interlocked, ReturnTheWindowsResults) {
  std::atomic<long> v{5};
  EXPECT_EQ(pelmor::win::InterlockedIncrement(v), 6);
  EXPECT_EQ(pelmor::win::InterlockedDecrement(v), 5);
  EXPECT_EQ(pelmor::win::InterlockedExchange(v, 9L), 5);
  EXPECT_EQ(pelmor::win::InterlockedExchangeAdd(v, 2L), 9);
  // v is 11 here (5, 6, 5, 9, then 9 + 2). The comparand is the last argument, so 0 does not match
  // and the 1 is not stored.
  EXPECT_EQ(pelmor::win::InterlockedCompareExchange(v, 1L, 0L), 11);  // no match: unchanged
  EXPECT_EQ(pelmor::win::InterlockedCompareExchange(v, 1L, 11L), 11);
  EXPECT_EQ(v.load(), 1);
}

TEST(TickCount, InjectedSourceAndElapsedAcrossTheWrap) {
  std::uint32_t now = 0xFFFFFF00u;
  pelmor::win::SetTickSource([&] { return now; });
  const std::uint32_t start = pelmor::win::GetTickCount();
  EXPECT_EQ(start, 0xFFFFFF00u);
  now += 0x200;  // wraps past 2^32
  EXPECT_EQ(pelmor::win::GetTickCount(), 0x100u);
  // The unsigned difference 0x100 - 0xFFFFFF00 is 0x200 modulo 2^32, so one wrap between the
  // readings does no harm.
  EXPECT_EQ(pelmor::win::TicksElapsed(start, pelmor::win::GetTickCount()), 0x200u);
  pelmor::win::SetTickSource(nullptr);
  const std::uint32_t a = pelmor::win::GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::uint32_t elapsed = pelmor::win::TicksElapsed(a, pelmor::win::GetTickCount());
  EXPECT_GE(elapsed, 15u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(Report, ReporterReceivesTextsAndStderrIsRestored) {
  std::vector<std::pair<pelmor::win::ReportKind, std::string>> got;
  auto previous = pelmor::win::SetReporter(
      [&](pelmor::win::ReportKind k, const std::string& t) { got.emplace_back(k, t); });
  EXPECT_EQ(ReportInternalError("C:\\src\\Rental.cpp", 12), 1);
  ReportInternalError("/a/b/Makefile", 3);
  ShowDebugAssertion("dir/Chained.cpp", 7);
  // Restored before the ASSERT below, which would leave the test early and keep a reporter that
  // refers to the dead vector.
  pelmor::win::SetReporter(previous);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].second, "Internal error!!\n ('Rental.cpp' line:12)");
  // A name without an extension gets a trailing dot.
  EXPECT_EQ(got[1].second, "Internal error!!\n ('Makefile.' line:3)");
  EXPECT_EQ(got[2].first, pelmor::win::ReportKind::DebugAssertion);
  EXPECT_EQ(got[2].second, "Debug assertion!!\n ('dir/Chained.cpp' line:7)");
}
