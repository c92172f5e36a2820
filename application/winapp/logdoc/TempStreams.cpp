/*
 * Holds one shared manager under a mutex and hands out counted references to it.
 */
#include "application/winapp/logdoc/TempStreams.h"

#include <mutex>

#include "platform/com/comptr.h"

namespace {
std::mutex g_lock;
ComPtr<ITemporaryStreamManager> g_manager;
}  // namespace

void SetTempStreamManager(ITemporaryStreamManager* manager) {
  // Declared before the lock, so it is destroyed after the mutex is released.
  ComPtr<ITemporaryStreamManager> old;
  std::lock_guard lock(g_lock);
  old = g_manager;  // released outside the lock
  g_manager = manager;
}

bool GetTempStreamManager(ITemporaryStreamManager** out) {
  std::lock_guard lock(g_lock);
  if (!g_manager) return false;
  *out = ComPtr<ITemporaryStreamManager>(g_manager).Detach();
  return true;
}
