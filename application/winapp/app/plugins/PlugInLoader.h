// The plug-in loader: loads the plug-in shared objects of the program folder, offers each one
// the plug-in families by class identifier, and frees at its end every module no family kept.
#pragma once

#include <string>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"

// Receives the class objects of one family, one module at a time.
struct IInterfaceEnumCallback : IUnknown {
  static constexpr IID iid = MakeGuid("125F9781-64AC-4688-8DDA-F963D0A70667");
  // True keeps the module loaded.
  virtual bool OnInterface(IUnknown* classObject, const char* modulePath) = 0;

 protected:
  ~IInterfaceEnumCallback() = default;
};

// Receives one module of the plug-in version list.
struct IPluginVersionCallback : IUnknown {
  static constexpr IID iid = MakeGuid("62EADE22-6C6B-4446-9855-05F5647FB68A");
  virtual void OnPlugin(const char* modulePath, const char* version) = 0;

 protected:
  ~IPluginVersionCallback() = default;
};

struct IPlugInLoader : IUnknown {
  static constexpr IID iid = MakeGuid("85B326B7-CDB8-42E1-BFAA-70249B953942");
  // Offers every module, in ascending path order, the class object of clsid. Always 1.
  virtual int EnumerateClassObjects(REFCLSID clsid, IInterfaceEnumCallback* callback) = 0;
  // Reports the modules a family kept (usedOnly) or all of them; the number reported.
  virtual int ListPlugIns(bool usedOnly, IPluginVersionCallback* callback) = 0;

 protected:
  ~IPlugInLoader() = default;
};

// Loads the "*.so" files of `folder` (an absolute path) except those named in [excludedBegin,
// excludedEnd) (compared in lower case). A folder or file that other users could change is
// refused with a message. False only when the loader cannot be made; a missing or refused
// folder gives an empty loader.
bool CreatePlugInLoader(const char* folder, const char* const* excludedBegin, const char* const* excludedEnd,
                        IPlugInLoader** out);

namespace pelmor::app {

// Whether a file or folder may supply code: owned by root or by this process's user, and
// writable by neither its group nor others. On false, *reason says why.
bool IsTrustedPath(const std::string& path, bool wantFolder, std::string* reason);

}  // namespace pelmor::app
