// The entry of every plug-in: DllGetClassObject answers the class identifiers of the plug-in's
// families and CLASS_E_CLASSNOTAVAILABLE for any other. A plug-in defines PluginClasses().
#pragma once

#include <span>
#include <string>

#include "platform/com/unknown.h"

namespace pelmor::plugin {

// Makes a new object of the class and asks it for iid (its answer is returned).
using ClassObjectCreator = HRESULT (*)(REFIID iid, void** out);

struct PluginClass {
  const CLSID* clsid;
  ClassObjectCreator create;
};

// Defined by each plug-in: the classes its DllGetClassObject answers.
std::span<const PluginClass> PluginClasses();

// Shows `text` through the program's message display; without one (a module not loaded by the
// program) the text goes to the standard error stream.
void ShowMessage(const std::string& text);

// The lookup behind DllGetClassObject.
HRESULT GetPluginClassObject(std::span<const PluginClass> classes, REFCLSID clsid, REFIID iid, void** out);

// Asks a new T (an RCObject2 class) for iid; the object lives on only through that interface.
template <class Obj>
HRESULT CreateAndQuery(REFIID iid, void** out) {
  Obj* object = nullptr;
  if (!Obj::Create(&object)) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace pelmor::plugin

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out);
