// The job controller behind IJobListController: the queues (JobListController_Base) and the
// threaded form that runs them on one worker thread (JobListController_Thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <thread>

#include "application/winapp/usbdb/records/JobList.h"
#include "platform/win/sync.h"

class JobListController_Base : public IJobListController {
 public:
  bool SetThreadPriority(int priority) override { return true; }
  bool Post(JobListEntry* entry, int priorityOffset) override;
  bool Remove(JobListEntry* entry) override;
  bool Suspend(JobListEntry* entry) override;
  bool Resume(JobListEntry* entry) override;
  bool Cancel(JobListEntry* entry) override;

  // Runs the first ready entry of the highest level, if any. `waiting` is set when an entry
  // was passed over because its delay has not yet passed. True when an entry ran.
  bool RunReadyEntry(bool& waiting);

 protected:
  JobListController_Base();
  // Leaves every entry still queued in no queue, so that it can be posted elsewhere.
  ~JobListController_Base();

  // Called by Post and Resume with the lock held (the threaded controller wakes its worker).
  virtual void OnQueued() {}

 private:
  // Head and tail of a queue: entries whose Run is never meant to be called.
  struct Sentinel final : JobListEntry {
    int Run() override;
  };
  struct Queue {
    Sentinel head, tail;
  };

  static int LevelOf(const JobListEntry* e);
  // Queued in one of this controller's queues (lock_ held).
  bool IsQueued(const JobListEntry* e) const { return e->owner_.load() == this && e->prev_ != nullptr; }
  // Takes the entry out of this controller's queues; no effect on an entry of another controller.
  void Unlink(JobListEntry* e);
  void Append(JobListEntry* e);  // to the tail of its level's active or held queue
  // Takes an entry that another controller holds away from it (the entry is about to be
  // posted here); waits while that controller runs it, unless it does so on this thread.
  void TakeOver(JobListEntry* e);
  // Queued in or run by another controller (lock_ held): not for this one to change.
  bool HeldElsewhere(const JobListEntry* e) const {
    const JobListController_Base* o = e->owner_.load();
    return o != nullptr && o != this;
  }

  pelmor::win::CriticalSection lock_;
  Queue active_[kJobLevelCount];
  Queue held_[kJobLevelCount];
  JobListEntry* running_ = nullptr;
  std::thread::id runningThread_;
  // Signalled (lock_ held) whenever a step returns: Suspend and Cancel wait on it for the entry
  // they stop, so the job goes on the moment they are done rather than after a polling sleep.
  std::condition_variable_any stepDone_;
};

class JobListController_Thread final : public JobListController_Base {
 public:
  JobListController_Thread(std::uint32_t key, int priority);
  ~JobListController_Thread();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  // The last release leaves the shared table and stops the worker thread.
  ULONG Release() override;
  bool SetThreadPriority(int priority) override;

  bool Start();
  std::uint32_t Key() const { return key_; }

 protected:
  void OnQueued() override { wake_.Set(); }

 private:
  void Worker();
  void ApplyPriority();
  // Deletes the controller, or leaves that to its worker when called on the worker thread.
  void Destroy();

  std::atomic<long> refCount_{0};
  const std::uint32_t key_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  bool deleteOnExit_ = false;  // set on the worker thread only
  std::atomic<int> priority_;
  std::atomic<int> threadId_{0};
  pelmor::win::Event wake_{false, false};
};
