#include "application/winapp/capture/CaptureClock.h"

#include <chrono>
#include <thread>

namespace {

class SteadyCaptureClock final : public ICaptureClock {
 public:
  std::uint32_t NowMs() override {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  bool Sleep(std::uint32_t ms, pelmor::win::Event* wake) override {
    if (wake) return wake->Wait(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return false;
  }
};

}  // namespace

ICaptureClock& SystemCaptureClock() {
  static SteadyCaptureClock clock;
  return clock;
}
