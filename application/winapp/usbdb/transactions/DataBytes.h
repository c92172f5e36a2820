// Data bytes (their interfaces are shared with the plug-ins, plugins/shared/sdk/UsbData.h): captured payload bytes that keep where they came from (the transaction and the
// offset in that transaction's data-packet payload), the containers that gather them, the
// enumerators that walk them and the ASCII formatter of raw payloads.
//
// A sequence that spans several transactions (a control transfer's setup packet and its data
// stage, a structure spread over bulk transactions) is handed on as an IEnum_DevwalkDataByte:
// a list of chunks, each an IDevwalkDataByte walked one after the other.
//
// Every pointer an operation hands out is counted for the receiver. Counts are interlocked;
// none of the objects has a lock, and an enumerator is used by one thread at a time.
#pragma once

#include <span>

#include "platform/com/comptr.h"
#include "platform/com/objidl.h"
#include "plugins/shared/sdk/UsbData.h"

namespace UsbDB {

// Formats raw payload bytes as text.
struct IDataByteFormatter : IUnknown {
  static constexpr IID iid = MakeGuid("5C87C2ED-2D68-4126-A762-652EA501A54F");
  virtual HRESULT Format(const BYTE* data, ULONG length, ULONG lineLength, BSTR* out) = 0;

 protected:
  ~IDataByteFormatter() = default;
};

// Creators: true on success, with the new object handed out counted.
bool CreateUsbDataByte(BYTE value, ULONG transactionIndex, ULONG offset, IUsbDataByte** out);
bool CreateUsbDataBytes(IUsbDataBytes** out);
bool CreateDataByteEnumerator(IUsbDataByte* const* first, IUsbDataByte* const* last, IDevwalkDataByte** out);
bool CreateDataByteEnumerator(std::span<const ComPtr<IUsbDataByte>> bytes, IDevwalkDataByte** out);
bool CreateEmptyDataByteEnumerator(IDevwalkDataByte** out);
bool CreateChunkEnumerator(IDevwalkDataByte* const* first, IDevwalkDataByte* const* last, IEnum_DevwalkDataByte** out);
bool CreateSingleChunkEnumerator(IDevwalkDataByte* chunk, IEnum_DevwalkDataByte** out);

// The ASCII formatter: printable bytes (32..126) as themselves, others as '.', a line feed after
// every lineLength bytes; lineLength 0 means no line feeds at all.
bool CreateDataByteFormatterAscii(IDataByteFormatter** out);
// The character the ASCII formatter shows for a byte.
inline char AsciiOfDataByte(BYTE b) { return b >= 32 && b <= 126 ? static_cast<char>(b) : '.'; }

}  // namespace UsbDB
