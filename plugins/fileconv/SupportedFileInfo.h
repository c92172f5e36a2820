// The class object of the converter plug-in: the document-template string of ".dt" files and
// OpenFile, which checks a file and answers its converter.
#pragma once

#include "application/winapp/foundation/RCObject.h"
#include "plugins/shared/sdk/PacketConverter.h"

namespace pelmor::fileconv {

inline constexpr short kLanguageJapanese = 0x11;

class SupportedFileInfo : public RCObjectRootEx<RCObjectMultiThreadModel>, public sdk::ISupportedFileInfo {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<SupportedFileInfo, sdk::ISupportedFileInfo, IUnknown>::Find(this, iid);
  }

  const char* GetDocTemplateString(short language) override;
  // S_OK: the format version 1 goes to the document, a new key into request->key and the
  // converter into request->converter. Any refusal: E_ACCESSDENIED.
  HRESULT OpenFile(sdk::ConvertFileRequest* request) override;
};

// A new random (version 4) identifier.
GUID NewLogKey();

}  // namespace pelmor::fileconv
