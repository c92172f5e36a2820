// The bytes of a control request for the device model: the 8-byte setup stage of a SETUP
// transaction and the data stage gathered from the transactions of the same control transfer
// that follow it, loaded when first asked for and handed out as two chunks.
#pragma once

#include <cstdint>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/transactions/DataBytes.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "platform/com/unknown.h"

namespace UsbDB {
struct IUsbDataBase;
}

// Where one byte of a chunk lies: its transaction, its position within that transaction's
// piece, the byte itself and the bytes left in the piece from it.
struct DataChunkPiece {
  std::uint32_t transactionIndex;
  std::uint32_t position;
  const BYTE* byte;
  std::uint32_t remaining;
};

struct IDataChunk : IUnknown {
  // The bytes as one block and their count; 0 when the chunk offers no block.
  virtual ULONG GetContiguous(const BYTE** out) = 0;
  virtual bool Locate(ULONG index, DataChunkPiece* out) = 0;
  virtual ULONG GetSize() = 0;
  // The same with a first argument naming the stage type, which is not read.
  virtual ULONG GetContiguous(const void* stage, const BYTE** out) = 0;
  virtual bool Locate(const void* stage, ULONG index, DataChunkPiece* out) = 0;
  virtual ULONG GetSize(const void* stage) = 0;

 protected:
  ~IDataChunk() = default;
};

struct IRequestLoader : IUnknown {
  // Stage 0 setup, 1 data: loads it when needed; false when it cannot be loaded.
  virtual bool GetStage(int stage, IDataChunk** out) = 0;

 protected:
  ~IRequestLoader() = default;
};

// Steps over the two stages: position 0 before the setup stage, 1 before the data stage, 2 end.
struct IDataChunkEnumerator : IUnknown {
  virtual void Reset() = 0;
  virtual bool Next(IDataChunk** out) = 0;
  // Moves on without loading; always false.
  virtual bool Skip(ULONG count) = 0;
  virtual bool Clone(IDataChunkEnumerator** out) = 0;

 protected:
  ~IDataChunkEnumerator() = default;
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
