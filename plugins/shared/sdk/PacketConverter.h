// Interfaces between the core and packet-converter plug-ins: the plug-in's ISupportedFileInfo,
// the converter it answers for a file, and the document interfaces it is handed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/objidl.h"
#include "platform/com/unknown.h"
#include "plugins/shared/sdk/PluginFamilies.h"

namespace pelmor::sdk {

// Code of any storage or conversion failure reported through IUsbEventSink::OnFailure.
inline constexpr HRESULT kUsbFailureCode = static_cast<HRESULT>(0x80000001u);

// Receives chunks of whole atom records (see AtomRecord.h).
struct IPacketStreamRecipient : IUnknown {
  static constexpr IID iid = MakeGuid("2671D812-C3B5-47A0-8430-0BC5C2AFD944");
  // Takes one stream of atom records; a failed result means the chunk was not stored.
  virtual HRESULT PutStream(IStream* stream) = 0;
  // Second slot: a recipient that is never busy answers S_OK.
  virtual HRESULT EndOfStream() = 0;

 protected:
  ~IPacketStreamRecipient() = default;
};

// Notices of a database, a list or a converter to its owner; may be called from worker threads.
// Event codes: 0 new data, 1 capture size limit reached, 2 input stopped after a chunk could not
// be stored, 100 item-count notice. Failures: 0x80000000 a write failed because the medium is
// full, 0x80000001 any other failure.
struct IUsbEventSink : IUnknown {
  static constexpr IID iid = MakeGuid("0B7D52E4-9C3A-4A61-8F05-D2E19B6C7A38");
  virtual void OnEvent(DWORD code, DWORD value) = 0;
  virtual void OnFailure(HRESULT code) = 0;

 protected:
  ~IUsbEventSink() = default;
};

// A running conversion. Answered for IPacketStreamRecipient::iid; has no identifier of its own.
struct IPacketConverter : IPacketStreamRecipient {
  // Keeps the receiver of the converted blocks (replacing the previous one).
  virtual HRESULT SetRecipient(IPacketStreamRecipient* recipient) = 0;
  // True once the conversion worker has ended.
  virtual bool IsFinished() = 0;
  // attach: keeps sink and code (completion is reported as OnEvent(code, 0));
  // detach: drops the held sink when it is `sink`.
  virtual HRESULT AdviseSink(IUsbEventSink* sink, int code, bool attach) = 0;

 protected:
  ~IPacketConverter() = default;
};

// The document's setup part handed to a converter. Its QueryInterface answers nothing.
struct IPelmorDocSetup : IUnknown {
  virtual bool Reserved(std::uint32_t value) = 0;
  // Comment of the log (UTF-8), at most 1024 characters are kept.
  virtual bool SetComment(const char* text, int length) = 0;
  // Format version written into the log file's head when the document is saved.
  virtual bool SetFormatVersion(std::int32_t version) = 0;

 protected:
  ~IPelmorDocSetup() = default;
};

struct IStreamUtil;  // the core's stream helper object; converters do not use it

// What the foreign-file document hands to ISupportedFileInfo::OpenFile.
struct ConvertFileRequest {
  IStreamUtil* streamUtil;        // process-wide helper of the core
  IPelmorDocSetup* docSetup;      // the document's setup part
  const char* path;               // the file to convert (UTF-8)
  IUsbEventSink* documentSink;    // the document's own event sink
  IStream** atomStream;           // out: left empty by a converter that works on a thread
  GUID* key;                      // out: the log identifier of the converted log
  IPacketConverter** converter;   // out: the converter
};
static_assert(sizeof(ConvertFileRequest) == 7 * sizeof(void*));
static_assert(offsetof(ConvertFileRequest, path) == 2 * sizeof(void*));
static_assert(offsetof(ConvertFileRequest, key) == 5 * sizeof(void*));
static_assert(offsetof(ConvertFileRequest, converter) == 6 * sizeof(void*));

// The family interface of a packet-converter plug-in.
struct ISupportedFileInfo : IUnknown {
  static constexpr IID iid = IID_PacketConverterFamily;
  // Document-template string of the file kind: "\n<doc name>\n\n<filter name>\n<ext>\n<type id>\n<type name>".
  // language 0x11 gives the Japanese text, any other value the English one (UTF-8).
  virtual const char* GetDocTemplateString(short language) = 0;
  // S_OK with *request->converter and *request->key set, or E_ACCESSDENIED.
  virtual HRESULT OpenFile(ConvertFileRequest* request) = 0;

 protected:
  ~ISupportedFileInfo() = default;
};

}  // namespace pelmor::sdk
