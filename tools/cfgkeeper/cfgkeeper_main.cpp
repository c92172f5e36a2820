// cfgkeeper: the unit configuration service, run by systemd.
//
// Settings come from the service's environment (the unit file): PELMOR_UNIT_USB_ID (the unit's
// "vvvv:pppp"), CFGKEEPER_DATA_DIR (the folder of the image files), and CFGKEEPER_EMULATED_BUS (a
// socket folder of an emulated bus used instead of the real USB, for tests).
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/usb/libusb_backend.h"
#include "platform/usb/socket_bus.h"
#include "tools/cfgkeeper/config_service.h"

namespace {

// How long a stop may take, the unit's hanging transfer included.
constexpr unsigned kStopTimeoutMs = 3000;

}  // namespace

int main(int argc, char** argv) {
  using namespace pelmor;
  if (argc > 1) {
    std::fputs("Illegal argument\n", stdout);
    return 2;
  }
  // systemd names every service run; without it the program was started from a console.
  if (!std::getenv("INVOCATION_ID")) return 1;

  // Stop requests are taken by sigtimedwait below; every thread started later inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  cfgkeeper::ServiceOptions options;
  options.unitId = usb::UnitUsbId();
  if (const char* dir = std::getenv("CFGKEEPER_DATA_DIR"); dir && *dir) options.dataDir = dir;

  std::string error;
  std::unique_ptr<usb::Backend> backend;
  if (const char* bus = std::getenv("CFGKEEPER_EMULATED_BUS"); bus && *bus)
    backend = usb::CreateSocketBusBackend(bus, &error);
  else
    backend = usb::CreateLibusbBackend(&error);
  if (!backend) {
    std::fprintf(stderr, "cfgkeeper: USB cannot be used: %s\n", error.c_str());
    return 1;
  }

  auto service = std::make_unique<cfgkeeper::ConfigService>(*backend, options);
  if (!service->Start()) {
    std::fputs("cfgkeeper: USB arrivals and removals cannot be watched\n", stderr);
    return 1;
  }
  for (;;) {
    timespec step{1, 0};
    const int sig = sigtimedwait(&stopSignals, nullptr, &step);
    if (sig == SIGTERM || sig == SIGINT) break;
  }
  service->Stop();
  if (!service->WaitStopped(kStopTimeoutMs)) {
    // The worker is stuck in the USB stack; nothing it holds needs cleaning up.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  service.reset();
  return 0;
}
