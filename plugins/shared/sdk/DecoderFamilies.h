// The decoding families: command-structure analyser builders, extended request readers,
// external class decoders and object viewers, and the low-level USB driver family. The core
// files what each family's class object lists under its key (analyser GUID, reader GUID,
// class triple, viewer GUID) and asks the registered objects later.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "plugins/shared/sdk/PluginFamilies.h"

// Core objects these interfaces pass along; their declarations belong to the core.
struct IEndpointType;
struct ICmdStructAnalyzer;
struct IEndpointCollection;
namespace UsbDB {
struct IUsbDbService;
struct ITransactionWalker;
struct IEnum_DevwalkDataByte;
}  // namespace UsbDB
struct IDescriptorChunk;
struct IDescriptorParser;
struct IExternalRequstDecoder;
struct IBasicService;

namespace pelmor::sdk {

// Family 1: lists the analysers it builds and builds them.
struct ICmdStructAnalyzerBuilder : IUnknown {
  static constexpr IID iid = IID_CommandAnalyserFamily;
  // The GUID of analyser `index`; false (and *out untouched) past the last one.
  virtual bool GetAnalyzerGuid(std::uint32_t index, GUID* out) = 0;
  virtual bool CreateAnalyzer(UsbDB::IUsbDbService* service, const GUID* id, IEndpointType* const* first,
                              IEndpointType* const* last, ICmdStructAnalyzer** out) = 0;

 protected:
  ~ICmdStructAnalyzerBuilder() = default;
};

// An extended request reader; reached without QueryInterface.
struct IRequestReaderEx : IUnknown {
  // The GUID a description's request entry names; valid while the reader lives.
  virtual const GUID* GetReaderGuid() = 0;
  virtual bool ReadFollowingData(UsbDB::IUsbDbService* service, UsbDB::ITransactionWalker* walker,
                                 IEndpointCollection* endpoints, UsbDB::IEnum_DevwalkDataByte* requestData,
                                 UsbDB::IEnum_DevwalkDataByte** extraData) = 0;

 protected:
  ~IRequestReaderEx() = default;
};

// Family 2: the readers of a plug-in by index.
struct IEnumRequestReaderEx : IUnknown {
  static constexpr IID iid = IID_ExtendedRequestReaderFamily;
  // Reader `index` with a reference added; false past the last one.
  virtual bool GetReader(std::uint32_t index, IRequestReaderEx** out) = 0;

 protected:
  ~IEnumRequestReaderEx() = default;
};

// Class, sub-class and protocol of the interfaces a class decoder serves.
struct ClassTriple {
  std::uint8_t classCode;
  std::uint8_t subClass;
  std::uint8_t protocol;
};
static_assert(sizeof(ClassTriple) == 3);

// One external class decoder; reached without QueryInterface.
struct IUsbExternalClassDecoder : IUnknown {
  virtual bool GetClassCode(ClassTriple* out) = 0;
  virtual bool LearnDescriptor(std::uint32_t interfaceKey, IDescriptorChunk* descriptor, IDescriptorParser* parser) = 0;
  virtual bool CreateRequestDecoder(std::uint32_t interfaceKey, std::uint8_t unused, IExternalRequstDecoder** out) = 0;

 protected:
  ~IUsbExternalClassDecoder() = default;
};

// Family 4: the decoders of a plug-in by index.
struct IUsbExternalClassDecoderManager : IUnknown {
  static constexpr IID iid = IID_ClassDecoderFamily;
  // Decoder `index` with a reference added; false for an empty slot or past the last one.
  virtual bool GetDecoder(std::uint32_t index, IUsbExternalClassDecoder** out) = 0;

 protected:
  ~IUsbExternalClassDecoderManager() = default;
};

// Family 3: a viewer that shows an object (a decoded value's bytes) in a window of its own.
struct IObjectViewer : IUnknown {
  static constexpr IID iid = IID_ObjectViewerFamily;
  // The viewer's GUID; valid while the viewer lives.
  virtual const GUID* GetViewerGuid() = 0;
  // Shows `object` over the parent window (an opaque window of the core).
  virtual bool ShowObject(void* parentWindow, IUnknown* object, int mode, IBasicService* service) = 0;

 protected:
  ~IObjectViewer() = default;
};

// Family 5: a low-level USB driver. Kept only when its kind fits the process (0 for a native
// process).
struct ILowLevelUsbDriver : IUnknown {
  static constexpr IID iid = IID_LowLevelUsbDriverFamily;
  virtual std::int32_t GetDriverKind() = 0;
  // Handles one request; false when this driver does not take it.
  virtual bool HandleRequest(std::uintptr_t first, std::uintptr_t second) = 0;

 protected:
  ~ILowLevelUsbDriver() = default;
};

}  // namespace pelmor::sdk
