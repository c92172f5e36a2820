#include "application/winapp/foundation/ui/ControlTimers.h"

#include <chrono>

std::uint32_t SystemTickCount() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

class WxControlTimers::Timer : public wxTimer {
 public:
  Timer(WxControlTimers* owner, int id) : owner_(owner), id_(id) {}
  void Notify() override { owner_->fire_(id_); }

 private:
  WxControlTimers* owner_;
  int id_;
};

WxControlTimers::WxControlTimers(std::function<void(int)> fire) : fire_(std::move(fire)) {}

WxControlTimers::~WxControlTimers() {
  for (auto& [id, timer] : timers_) timer->Stop();
}

void WxControlTimers::Start(int id, int ms) {
  auto& timer = timers_[id];
  if (!timer) timer = std::make_unique<Timer>(this, id);
  timer->Start(ms > 0 ? ms : 1, wxTIMER_CONTINUOUS);
}

void WxControlTimers::Stop(int id) {
  auto it = timers_.find(id);
  if (it != timers_.end()) it->second->Stop();
}

bool WxControlTimers::IsRunning(int id) const {
  auto it = timers_.find(id);
  return it != timers_.end() && it->second->IsRunning();
}
