// Data bytes: captured payload bytes that keep where they came from (the transaction and the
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

namespace UsbDB {

// One byte with its origin.
struct IUsbDataByte : IUnknown {
  static constexpr IID iid = MakeGuid("D3BDF043-7FF7-41FB-BACD-79FD0964F30B");
  virtual void Set(BYTE value, ULONG transactionIndex, ULONG offset) = 0;
  virtual BYTE GetValue() = 0;
  virtual ULONG GetTransactionIndex() = 0;
  // Offset in the payload of the transaction's data packet, from 0.
  virtual ULONG GetOffset() = 0;

 protected:
  ~IUsbDataByte() = default;
};

struct IDevwalkDataByte;

// An ordered, growable list of data-byte references (the byte objects are shared, not copied).
struct IUsbDataBytes : IUnknown {
  static constexpr IID iid = MakeGuid("66BD872C-0650-447D-9528-59E5686FA3F0");
  // Appends the reference (null is kept); E_OUTOFMEMORY when the list cannot grow.
  virtual HRESULT Add(IUsbDataByte* byte) = 0;
  virtual ULONG GetCount() = 0;
  // index > count: E_INVALIDARG; index == count: S_FALSE, *out untouched.
  virtual HRESULT GetAt(ULONG index, IUsbDataByte** out) = 0;
  // A new container of the entries [first, min(first + count, end)); first > count: E_INVALIDARG.
  virtual HRESULT GetRange(ULONG first, ULONG count, IUsbDataBytes** out) = 0;
  virtual HRESULT GetFrom(ULONG first, IUsbDataBytes** out) = 0;
  // An enumerator at position 0 over a copy of the current list.
  virtual HRESULT Enumerate(IDevwalkDataByte** out) = 0;
  // Writes the values of entries [first, first + count) in steps of up to 8192 bytes;
  // STG_E_WRITEFAULT at the first failing or short write; E_INVALIDARG beyond the entries.
  virtual HRESULT WriteTo(ISequentialStream* stream, ULONG first, ULONG count) = 0;

 protected:
  ~IUsbDataBytes() = default;
};

// A forward enumerator over one chunk of data bytes.
struct IDevwalkDataByte : IUnknown {
  static constexpr IID iid = MakeGuid("169B5001-5C43-41D3-9129-64AEAB7579E0");
  // Up to count bytes into out[0..]; S_OK when at least one was handed out, else S_FALSE.
  virtual HRESULT Next(ULONG count, IUsbDataByte** out, ULONG* fetched) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Skip(ULONG n) = 0;
  virtual HRESULT Clone(IDevwalkDataByte** out) = 0;
  // whole: the total number of bytes; otherwise the bytes not yet handed out.
  virtual ULONG GetCount(bool whole) = 0;
  // At the end: S_FALSE, *out untouched. Otherwise a container of the next min(count, left)
  // bytes: S_OK when all count bytes were there, else S_FALSE.
  virtual HRESULT NextBytes(ULONG count, IUsbDataBytes** out) = 0;

 protected:
  ~IDevwalkDataByte() = default;
};

// An enumerator over a list of chunks. The chunks are shared: reading one moves its own position.
struct IEnum_DevwalkDataByte : IUnknown {
  static constexpr IID iid = MakeGuid("952E5609-76D8-4DC0-A6D9-5C253E04710C");
  virtual HRESULT Next(ULONG count, IDevwalkDataByte** out, ULONG* fetched) = 0;
  virtual HRESULT Reset() = 0;
  // No upper clamp: a position past the end yields nothing.
  virtual HRESULT Skip(ULONG n) = 0;
  virtual HRESULT Clone(IEnum_DevwalkDataByte** out) = 0;

 protected:
  ~IEnum_DevwalkDataByte() = default;
};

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

}  // namespace UsbDB
