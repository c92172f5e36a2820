// The request reader of HCI commands: after a class request that carries an HCI command it finds,
// on the device's interrupt IN endpoint, the events that answer the command (a pending command
// status, then the completion event) and hands them back as extra chunks of the request.
#pragma once

#include <cstdint>

#include "application/winapp/foundation/RCObject.h"
#include "plugins/shared/sdk/DecoderFamilies.h"
#include "plugins/shared/sdk/DeviceInfo.h"
#include "plugins/shared/sdk/UsbData.h"

namespace wirelessdec {

inline constexpr GUID kHciCommandReaderGuid = MakeGuid("A6BB77C7-961C-4884-B5D6-63B4ACCAEFF8");

// How many transactions of the interrupt IN endpoint are looked at for the answer.
inline constexpr int kReaderSteps = 100;

// What an event's first bytes say about a command: no answer, a pending status or the answer.
enum class EventAnswer { kNone, kPending, kFinal };

// Classifies the first transaction of an event (all of its bytes, `length` of them) against the
// command's opcode by the event table.
EventAnswer ClassifyEvent(const std::uint8_t* bytes, std::uint32_t length, std::uint16_t opcode);

class ExtReaderForHCICommand : public RCObjectRootEx<RCObjectMultiThreadModel>, public pelmor::sdk::IRequestReaderEx {
 public:
  const GUID* GetReaderGuid() override { return &kHciCommandReaderGuid; }
  bool ReadFollowingData(UsbDB::IUsbDbService* service, UsbDB::ITransactionWalker* walker,
                         IEndpointCollection* endpoints, UsbDB::IEnum_DevwalkDataByte* requestData,
                         UsbDB::IEnum_DevwalkDataByte** extraData) override;

 protected:
  ExtReaderForHCICommand() = default;
  ~ExtReaderForHCICommand() = default;
};

class ExtendedReader4RequestEnumerator : public RCObjectRootEx<RCObjectMultiThreadModel>,
                                         public pelmor::sdk::IEnumRequestReaderEx {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<ExtendedReader4RequestEnumerator, pelmor::sdk::IEnumRequestReaderEx, IUnknown>::Find(this,
                                                                                                            iid);
  }
  bool GetReader(std::uint32_t index, pelmor::sdk::IRequestReaderEx** out) override;

 protected:
  ExtendedReader4RequestEnumerator() = default;
  ~ExtendedReader4RequestEnumerator() = default;
};

// The library's one reader and its family object (their counts never free them).
pelmor::sdk::IRequestReaderEx* HciCommandReader();
// The family object asked for iid.
HRESULT GetRequestReaderFamily(REFIID iid, void** out);

}  // namespace wirelessdec
