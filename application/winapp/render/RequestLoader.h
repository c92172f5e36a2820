// The bytes of a control request for the device model: the 8-byte setup stage of a SETUP
// transaction and the data stage gathered from the transactions of the same control transfer
// that follow it, loaded when first asked for and handed out as two chunks.
#pragma once

#include <cstdint>
#include <vector>

#include "application/winapp/devicemodel/UsbDeviceClass.h"
#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/transactions/DataBytes.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "platform/com/unknown.h"

namespace UsbDB {
struct IUsbDataBase;
}

// The stages of a request are the device model's chunks.
using UsbDB::DataChunkBase;
using UsbDB::DataChunkPiece;
using UsbDB::IDataChunk;
using UsbDB::IDataChunkEnumerator;

struct IRequestLoader : IUnknown {
  // Stage 0 setup, 1 data: loads it when needed; false when it cannot be loaded.
  virtual bool GetStage(int stage, IDataChunk** out) = 0;

 protected:
  ~IRequestLoader() = default;
};

inline constexpr ULONG kDataStageTransactionLimit = 0x4000;

// Lives on the stack for one request: everything it loaded goes with it.
class RequestLoader {
 public:
  RequestLoader(UsbDB::IUsbDataBase* database, ULONG setupTransaction);
  ~RequestLoader();
  RequestLoader(const RequestLoader&) = delete;
  RequestLoader& operator=(const RequestLoader&) = delete;

  IRequestLoader* Loader();
  IDataChunkEnumerator* Enumerator();

  // The two stages as the chunk list the device decoders read: each byte with its transaction
  // and its offset in that transaction's data; an empty list when the setup stage cannot be had.
  bool MakeByteChunks(UsbDB::IEnum_DevwalkDataByte** out);

  class Body;
  class Enum;

 private:
  Body* body_;
  Enum* enum_;
};
