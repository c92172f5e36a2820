// The captured-data interfaces shared by the core and the analyser plug-ins: data bytes that keep
// their origin (transaction and offset), their containers and enumerators, the transaction walker
// and the database service through which a plug-in makes every data-byte object. One declaration
// serves both sides; a plug-in sees the transaction list only as an opaque pointer it hands back to
// the service.
//
// Nothing that crosses here throws, and no standard-library type crosses. An interface whose slots
// change gets a new identifier.
#pragma once

#include <cstdint>

#include "platform/com/objidl.h"
#include "platform/com/unknown.h"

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

// The transaction list of a database; plug-ins only pass it on.
struct ITransactionList;

struct ITransactionWalker : IUnknown {
  static constexpr IID iid = MakeGuid("60BFA71A-D16E-4B08-AC6E-EE7A4B375489");
  virtual HRESULT GetTransactionList(ITransactionList** out) = 0;
  virtual ULONG GetIndex() = 0;
  // The payload bytes of the current transaction (an empty enumerator without a data packet).
  virtual HRESULT GetDataBytes(IDevwalkDataByte** out) = 0;
  virtual HRESULT Clone(ITransactionWalker** out) = 0;
  // masks[0]: bit n wants IN endpoint n; masks[1]: bit n wants OUT (and SETUP) endpoint n.
  // Moves to the previous (next) wanted transaction of the walker's address and answers its
  // endpoint address (0x80 | n for IN); E_FAIL past the start (end) of the list, on a
  // transaction that cannot be read and on a token PID other than SETUP, OUT, IN and PING.
  virtual HRESULT FindPrevious(const WORD* masks, bool dataOnly, bool acknowledgedOnly) = 0;
  virtual HRESULT FindNext(const WORD* masks, bool dataOnly, bool acknowledgedOnly) = 0;

 protected:
  ~ITransactionWalker() = default;
};

// One piece of a byte sequence, as the plug-ins lay it out in their own memory: the payload bytes
// [offset, min(payload length, offset + length)) of the transaction's data packet. A length of
// 0xFFFF reaches to the end of the payload.
struct DataChunkInfo {
  std::uint32_t transaction;
  std::uint16_t offset;
  std::uint16_t length;
};
static_assert(sizeof(DataChunkInfo) == 8);

// The factory handed to every analyser plug-in. Each operation hands out a new counted object and
// answers true, or false when it cannot be made.
struct IUsbDbService : IUnknown {
  static constexpr IID iid = MakeGuid("5D73CEA1-C5CC-45E0-A153-B8509E463DCC");
  virtual bool CreateDataByte(BYTE value, ULONG transactionIndex, ULONG offset, IUsbDataByte** out) = 0;
  virtual bool CreateDataBytes(IUsbDataBytes** out) = 0;
  virtual bool CreateByteEnumerator(IUsbDataByte** first, IUsbDataByte** last, IDevwalkDataByte** out) = 0;
  virtual bool CreateChunkEnumerator(IDevwalkDataByte** first, IDevwalkDataByte** last,
                                     IEnum_DevwalkDataByte** out) = 0;
  virtual bool CreateTransactionDataBytes(ITransactionList* transactions, const DataChunkInfo* first,
                                          const DataChunkInfo* last, IDevwalkDataByte** out) = 0;

 protected:
  ~IUsbDbService() = default;
};

}  // namespace UsbDB
