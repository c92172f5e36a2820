// Byte enumerators that read a block of a known length from the transactions of one endpoint,
// starting at a walker's transaction and following the endpoint's acknowledged data transactions.
// They read nothing ahead: bytes are fetched when the description reads them.
#pragma once

#include <cstdint>
#include <vector>

#include "plugins/shared/analyser/AnalyzerSkeleton.h"

namespace stilldec {

// Gives the walker where the part after this one begins, with the endpoint address of the
// transaction it stands on (0xFF when unknown).
struct ISyncronizeTransactionWalker : IUnknown {
  virtual bool GetSyncedWalker(UsbDB::ITransactionWalker** out, BYTE* endpoint) = 0;

 protected:
  ~ISyncronizeTransactionWalker() = default;
};

// The walker where the first part begins. It keeps a copy taken when it was made and hands out a
// new copy each time, so that reading one part never moves where another reader starts.
class DefaultSyncWalker : public RCObjectRootEx<RCObjectMultiThreadModel>, public ISyncronizeTransactionWalker {
 public:
  struct Param {
    UsbDB::ITransactionWalker* walker;
    BYTE endpoint;
  };
  bool Setup(const Param& p) {
    endpoint_ = p.endpoint;
    return p.walker && SUCCEEDED(p.walker->Clone(&walker_)) && walker_;
  }
  bool GetSyncedWalker(UsbDB::ITransactionWalker** out, BYTE* endpoint) override;

 protected:
  DefaultSyncWalker() = default;
  ~DefaultSyncWalker() = default;

 private:
  ComPtr<UsbDB::ITransactionWalker> walker_;
  BYTE endpoint_ = 0xFF;
};

// One part of a structure: `total` bytes from the walker's transaction on, continued by the
// following acknowledged data transactions of `endpoint`; it ends early at the first following
// transaction of the other endpoint of the masks (or at the end of the capture).
class IncrementalUsbDataBytes : public RCObjectRootEx<RCObjectMultiThreadModel>,
                                public UsbDB::IDevwalkDataByte,
                                public ISyncronizeTransactionWalker {
 public:
  struct Param {
    UsbDB::IUsbDbService* service;
    UsbDB::ITransactionWalker* walker;  // moved by reading
    BYTE endpoint;
    pelmor::analyser::EndpointMasks masks;
    std::uint32_t total;
    const IncrementalUsbDataBytes* copyOf;  // for Clone
  };
  bool Setup(const Param& p);

  HRESULT Next(ULONG count, UsbDB::IUsbDataByte** out, ULONG* fetched) override;
  HRESULT Reset() override { return E_NOTIMPL; }
  HRESULT Skip(ULONG n) override;
  HRESULT Clone(UsbDB::IDevwalkDataByte** out) override;
  ULONG GetCount(bool whole) override { return whole ? total_ : total_ - delivered_; }
  // The next min(count, left) bytes as a container that reads them from their transactions when
  // asked; S_FALSE at the end (nothing made) or when fewer than count bytes came.
  HRESULT NextBytes(ULONG count, UsbDB::IUsbDataBytes** out) override;
  // Reads whatever is left of the part; the walker then stands on the transaction after it (the
  // same transaction when the part ended inside it). False when no transaction follows.
  bool GetSyncedWalker(UsbDB::ITransactionWalker** out, BYTE* endpoint) override;

 protected:
  IncrementalUsbDataBytes() = default;
  ~IncrementalUsbDataBytes() = default;

 private:
  // Reads up to n bytes into out (or drops them when out is null); answers the count read.
  HRESULT Read(ULONG n, UsbDB::IUsbDataByte** out, ULONG* got);
  // The current transaction is used up: step to the endpoint's next transaction.
  HRESULT Advance();
  ULONG LeftInTransaction();

  ComPtr<UsbDB::IUsbDbService> service_;
  pelmor::analyser::TransactionListRef list_;
  ComPtr<UsbDB::ITransactionWalker> walker_;
  ComPtr<UsbDB::IDevwalkDataByte> current_;  // the bytes of the walker's transaction
  std::uint32_t offset_ = 0;                 // bytes of the current transaction already read
  std::uint32_t delivered_ = 0;
  std::uint32_t total_ = 0;
  BYTE endpoint_ = 0;
  pelmor::analyser::EndpointMasks masks_;
  bool ended_ = false;       // the part ended before `total` bytes
  bool synced_ = false;      // GetSyncedWalker has placed the walker
  BYTE walkerEndpoint_ = 0;  // endpoint of the walker's transaction; 0xFF when no transaction
};

// The bytes of consecutive pieces of transactions, read from the transaction list when asked.
class UsbDataBytesWithTransactionList : public RCObjectRootEx<RCObjectMultiThreadModel>, public UsbDB::IUsbDataBytes {
 public:
  struct Param {
    UsbDB::IUsbDbService* service;
    UsbDB::ITransactionWalker* walker;  // for its transaction list, when `list` is null
    UsbDB::ITransactionList* list;
    const std::vector<UsbDB::DataChunkInfo>* pieces;
  };
  bool Setup(const Param& p);

  HRESULT Add(UsbDB::IUsbDataByte*) override { return E_FAIL; }
  ULONG GetCount() override { return count_; }
  HRESULT GetAt(ULONG index, UsbDB::IUsbDataByte** out) override;
  HRESULT GetRange(ULONG first, ULONG count, UsbDB::IUsbDataBytes** out) override;
  HRESULT GetFrom(ULONG first, UsbDB::IUsbDataBytes** out) override;
  HRESULT Enumerate(UsbDB::IDevwalkDataByte** out) override;
  HRESULT WriteTo(ISequentialStream* stream, ULONG first, ULONG count) override;

 protected:
  UsbDataBytesWithTransactionList() = default;
  ~UsbDataBytesWithTransactionList() = default;

 private:
  bool Pieces(ULONG first, ULONG count, std::vector<UsbDB::DataChunkInfo>* out) const;

  ComPtr<UsbDB::IUsbDbService> service_;
  pelmor::analyser::TransactionListRef list_;
  std::vector<UsbDB::DataChunkInfo> pieces_;  // exact lengths
  ULONG count_ = 0;
};

}  // namespace stilldec
