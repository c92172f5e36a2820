// Enumerator over the units of all log-device plug-ins. At position 0 it refills its cache from
// the plug-ins, completing each entry from the capture settings in force; the pointers it hands
// out point into that cache and stay valid until the next refill.
#pragma once

#include <functional>

#include "application/winapp/app/plugins/LogDeviceEntry.h"

struct IEnumLogDevice : IUnknown {
  static constexpr IID iid = MakeGuid("DB232570-A171-4CE4-A782-9207773EE1BE");
  // 0 (S_OK) when at least one entry was returned, 1 (S_FALSE) otherwise.
  virtual HRESULT Next(ULONG count, LogDeviceEntry** entries, ULONG* fetched) = 0;
  // Back to position 0 with an empty cache.
  virtual HRESULT Reset() = 0;
  virtual HRESULT Skip(ULONG count) = 0;            // E_NOTIMPL
  virtual HRESULT Clone(IEnumLogDevice** out) = 0;  // E_NOTIMPL

 protected:
  ~IEnumLogDevice() = default;
};

// The process-wide enumerator with a reference added. Always true.
bool GetEnumLogDevice(IEnumLogDevice** out);
// An enumerator of the caller's own, so that a long-lived user (a dialog) keeps valid entries
// while the timers reset and refill the process-wide one.
bool CreateEnumLogDevice(IEnumLogDevice** out);

// Completes a fresh entry's options, filter block and trigger reference from the capture
// settings in force; installed by the application. Without one, entries keep their defaults.
using LogDeviceEntryCompleter = std::function<void(LogDeviceEntry& entry)>;
LogDeviceEntryCompleter SetLogDeviceEntryCompleter(LogDeviceEntryCompleter completer);
