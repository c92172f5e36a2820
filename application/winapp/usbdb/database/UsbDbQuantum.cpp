/*
 * Keeps both budgets in atomics that the first getter call fills, so later calls cost one load and
 * need no profile access.
 */
#include "application/winapp/usbdb/database/UsbDbQuantum.h"

#include <atomic>
#include <mutex>

#include "platform/win/profile/profile.h"

namespace UsbDB {
namespace {
std::once_flag g_once;
std::atomic<ULONG> g_udb{kDefaultUDBQuantum};
std::atomic<ULONG> g_vdb{kDefaultVDBQuantum};

void Read() {
  g_udb.store(BoundedQuantum(pelmor::win::GetProfileInt("SystemSetting", "UDBQuantum", kDefaultUDBQuantum),
                             kDefaultUDBQuantum));
  g_vdb.store(BoundedQuantum(pelmor::win::GetProfileInt("SystemSetting", "VDBQuantum", kDefaultVDBQuantum),
                             kDefaultVDBQuantum));
}
}  // namespace

ULONG BoundedQuantum(int value, ULONG defaultValue) {
  return value >= 10 && value <= 500 ? static_cast<ULONG>(value) : defaultValue;
}

ULONG GetUDBQuantum() {
  std::call_once(g_once, Read);
  return g_udb.load();
}

ULONG GetVDBQuantum() {
  std::call_once(g_once, Read);
  return g_vdb.load();
}

void ReloadQuantums() {
  // Uses up the once flag with an empty call; otherwise the first getter after a reload would read
  // the profile again. It also waits for a first read already running.
  std::call_once(g_once, [] {});
  Read();
}

}  // namespace UsbDB
