#include "application/winapp/usbdb/records/JobList.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/win/tick.h"

namespace {
using namespace std::chrono_literals;

// Test keys far from the ones the program uses.
constexpr std::uint32_t kKey = 0x7E570001;

// A job whose Run calls a test function and records the order of runs.
class TestJob : public JobListEntry {
 public:
  explicit TestJob(std::function<int()> body = [] { return -1; }) : body_(std::move(body)) {}
  int Run() override {
    runs.fetch_add(1);
    return body_();
  }
  std::atomic<int> runs{0};

 private:
  std::function<int()> body_;
};

// Replaces the tick count for the test's lifetime.
struct ManualTicks {
  std::atomic<std::uint32_t> now;
  explicit ManualTicks(std::uint32_t start) : now(start) {
    pelmor::win::SetTickSource([this] { return now.load(); });
  }
  ~ManualTicks() { pelmor::win::SetTickSource({}); }
};

template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

ComPtr<IJobListController> Controller(std::uint32_t key = kKey) {
  ComPtr<IJobListController> c;
  EXPECT_TRUE(GetJobListController(key, -1, &c));
  return c;
}

// Holds the worker inside a Run until released.
struct Gate {
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};
  void Pass() {
    entered = true;
    while (!open) std::this_thread::sleep_for(1ms);
  }
};
}  // namespace

TEST(JobList, OneControllerPerKeyAndANewOneAfterTheLastRelease) {
  ComPtr<IJobListController> a = Controller(), b = Controller();
  EXPECT_EQ(a.Get(), b.Get());
  ComPtr<IJobListController> other = Controller(kKey + 1);
  EXPECT_NE(other.Get(), a.Get());

  // A mark left in the worker thread's own storage: a new thread starts without it.
  static thread_local int mark = 0;
  std::atomic<int> seen{-1};  // written by the worker inside Run
  TestJob probe([&] {
    mark = 1;
    return -1;
  });
  a->Post(&probe, 0);
  ASSERT_TRUE(WaitFor([&] { return probe.runs == 1; }));
  a.Reset();
  b.Reset();

  ComPtr<IJobListController> c = Controller();
  TestJob probe2([&] {
    seen = mark;
    return -1;
  });
  c->Post(&probe2, 0);
  ASSERT_TRUE(WaitFor([&] { return seen.load() != -1; }));
  EXPECT_EQ(seen, 0);  // a new worker thread
}

TEST(JobList, HigherLevelsFirstThenFirstInFirstOut) {
  ComPtr<IJobListController> c = Controller();
  Gate gate;
  std::mutex m;
  std::vector<char> order;
  auto record = [&](char name) {
    return [&, name] {
      std::lock_guard g(m);
      order.push_back(name);
      return -1;
    };
  };
  TestJob blocker([&] {
    gate.Pass();
    return -1;
  });
  TestJob a(record('A')), b(record('B')), high(record('H')), low(record('L')), top(record('T'));
  a.SetBaseLevel(1);
  b.SetBaseLevel(1);
  high.SetBaseLevel(2);
  top.SetBaseLevel(1);
  c->Post(&blocker, 0);
  ASSERT_TRUE(WaitFor([&] { return gate.entered.load(); }));
  c->Post(&low, 0);
  c->Post(&a, 0);
  c->Post(&b, 0);
  c->Post(&high, 2);  // level 4
  c->Post(&top, 99);  // clamped to level 7
  gate.open = true;
  ASSERT_TRUE(WaitFor([&] { return low.runs == 1; }));
  std::lock_guard g(m);
  EXPECT_EQ(std::string(order.begin(), order.end()), "THABL");
}

TEST(JobList, ADelayIsHonouredAlsoAcrossAWrappedTickCount) {
  for (std::uint32_t start : {1000u, 0xFFFFF000u}) {
    SCOPED_TRACE(start);
    ManualTicks ticks(start);
    ComPtr<IJobListController> c = Controller();
    TestJob job([] { return 5000; });
    c->Post(&job, 0);
    ASSERT_TRUE(WaitFor([&] { return job.runs == 1; }));
    // Put back with last run = start and delay 5000. Suspend returns once the step has returned
    // and the worker has written these under the controller's lock.
    c->Suspend(&job);
    EXPECT_EQ(job.LastRun(), start);
    EXPECT_EQ(job.Delay(), 5000u);
    c->Resume(&job);
    ticks.now = start + 4999;  // wraps past zero in the second round
    std::this_thread::sleep_for(200ms);  // four polls
    EXPECT_EQ(job.runs, 1);
    ticks.now = start + 5000;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return job.runs == 2; }));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    c->Cancel(&job);
  }
}

