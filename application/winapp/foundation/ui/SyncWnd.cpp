#include "application/winapp/foundation/ui/SyncWnd.h"

#include <wx/event.h>
#include <wx/timer.h>

#include <map>
#include <memory>

#include "platform/win/sync.h"

namespace {

class SyncWndEx;

// A one-shot timer that hands its call id back to the window.
class CallTimer : public wxTimer {
 public:
  CallTimer(SyncWndEx* owner, UINT id) : owner_(owner), id_(id) {}
  void Notify() override;

 private:
  SyncWndEx* owner_;
  UINT id_;
};

// Timers are started on the UI thread: a worker queues a start request to the window.
class StartTimerEvent : public wxEvent {
 public:
  StartTimerEvent(UINT id, UINT delay) : id(id), delay(delay) { SetEventType(EventType()); }
  wxEvent* Clone() const override { return new StartTimerEvent(*this); }
  static wxEventType EventType() {
    static const wxEventType type = wxNewEventType();
    return type;
  }
  UINT id;
  UINT delay;
};

class SyncWndEx : public wxEvtHandler {
 public:
  SyncWndEx() {
    Connect(StartTimerEvent::EventType(), wxEventHandler(SyncWndEx::OnStartTimer));
  }

  UINT Schedule(std::function<void()> call, UINT delayMs) {
    UINT id;
    {
      pelmor::win::CriticalSectionLock lock(cs_);
      id = nextId_++;
      pending_[id] = std::move(call);
    }
    wxQueueEvent(this, new StartTimerEvent(id, delayMs));
    return id;
  }

  bool Cancel(UINT id) {
    pelmor::win::CriticalSectionLock lock(cs_);
    return pending_.erase(id) != 0;
  }

  // The timer of `id` fired (UI thread): run the call when it is still pending.
  void Fire(UINT id) {
    timers_.erase(id);  // destroys the timer that called us after Notify returns
    std::function<void()> call;
    {
      pelmor::win::CriticalSectionLock lock(cs_);
      auto it = pending_.find(id);
      if (it == pending_.end()) return;
      call = std::move(it->second);
      pending_.erase(it);
    }
    call();
  }

 private:
  void OnStartTimer(wxEvent& e) {
    auto& start = static_cast<StartTimerEvent&>(e);
    {
      pelmor::win::CriticalSectionLock lock(cs_);
      if (!pending_.count(start.id)) return;  // cancelled before its timer started
    }
    auto timer = std::make_unique<CallTimer>(this, start.id);
    timer->StartOnce(static_cast<int>(start.delay > 0x7FFFFFFF ? 0x7FFFFFFF : start.delay));
    timers_[start.id] = std::move(timer);
  }

  pelmor::win::CriticalSection cs_;
  UINT nextId_ = 0;
  std::map<UINT, std::function<void()>> pending_;
  std::map<UINT, std::unique_ptr<CallTimer>> timers_;  // UI thread only
};

void CallTimer::Notify() {
  // Fire() destroys this timer; defer that until wx has returned from Notify.
  SyncWndEx* owner = owner_;
  const UINT id = id_;
  owner->CallAfter([owner, id] { owner->Fire(id); });
}

std::unique_ptr<SyncWndEx> g_window;
}  // namespace

bool CreateSyncWindow() {
  if (!g_window) g_window = std::make_unique<SyncWndEx>();
  return true;
}

void DestroySyncWindow() { g_window.reset(); }

UINT ScheduleOnUiThread(std::function<void()> call, UINT delayMs) { return g_window->Schedule(std::move(call), delayMs); }

bool CancelScheduledCall(UINT id) { return g_window && g_window->Cancel(id); }
