// Transaction blocks: up to 4096 transaction records, 16 bytes each in memory and 2 to 5 bytes
// each on disk.
//
// Header (24 bytes, in the record set's index entry):
//   0  u32      first packet of the block's first record
//   4  u32      number of records
//   8  8 x u16  address/endpoint dictionary, entry k = address << 4 | endpoint
// Bytes: records and gap codes. A running packet index starts at the header's first packet;
// a record starts at the running index, which then advances by one per part present (one for a
// lone or irregular record); a gap code advances it by its value.
//   0x00-0x3F  3 bytes  head, data byte, tail (dictionary address, data present)
//   0x40-0x7F  2 bytes  head, tail            (dictionary address, no data)
//   0x80-0xBF  5 bytes  head, address, endpoint byte, data byte, tail (full form)
//   0xC0-0xDF  2 bytes  lone head (0xC0 irregular, 0xC8 lone PRE, 0xD0 lone SPLIT), lone byte
//                       (bit 7 lone prefix, bits 6-0 length class)
//   0xE0-0xFE  2 bytes  gap = (b0 & 0x1F) << 8 | b1
//   0xFF       5 bytes  gap = u32 big-endian
// Head: bits 7-6 form; bit 5 the record starts one packet after the running index; bits 4-3
// prefix (0x08 PRE, 0x10 SPLIT); bits 2-0 token (1 SETUP, 2 IN, 3 OUT, 4 PING).
// Data byte: bit 7 data prefix (3-byte form) or data present (full form), bits 6-0 length class.
// Endpoint byte: bits 7-4 endpoint, bit 0 data prefix. Tail: bits 7-5 dictionary index (0 in the
// full form), bit 4 handshake prefix, bits 3-1 handshake (1 ACK, 2 NAK, 3 STALL, 4 NYET, 5 ERR),
// bit 0 CRC error.
#pragma once

#include <array>
#include <vector>

#include "application/winapp/usbdb/records/ListCommon.h"
#include "application/winapp/usbdb/transactions/Transaction.h"

namespace UsbDB {

inline constexpr ULONG kTransactionsPerBlock = 4096;
inline constexpr ULONG kTransactionHeaderSize = 24;

struct ITransactionCache : IUnknown {
  static constexpr IID iid = MakeGuid("9523C1F2-2684-4D8B-9434-F3791A84A5E9");
  virtual HRESULT SetOwner(IUnknown* owner) = 0;
  virtual ULONG GetCount() = 0;
  virtual HRESULT Append(const TransactionRecord* record, BOOL markModified) = 0;
  virtual HRESULT Replace(ULONG slot, const TransactionRecord* record, BOOL markModified) = 0;
  virtual HRESULT Get(ULONG slot, TransactionRecord* record) = 0;

 protected:
  ~ITransactionCache() = default;
};

class TransactionCache final : public RecordBlockBase {
 public:
  TransactionCache() : cachePart_(this) {}
  void OnRent() override {
    count_ = 0;
    modified_ = false;
  }
  void OnReturn() override {
    count_ = 0;
    modified_ = false;
    ownerObject_.Reset();
    RecordBlockBase::OnReturn();
  }

  // The stored form of records (header and bytes), and back.
  static void Encode(const TransactionRecord* records, ULONG count, BYTE* header, std::vector<BYTE>& bytes);
  static HRESULT Decode(const BYTE* header, const BYTE* bytes, ULONG size, TransactionRecord* records, ULONG* count);

 protected:
  IUnknown* UsePart(REFIID iid) override { return iid == ITransactionCache::iid ? &cachePart_ : nullptr; }
  const char* ReportSource() const override { return "TransactionList.cpp"; }
  ULONG HeaderSize() override { return kTransactionHeaderSize; }
  HRESULT LoadBlock(IStream* stream, ULONG size, const BYTE* header, ULONG headerSize) override;
  HRESULT SaveBlock(BYTE* header, ULONG headerSize, IStream* stream, ULONG maxSize, ULONG* written) override;
  bool IsOpenBlock() override { return modified_ || count_ < kTransactionsPerBlock; }

 private:
  class X_Cache final : public BlockPart<TransactionCache, ITransactionCache> {
   public:
    using BlockPart::BlockPart;
    HRESULT SetOwner(IUnknown* owner) override {
      o_->ownerObject_ = owner;
      return S_OK;
    }
    ULONG GetCount() override { return o_->count_; }
    HRESULT Append(const TransactionRecord* record, BOOL markModified) override;
    HRESULT Replace(ULONG slot, const TransactionRecord* record, BOOL markModified) override;
    HRESULT Get(ULONG slot, TransactionRecord* record) override;
  };

  X_Cache cachePart_;
  ULONG count_ = 0;
  bool modified_ = false;
  ComPtr<IUnknown> ownerObject_;
  std::array<TransactionRecord, kTransactionsPerBlock> records_{};
};

}  // namespace UsbDB