TEST(JobList, SuspendAndCancelReturnOnlyAfterTheRunningStep) {
  ComPtr<IJobListController> c = Controller();
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "Cancel" : "Suspend");
    Gate gate;
    std::atomic<bool> returned{false};
    TestJob job([&] {
      gate.Pass();
      std::this_thread::sleep_for(30ms);
      returned = true;
      return 0;  // wants to run again at once
    });
    c->Post(&job, 0);
    ASSERT_TRUE(WaitFor([&] { return gate.entered.load(); }));
    std::thread opener([&] {
      std::this_thread::sleep_for(20ms);
      gate.open = true;
    });
    if (cancel)
      c->Cancel(&job);
    else
      c->Suspend(&job);
    EXPECT_TRUE(returned.load());
    opener.join();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(job.runs, 1);  // held or cancelled: not run again
    if (!cancel) {
      gate.open = true;
      c->Resume(&job);
      ASSERT_TRUE(WaitFor([&] { return job.runs >= 2; }));
      c->Cancel(&job);
    }
  }
}

TEST(JobList, RemoveDoesNotWaitForTheRunningStep) {
  ComPtr<IJobListController> c = Controller();
  Gate gate;
  TestJob job([&] {
    gate.Pass();
    return 0;
  });
  c->Post(&job, 0);
  ASSERT_TRUE(WaitFor([&] { return gate.entered.load(); }));
  c->Remove(&job);  // returns while Run still waits at the gate
  EXPECT_EQ(job.runs, 1);
  gate.open = true;
  // Run answered 0 and the entry was in no queue: it is put back and runs again.
  ASSERT_TRUE(WaitFor([&] { return job.runs >= 2; }));
  c->Cancel(&job);
}

TEST(JobList, SelfPostingEntriesAndMinusOne) {
  ComPtr<IJobListController> c = Controller();
  // A Run answering -1 leaves the entry unqueued until the next Post.
  TestJob once([] { return -1; });
  c->Post(&once, 0);
  ASSERT_TRUE(WaitFor([&] { return once.runs == 1; }));
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(once.runs, 1);
  c->Post(&once, 0);
  ASSERT_TRUE(WaitFor([&] { return once.runs == 2; }));

  // Cancel of an entry that posts itself from its own Run leaves it in no queue.
  Gate gate;
  TestJob* selfRef = nullptr;
  TestJob poster([&] {
    c->Post(selfRef, 0);
    gate.Pass();
    return -1;
  });
  selfRef = &poster;
  c->Post(&poster, 0);
  ASSERT_TRUE(WaitFor([&] { return gate.entered.load(); }));
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    gate.open = true;
  });
  c->Cancel(&poster);
  opener.join();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(poster.runs, 1);
  EXPECT_TRUE(poster.IsCancelled());
}

TEST(JobList, DecayingEntryLowersItsOffsetPerRun) {
  ComPtr<IJobListController> c = Controller();
  std::atomic<int> left{3};
  TestJob job([&] { return --left > 0 ? 0 : -1; });
  job.SetDecays(true);
  c->Post(&job, 2);
  ASSERT_TRUE(WaitFor([&] { return job.runs == 3; }));
  EXPECT_EQ(job.PriorityOffset(), 0);
  c->Post(&job, -4);
  EXPECT_EQ(job.PriorityOffset(), 0);
  c->Cancel(&job);
}

