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

// Windows thread priorities (-15 idle .. 15 time-critical) as nice values.
int NiceOf(int priority) {
  if (priority <= -15) return 19;
  if (priority >= 15) return -10;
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
  if (!IsQueued(e)) return;
  e->prev_->next_ = e->next_;
  e->next_->prev_ = e->prev_;
  e->prev_ = e->next_ = nullptr;
}

void JobListController_Base::Append(JobListEntry* e) {
  Sentinel& tail = (e->enabled_ ? active_ : held_)[LevelOf(e)].tail;
  e->prev_ = tail.prev_;
  e->next_ = &tail;
  tail.prev_->next_ = e;
  tail.prev_ = e;
}

bool JobListController_Base::Post(JobListEntry* entry, int priorityOffset) {
  {
    CriticalSectionLock g(lock_);
    Unlink(entry);
    entry->priorityOffset_ = std::max(priorityOffset, 0);
    Append(entry);
  }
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
  entry->enabled_ = false;
  if (IsQueued(entry)) {
    Unlink(entry);
    Append(entry);
  }
  while (running_ == entry) {
    lock_.Leave();
    SleepMs(10);
    lock_.Enter();
  }
  lock_.Leave();
  return true;
}

bool JobListController_Base::Resume(JobListEntry* entry) {
  {
    CriticalSectionLock g(lock_);
    entry->enabled_ = true;
    if (IsQueued(entry)) {
      Unlink(entry);
      Append(entry);
    }
  }
  OnQueued();
  return true;
}

bool JobListController_Base::Cancel(JobListEntry* entry) {
  lock_.Enter();
  entry->cancelled_ = true;
  Unlink(entry);
  while (running_ == entry) {
    lock_.Leave();
    SleepMs(1);
    lock_.Enter();
  }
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
    Unlink(found);
    running_ = found;
    if (found->decays_ && found->priorityOffset_ > 0) --found->priorityOffset_;
  }
  const int delay = found->Run();
  CriticalSectionLock g(lock_);
  if (!found->cancelled_ && delay != -1 && !IsQueued(found)) {
    found->lastRun_ = pelmor::win::GetTickCount();
    found->delay_ = static_cast<std::uint32_t>(delay);
    Append(found);
  }
  running_ = nullptr;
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
