// Job threads: background work runs as jobs on shared worker threads.
//
// A job is a JobListEntry embedded in its owner. Its Run does one slice of work and answers
// the delay in milliseconds before its next slice, or -1 (not again until posted). A job
// controller keeps entries in eight prioritised first-in-first-out queues (level 7 first) and
// runs the ready entry of the highest level on its thread; GetJobListController hands out one
// controller per key, so every user of a key shares one thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/com/unknown.h"

class JobListController_Base;

class JobListEntry {
 public:
  // Does one slice; the delay in ms before the next run, or -1: not to run until posted.
  virtual int Run() = 0;

  // Set by the owner before the entry is first posted.
  void SetBaseLevel(int level) { baseLevel_ = level; }
  void SetDecays(bool decays) { decays_ = decays; }

  int BaseLevel() const { return baseLevel_; }
  int PriorityOffset() const { return priorityOffset_; }
  bool IsEnabled() const { return enabled_; }
  bool IsCancelled() const { return cancelled_; }
  std::uint32_t LastRun() const { return lastRun_; }
  std::uint32_t Delay() const { return delay_; }

 protected:
  JobListEntry() = default;
  ~JobListEntry() = default;

 private:
  friend class JobListController_Base;

  std::uint32_t lastRun_ = 0;
  std::uint32_t delay_ = 0;
  bool enabled_ = true;
  bool cancelled_ = false;
  bool decays_ = false;
  int baseLevel_ = 0;
  int priorityOffset_ = 0;
  // The controller whose queue holds the entry or that runs it (null: neither). Changed only
  // under that controller's lock; prev_ and next_ belong to it.
  std::atomic<JobListController_Base*> owner_{nullptr};
  JobListEntry* prev_ = nullptr;
  JobListEntry* next_ = nullptr;
};

struct IJobListController : IUnknown {
  static constexpr IID iid = MakeGuid("5D0E3C1A-8B47-4F26-9A1D-2E7C4B90F613");
  // Applies a thread priority (Windows scale: -2 lowest .. 2 highest) to the worker thread.
  virtual bool SetThreadPriority(int priority) = 0;
  // Queues the entry at base level + offset (negative offsets count as 0, levels above 7 as 7).
  virtual bool Post(JobListEntry* entry, int priorityOffset) = 0;
  // Unlinks the entry from its queue; does not wait for a running Run.
  virtual bool Remove(JobListEntry* entry) = 0;
  // Moves the entry to the held queues; returns only after a running Run has returned.
  virtual bool Suspend(JobListEntry* entry) = 0;
  // Moves a held entry back to the active queues.
  virtual bool Resume(JobListEntry* entry) = 0;
  // Unlinks the entry for good; returns only after a running Run has returned.
  virtual bool Cancel(JobListEntry* entry) = 0;

 protected:
  ~IJobListController() = default;
};

// The controller shared under `key`, made (with its worker thread at `threadPriority`) when
// none exists. False when the thread cannot be started.
bool GetJobListController(std::uint32_t key, int threadPriority, IJobListController** out);

// Number of the job levels.
inline constexpr int kJobLevelCount = 8;
