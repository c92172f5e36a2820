// The small objects the device model reads descriptors with: the string descriptors of a device,
// descriptors cut out of a byte stream, the descriptor parser the external class decoders use,
// and the adaptors that present the stages of a captured request as data-byte enumerators.
//
// Every object is counted; none answers QueryInterface for another interface.
#pragma once

#include <cstdint>
#include <string>

#include "application/winapp/descparse/DescInterfaces.h"
#include "application/winapp/usbdb/transactions/DataBytes.h"
#include "platform/com/unknown.h"
#include "plugins/shared/sdk/DescriptorLearning.h"

// IDescriptorChunk and IDescriptorParser are declared with the plug-in interfaces
// (plugins/shared/sdk/DescriptorLearning.h): external class decoders receive them.

namespace UsbDB {

// The string descriptors of one device.
struct IStringDescList : IUnknown {
  // Not supported by any list: false.
  virtual bool Reserved() = 0;
  // The UTF-8 text of a string index, or null. The text stays valid while the list lives.
  virtual const char* GetString(uint32_t index) = 0;

 protected:
  ~IStringDescList() = default;
};

struct IUsbStringListBuilder : IStringDescList {
  // Adds the string descriptor (its bytes from the length byte on) under index and language.
  virtual bool AddString(uint16_t index, uint16_t language, IDevwalkDataByte* descriptor) = 0;

 protected:
  ~IUsbStringListBuilder() = default;
};

// A sequence of descriptors cut from a byte stream.
struct IEnumDescriptorChunk : IUnknown {
  // S_OK when at least one was handed out, S_FALSE when none.
  virtual HRESULT Next(ULONG count, IDescriptorChunk** out, ULONG* fetched) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Skip(ULONG count) = 0;  // not supported
  virtual HRESULT Clone(IEnumDescriptorChunk** out) = 0;

 protected:
  ~IEnumDescriptorChunk() = default;
};

// Where one byte of a stage lies: its transaction, its position within that transaction's
// piece, the byte itself and the bytes left in the piece from it.
struct DataChunkPiece {
  std::uint32_t transactionIndex;
  std::uint32_t position;
  const BYTE* byte;
  std::uint32_t remaining;
};

// One stage of a control request, its bytes spread over packets.
struct IDataChunk : IUnknown {
  // The stage's bytes as one block and their count (8 for a complete setup stage); 0 when the
  // chunk offers no block.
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

// A stage that answers the stage-typed forms through the plain ones.
class DataChunkBase : public IDataChunk {
 public:
  ULONG GetContiguous(const void*, const BYTE** out) final { return GetContiguous(out); }
  bool Locate(const void*, ULONG index, DataChunkPiece* out) final { return Locate(index, out); }
  ULONG GetSize(const void*) final { return GetSize(); }
  using IDataChunk::GetContiguous;
  using IDataChunk::GetSize;
  using IDataChunk::Locate;

 protected:
  ~DataChunkBase() = default;
};

// The stages of one control request: the setup stage, then the data stage when there is one.
struct IDataChunkEnumerator : IUnknown {
  virtual void Reset() = 0;
  virtual bool Next(IDataChunk** out) = 0;
  virtual bool Skip(ULONG count) = 0;
  virtual bool Clone(IDataChunkEnumerator** out) = 0;

 protected:
  ~IDataChunkEnumerator() = default;
};

// Creators: true with one count handed out.
bool CreateUsbStringList(IUsbStringListBuilder** out);
// The one empty list of the process (its Release never deletes it).
IStringDescList* GetDummyStringDescList();
// Cuts from a clone of the bytes, so the caller's enumerator keeps its position.
bool CreateEnumDescriptorChunk(IDevwalkDataByte* bytes, IEnumDescriptorChunk** out);
// Cuts one descriptor from the bytes' position on; false when no byte is left.
bool CutDescriptorChunk(IDevwalkDataByte* bytes, IDescriptorChunk** out);
bool CreateDescriptorParser(DescParse::IClassVendorSpecific* specific, IStringDescList* strings,
                            IDescriptorParser** out);

// The stages of one request as transfer data; lives on the caller's stack for one decode.
// Setup copies the 8 setup bytes from the first stage; false when it has not exactly 8.
bool CreateStageTransferData(IDataChunkEnumerator* stages, IEnum_DevwalkDataByte** out, BYTE setup[8]);
// One stage as a byte enumerator.
bool CreateStageByteEnumerator(IDataChunk* stage, IDevwalkDataByte** out);
// Bytes copied from one source: only one byte may be held at a time.
bool CreateStageByteCollection(ULONG transaction, ULONG firstOffset, const BYTE* bytes, ULONG count,
                               IUsbDataBytes** out);

// The strings of a list as a table run reads them.
class StringListSource : public DescParse::StringSource {
 public:
  explicit StringListSource(IStringDescList* list) : list_(list) {}
  bool GetString(uint32_t index, std::string* out) override;

 private:
  IStringDescList* list_;
};

// UTF-16LE units to UTF-8: surrogate pairs joined, an unpaired surrogate gives U+FFFD, a 0 unit
// ends the text.
std::string Utf16UnitsToUtf8(const uint16_t* units, size_t count);

}  // namespace UsbDB
