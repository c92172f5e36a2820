// The sinks an object tells of its events, from whatever thread the events come on, and their
// unhooking.
//
// A call into a sink runs outside the list's lock: a sink may hook or unhook sinks, or let go of
// the object that calls it, from inside its call. Remove, Set and Clear return only once no call
// into a sink they took out is running any more on another thread, and no new one starts: the
// owner of a sink may destroy it as soon as it is unhooked. A call on the unhooking thread itself
// (a sink that unhooks itself from inside its call) is not waited for; it ends after the unhook.
// So an unhook must not be made while holding a lock that a sink's call takes.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/comptr.h"

namespace sinklist_detail {

// The entries whose sinks this thread is calling now, innermost last.
inline std::vector<const void*>& CallsOfThisThread() {
  thread_local std::vector<const void*> calls;
  return calls;
}

}  // namespace sinklist_detail

template <class Sink>
class SinkList {
 public:
  SinkList() = default;
  ~SinkList() { Clear(); }
  SinkList(const SinkList&) = delete;
  SinkList& operator=(const SinkList&) = delete;

  // Hooks the sink after the others (a COM sink with a reference). False when memory ran out.
  bool Add(Sink* sink) {
    if (!sink) return false;
    try {
      auto entry = std::make_shared<Entry>();
      entry->sink = sink;
      std::lock_guard hold(lock_);
      entries_.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // Unhooks the first hooking of the sink; false when it was not hooked.
  bool Remove(Sink* sink) {
    [[maybe_unused]] Held gone{};  // let go after the lock
    {
      std::unique_lock hold(lock_);
      const auto it = std::find_if(entries_.begin(), entries_.end(),
                                   [sink](const std::shared_ptr<Entry>& e) { return Raw(e->sink) == sink; });
      if (it == entries_.end()) return false;
      const std::shared_ptr<Entry> entry = *it;
      entries_.erase(it);
      gone = Unhook(hold, *entry);
    }
    return true;
  }

  // Unhooks every sink.
  void Clear() {
    std::vector<Held> gone;  // let go after the lock
    {
      std::unique_lock hold(lock_);
      std::vector<std::shared_ptr<Entry>> entries;
      entries.swap(entries_);
      for (const auto& entry : entries) gone.push_back(Unhook(hold, *entry));
    }
  }

  // The one sink of a holder that has one (null: none); the one before is unhooked.
  bool Set(Sink* sink) {
    Clear();
    return !sink || Add(sink);
  }

  bool Empty() const {
    std::lock_guard hold(lock_);
    return entries_.empty();
  }

  // call(Sink*) for every sink hooked now, in the order they were hooked; a sink unhooked on the
  // way is not called.
  template <class Call>
  void ForEach(Call&& call) {
    std::vector<std::shared_ptr<Entry>> now;
    {
      std::lock_guard hold(lock_);
      if (entries_.empty()) return;
      now = entries_;
    }
    for (const auto& entry : now) {
      Sink* sink = nullptr;
      {
        std::lock_guard hold(lock_);
        if (entry->unhooked) continue;
        sink = Raw(entry->sink);
        ++entry->calls;
      }
      InCall mark(*this, *entry);
      call(sink);
    }
  }

 private:
  // A COM sink is held with a reference, any other by its pointer.
  using Held = std::conditional_t<std::is_base_of_v<IUnknown, Sink>, ComPtr<Sink>, Sink*>;

  struct Entry {
    Held sink{};
    int calls = 0;  // calls running now, on any thread
    bool unhooked = false;
  };

  // Marks a call into an entry's sink on this thread while it runs.
  class InCall {
   public:
    InCall(SinkList& list, Entry& entry) : list_(list), entry_(entry) {
      sinklist_detail::CallsOfThisThread().push_back(&entry);
    }
    ~InCall() {
      sinklist_detail::CallsOfThisThread().pop_back();
      std::lock_guard hold(list_.lock_);
      if (--entry_.calls == 0 && entry_.unhooked) list_.callEnded_.notify_all();
    }
    InCall(const InCall&) = delete;
    InCall& operator=(const InCall&) = delete;

   private:
    SinkList& list_;
    Entry& entry_;
  };

  static Sink* Raw(const Held& held) {
    if constexpr (std::is_pointer_v<Held>)
      return held;
    else
      return held.Get();
  }

  // Marks the entry unhooked and waits until only this thread's own calls into it run; hands
  // out the sink, to be let go after the lock (its release may hook or unhook again).
  Held Unhook(std::unique_lock<std::mutex>& hold, Entry& entry) {
    entry.unhooked = true;
    const auto& mine = sinklist_detail::CallsOfThisThread();
    const int own = static_cast<int>(std::count(mine.begin(), mine.end(), &entry));
    callEnded_.wait(hold, [&] { return entry.calls <= own; });
    return std::exchange(entry.sink, Held{});
  }

  mutable std::mutex lock_;
  std::condition_variable callEnded_;
  std::vector<std::shared_ptr<Entry>> entries_;
};