TEST(JobList, LastReleaseInsideARunEndsTheWorkerSafely) {
  IJobListController* raw = nullptr;
  ASSERT_TRUE(GetJobListController(kKey + 2, 0, &raw));
  std::atomic<bool> done{false};
  TestJob job([&] {
    if (done) return -1;
    raw->Release();  // the controller's last reference
    done = true;
    return 0;        // put back: the controller still exists until Run returned
  });
  raw->Post(&job, 0);
  ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  // The old controller has left the table: the key gets a new one, while the old one may still
  // be finishing the step, putting the entry back and deleting itself on its worker.
  ComPtr<IJobListController> fresh = Controller(kKey + 2);
  TestJob probe;
  fresh->Post(&probe, 0);
  ASSERT_TRUE(WaitFor([&] { return probe.runs == 1; }));
  EXPECT_EQ(job.runs, 1);  // the stopping worker does not run it again
  // The entry the old controller put back can be posted to the new one whatever the old
  // controller is doing: the Post takes it over once the old step has returned, or finds it
  // let go of by the old controller's destruction.
  fresh->Post(&job, 0);
  ASSERT_TRUE(WaitFor([&] { return job.runs == 2; }));
  fresh->Cancel(&job);
}

TEST(JobList, PostingAnEntryOfAnotherControllerMovesItThere) {
  ComPtr<IJobListController> a = Controller(kKey + 3), b = Controller(kKey + 4);
  // Queued behind a blocked step on a: posting it to b takes it out of a's queue.
  Gate gate;
  TestJob blocker([&] {
    gate.Pass();
    return -1;
  });
  std::atomic<int> onB{0};
  TestJob job([&] {
    onB.fetch_add(1);
    return -1;
  });
  a->Post(&blocker, 0);
  ASSERT_TRUE(WaitFor([&] { return gate.entered.load(); }));
  a->Post(&job, 0);
  b->Post(&job, 0);
  ASSERT_TRUE(WaitFor([&] { return job.runs == 1; }));  // on b: a's worker is still at the gate
  gate.open = true;
  TestJob probe;  // runs on a after everything a had queued
  a->Post(&probe, 0);
  ASSERT_TRUE(WaitFor([&] { return probe.runs == 1; }));
  EXPECT_EQ(job.runs, 1);

  // Posted to b while a runs it: the Post returns once a's step has returned, and the entry
  // then runs on b only.
  Gate inside;
  std::atomic<bool> returned{false};
  std::atomic<int> steps{0};
  TestJob moving([&] {
    if (steps.fetch_add(1) == 0) {
      inside.Pass();
      returned = true;
    }
    return 0;  // a would run it again if it kept it
  });
  a->Post(&moving, 0);
  ASSERT_TRUE(WaitFor([&] { return inside.entered.load(); }));
  std::thread poster([&] { b->Post(&moving, 0); });
  inside.open = true;
  poster.join();
  EXPECT_TRUE(returned.load());
  ASSERT_TRUE(WaitFor([&] { return moving.runs >= 3; }));
  EXPECT_FALSE(a->Cancel(&moving));  // b's now: a leaves it alone
  EXPECT_TRUE(b->Cancel(&moving));
}

// The nice value a job thread runs at: below normal (the packet and view databases' jobs) is not
// lowered, so that the indexing of a live capture does not lose its share of a core to other
// programs' work; idle goes to the lowest share. A thread starts with its maker's nice value, and
// only a privileged process may raise it back to 0 from a niced test run.
TEST(JobList, ThreadPrioritiesAsNiceValues) {
  const int own = getpriority(PRIO_PROCESS, 0);  // this thread's
  std::uint32_t key = kKey + 40;
  for (const int priority : {-1, 0, -15}) {
    SCOPED_TRACE(priority);
    std::atomic<int> seen{-100};
    TestJob job([&] {
      seen = getpriority(PRIO_PROCESS, 0);
      return -1;
    });
    ComPtr<IJobListController> jobs;
    ASSERT_TRUE(GetJobListController(key++, priority, &jobs));
    jobs->Post(&job, 0);
    // The run counts itself before its body runs: wait for what the body saw.
    ASSERT_TRUE(WaitFor([&] { return seen.load() != -100; }));
    if (priority == -15) {
      EXPECT_EQ(seen.load(), 19);
    } else {
      EXPECT_TRUE(seen.load() == 0 || seen.load() == own) << "nice " << seen.load() << ", the test's " << own;
    }
  }
}
