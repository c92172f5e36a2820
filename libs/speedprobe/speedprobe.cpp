#include "libs/speedprobe/speedprobe.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace pelmor::speedprobe {

namespace {

// A position on the bus: "B-P[.P...]" with decimal numbers, nothing else (so no path can leave
// the tree's folder).
bool IsBusPosition(const std::string& s) {
  const auto dash = s.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == s.size() || s.size() > 64) return false;
  bool digit = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if ((c == '.' && i > dash) || i == dash) {
      if (!digit) return false;
      digit = false;
    } else {
      return false;
    }
  }
  return digit;
}

}  // namespace

std::uint16_t TestUsbSpeedIn(const char* root, const char* devicePath) {
  if (!root || !devicePath || !IsBusPosition(devicePath)) return 0;
  std::ifstream in(std::string(root) + "/" + devicePath + "/speed");
  std::string speed;
  if (!in || !std::getline(in, speed)) return 0;
  while (!speed.empty() && (speed.back() == '\n' || speed.back() == ' ' || speed.back() == '\r')) speed.pop_back();
  if (speed == "1.5") return kUsbSpeedLow;
  if (speed == "12") return kUsbSpeedFull;
  if (speed == "480") return kUsbSpeedHigh;
  return 0;
}

}  // namespace pelmor::speedprobe

extern "C" __attribute__((visibility("default"))) std::uint16_t TestUsbSpeed(const GUID* interfaceClass,
                                                                              const char* devicePath) {
  (void)interfaceClass;
  const char* root = std::getenv("PELMOR_SYSFS_ROOT");
  return pelmor::speedprobe::TestUsbSpeedIn(root && *root ? root : "/sys/bus/usb/devices", devicePath);
}
