#include "application/winapp/usbdb/records/JobListController.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <new>

#include "platform/win/report.h"
#include "platform/win/tick.h"

namespace {
using pelmor::win::CriticalSectionLock;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The process-wide table of shared controllers (not counted) and its lock.
std::mutex& TableLock() {
  static std::mutex m;
  return m;
}
std::map<std::uint32_t, JobListController_Thread*>& Table() {
  static std::map<std::uint32_t, JobListController_Thread*> t;
  return t;
}

// Held while an entry passes from one controller to another and while a controller lets go of
// its entries on destruction: a controller that holds an entry stays alive while this is held.
// Taken before any controller's lock.
std::mutex& HandOverLock() {
  static std::mutex m;
  return m;
}

// Windows thread priorities (-15 idle .. 15 time-critical) as nice values. Below normal keeps
// nice 0: the scheduler weighs a thread against every runnable thread of every program, so a step
// down leaves a job thread only a part of any core that other programs keep busy (at nice 5 a
// third), and the indexing of a live capture falls far behind the bus on a busy machine. The
// level is meant to yield to this program's window thread, which seldom needs the same core.
// Lower levels and idle do go down.
int NiceOf(int priority) {
  if (priority <= -15) return 19;
  if (priority >= 15) return -10;
  if (priority == -1) return 0;
  return std::clamp(-priority * 5, -10, 19);
}
}  // namespace

int JobListController_Base::Sentinel::Run() {
  PELMOR_REPORT_INTERNAL_ERROR();
  return 0;
}

JobListController_Base::JobListController_Base() {
  for (Queue* qs : {active_, held_}) {
    for (int i = 0; i < kJobLevelCount; ++i) {
      qs[i].head.baseLevel_ = qs[i].tail.baseLevel_ = -1;
      qs[i].head.next_ = &qs[i].tail;
      qs[i].tail.prev_ = &qs[i].head;
    }
  }
}

JobListController_Base::~JobListController_Base() {
  // A Post to another controller may be taking one of these entries over at this moment.
  std::lock_guard hand(HandOverLock());
  CriticalSectionLock g(lock_);
  for (Queue* qs : {active_, held_}) {
    for (int i = 0; i < kJobLevelCount; ++i) {
      while (qs[i].head.next_ != &qs[i].tail) Unlink(qs[i].head.next_);
    }
  }
}

int JobListController_Base::LevelOf(const JobListEntry* e) {
  return std::clamp(e->baseLevel_ + e->priorityOffset_, 0, kJobLevelCount - 1);
}

void JobListController_Base::Unlink(JobListEntry* e) {
  if (e->owner_.load() != this) return;
  if (e->prev_) {
    e->prev_->next_ = e->next_;
    e->next_->prev_ = e->prev_;
    e->prev_ = e->next_ = nullptr;
  }
  if (running_ != e) e->owner_.store(nullptr);
}

void JobListController_Base::Append(JobListEntry* e) {
  Sentinel& tail = (e->enabled_ ? active_ : held_)[LevelOf(e)].tail;
  e->owner_.store(this);
  e->prev_ = tail.prev_;
  e->next_ = &tail;
  tail.prev_->next_ = e;
  tail.prev_ = e;
}

void JobListController_Base::TakeOver(JobListEntry* e) {
  const JobListController_Base* seen = e->owner_.load();
  if (seen == nullptr || seen == this) return;
  for (;;) {
    {
      std::lock_guard hand(HandOverLock());
      // Read again under the hand-over lock: a controller that let go of the entry on
      // destruction has cleared it, one that still holds it cannot go away meanwhile.
      JobListController_Base* from = e->owner_.load();
      if (from == nullptr || from == this) return;
      CriticalSectionLock g(from->lock_);
      if (from->running_ != e || from->runningThread_ == std::this_thread::get_id()) {
        from->Unlink(e);
        e->owner_.store(nullptr);
        return;
      }
    }
    // The other controller runs the entry: take it once that step has returned (with no lock
    // held, as the running step may itself post or release controllers).
    SleepMs(1);
  }
}

bool JobListController_Base::Post(JobListEntry* entry, int priorityOffset) {
  TakeOver(entry);
  CriticalSectionLock g(lock_);
  Unlink(entry);
  entry->priorityOffset_ = std::max(priorityOffset, 0);
  Append(entry);
  // Still under the lock: once it is released the worker may run the entry, and a Run that
  // drops the controller's last reference ends the controller.
  OnQueued();
  return true;
}

bool JobListController_Base::Remove(JobListEntry* entry) {
  CriticalSectionLock g(lock_);
  Unlink(entry);
  return true;
}

bool JobListController_Base::Suspend(JobListEntry* entry) {
  lock_.Enter();
  if (HeldElsewhere(entry)) {
    lock_.Leave();
    return false;
  }
  entry->enabled_ = false;
  if (IsQueued(entry)) {
    Unlink(entry);
    Append(entry);
  }
  while (running_ == entry) stepDone_.wait(lock_);
  lock_.Leave();
  return true;
}

