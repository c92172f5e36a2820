// The registries of the decoding plug-in families: process-wide singletons, filled once by the
// plug-in loader at start-up, asked by key afterwards and emptied at shut-down. Lookups take no
// lock: the maps do not change between start-up and shut-down.
#pragma once

#include "application/winapp/app/plugins/PlugInLoader.h"
#include "plugins/shared/sdk/DecoderFamilies.h"

struct ICmdStructAnalyzerManager : IUnknown {
  static constexpr IID iid = MakeGuid("224A7BB3-90BB-4473-89CF-741FE919F847");
  virtual bool FindBuilder(const GUID& id, pelmor::sdk::ICmdStructAnalyzerBuilder** out) = 0;
  virtual bool Clear() = 0;

 protected:
  ~ICmdStructAnalyzerManager() = default;
};

struct IRequestReaderExManager : IUnknown {
  static constexpr IID iid = MakeGuid("535E1B7A-B927-48CC-9AD8-49D724DF808B");
  virtual bool FindReader(const GUID& id, pelmor::sdk::IRequestReaderEx** out) = 0;
  virtual bool Clear() = 0;

 protected:
  ~IRequestReaderExManager() = default;
};

struct IExternalClassDecoderManager : IUnknown {
  static constexpr IID iid = MakeGuid("F3F57761-B715-40D3-92F6-5D10836EBEA4");
  // Class and sub-class decide; the protocol byte takes no part.
  virtual bool FindDecoder(const pelmor::sdk::ClassTriple& key, pelmor::sdk::IUsbExternalClassDecoder** out) = 0;
  virtual bool Clear() = 0;

 protected:
  ~IExternalClassDecoderManager() = default;
};

struct IObjectViewerManager : IUnknown {
  static constexpr IID iid = MakeGuid("4F81B5BD-E29E-45D6-A808-55CAE9A53378");
  virtual bool FindViewer(const GUID& id, pelmor::sdk::IObjectViewer** out) = 0;
  virtual bool Clear() = 0;

 protected:
  ~IObjectViewerManager() = default;
};

// The singletons (never deleted; their maps are emptied by Clear).
ICmdStructAnalyzerManager* GetCmdStructAnalyzerManager();
IRequestReaderExManager* GetRequestReaderExManager();
IExternalClassDecoderManager* GetExternalClassDecoderManager();
IObjectViewerManager* GetObjectViewerManager();

// Registration: offers the family's class identifier to every module through the loader.
void RegisterCmdStructAnalyzers(IPlugInLoader* loader);
void RegisterExtendedRequestReaders(IPlugInLoader* loader);
void RegisterObjectViewers(IPlugInLoader* loader);
void RegisterExternalClassDecoders(IPlugInLoader* loader);

void ClearCmdStructAnalyzers();
void ClearExtendedRequestReaders();
void ClearObjectViewers();
void ClearExternalClassDecoders();

// Lookups on the singletons: true with a counted object; *out untouched on false.
bool FindCmdStructAnalyzerBuilder(const GUID& id, pelmor::sdk::ICmdStructAnalyzerBuilder** out);
bool FindExtendedRequestReader(const GUID& id, pelmor::sdk::IRequestReaderEx** out);
bool FindExternalClassDecoder(const pelmor::sdk::ClassTriple& key, pelmor::sdk::IUsbExternalClassDecoder** out);
bool FindObjectViewer(const GUID& id, pelmor::sdk::IObjectViewer** out);

// Shows the object in the viewer over parentWindow (the main window), with the basic service.
bool ShowObjectInViewer(pelmor::sdk::IObjectViewer* viewer, IUnknown* object, void* parentWindow = nullptr);
