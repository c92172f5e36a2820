// A plug-in that answers none of the families and counts how often it was asked.
#include "platform/com/unknown.h"

namespace {
int g_calls = 0;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID, REFIID, void** out) {
  ++g_calls;
  if (out) *out = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) int TestNoFamilyCalls() { return g_calls; }