bool JobListController_Base::Resume(JobListEntry* entry) {
  CriticalSectionLock g(lock_);
  if (HeldElsewhere(entry)) return false;
  entry->enabled_ = true;
  if (IsQueued(entry)) {
    Unlink(entry);
    Append(entry);
  }
  OnQueued();  // under the lock, as in Post
  return true;
}

bool JobListController_Base::Cancel(JobListEntry* entry) {
  lock_.Enter();
  if (HeldElsewhere(entry)) {
    lock_.Leave();
    return false;
  }
  entry->cancelled_ = true;
  Unlink(entry);
  while (running_ == entry) stepDone_.wait(lock_);
  // A Run that posted its own entry again before it returned.
  Unlink(entry);
  lock_.Leave();
  return true;
}

bool JobListController_Base::RunReadyEntry(bool& waiting) {
  JobListEntry* found = nullptr;
  {
    CriticalSectionLock g(lock_);
    waiting = false;
    const std::uint32_t now = pelmor::win::GetTickCount();
    for (int level = kJobLevelCount - 1; level >= 0 && !found; --level) {
      for (JobListEntry* e = active_[level].head.next_; e != &active_[level].tail; e = e->next_) {
        if (e->delay_ == 0 || pelmor::win::TicksElapsed(e->lastRun_, now) >= e->delay_) {
          found = e;
          break;
        }
        waiting = true;
      }
    }
    if (!found) return false;
    running_ = found;  // the entry stays owned by this controller while it runs
    runningThread_ = std::this_thread::get_id();
    Unlink(found);
    if (found->decays_ && found->priorityOffset_ > 0) --found->priorityOffset_;
  }
  const int delay = found->Run();
  CriticalSectionLock g(lock_);
  running_ = nullptr;
  runningThread_ = {};
  stepDone_.notify_all();
  // A Run that posted its entry to another controller has handed it over: leave it alone.
  if (found->owner_.load() == this) {
    if (!found->cancelled_ && delay != -1 && !IsQueued(found)) {
      found->lastRun_ = pelmor::win::GetTickCount();
      found->delay_ = static_cast<std::uint32_t>(delay);
      Append(found);
    } else if (!IsQueued(found)) {
      found->owner_.store(nullptr);
    }
  }
  return true;
}

JobListController_Thread::JobListController_Thread(std::uint32_t key, int priority)
    : key_(key), priority_(priority) {}

JobListController_Thread::~JobListController_Thread() {
  if (thread_.joinable()) {
    stop_.store(true);
    wake_.Set();
    thread_.join();
  }
}

void JobListController_Thread::Destroy() {
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    // The last reference went inside a job's Run: the worker ends its loop and deletes the
    // controller itself once Run has returned.
    stop_.store(true);
    deleteOnExit_ = true;
    return;
  }
  delete this;
}

HRESULT JobListController_Thread::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IJobListController::iid || iid == IID_IUnknown) {
    *out = static_cast<IJobListController*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG JobListController_Thread::AddRef() { return static_cast<ULONG>(refCount_.fetch_add(1) + 1); }

ULONG JobListController_Thread::Release() {
  long n;
  {
    // Under the table lock, so that GetJobListController never hands out a controller whose
    // count has reached 0.
    std::lock_guard g(TableLock());
    n = refCount_.fetch_sub(1) - 1;
    if (n == 0) {
      auto it = Table().find(key_);
      if (it != Table().end() && it->second == this) Table().erase(it);
    }
  }
  if (n == 0) Destroy();
  return static_cast<ULONG>(n);
}

bool JobListController_Thread::SetThreadPriority(int priority) {
  priority_.store(priority);
  if (threadId_.load() != 0) ApplyPriority();
  return true;
}

void JobListController_Thread::ApplyPriority() {
  // Raising the priority needs privileges; a refusal leaves the thread as it is.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(threadId_.load()), NiceOf(priority_.load()));
}

bool JobListController_Thread::Start() {
  stop_.store(false);
  try {
    thread_ = std::thread([this] { Worker(); });
  } catch (...) {
    return false;
  }
  return true;
}

void JobListController_Thread::Worker() {
  threadId_.store(static_cast<int>(gettid()));
  ApplyPriority();
  bool waiting = false;
  while (!stop_.load()) {
    wake_.Wait(waiting ? 50 : pelmor::win::kInfinite);
    while (!stop_.load()) {
      if (!RunReadyEntry(waiting)) break;
    }
  }
  if (deleteOnExit_) {
    thread_.detach();
    delete this;
  }
}

bool GetJobListController(std::uint32_t key, int threadPriority, IJobListController** out) {
  if (!out) return false;
  std::lock_guard g(TableLock());
  auto it = Table().find(key);
  if (it != Table().end()) {
    it->second->AddRef();
    *out = it->second;
    return true;
  }
  auto* c = new (std::nothrow) JobListController_Thread(key, threadPriority);
  if (!c) return false;
  if (!c->Start()) {
    delete c;
    return false;
  }
  c->AddRef();
  Table()[key] = c;
  *out = c;
  return true;
}
