#include "plugins/ncmdec/Ncmdec.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace ncmdec {

using namespace pelmor::analyser;
using UsbDB::DataChunkInfo;
using UsbDB::IDevwalkDataByte;
using UsbDB::ITransactionWalker;

namespace {

// The transactions of the block, fetched from the walker only when a reader first needs them.
class TransferSource {
 public:
  TransferSource(UsbDB::IUsbDbService* service, UsbDB::ITransactionList* list, ITransactionWalker* walker,
                 BYTE endpoint)
      : service_(service), list_(list), walker_(walker), endpoint_(endpoint), masks_{IsIn(endpoint) ? MaskOf(endpoint) : WORD{0},
                                                     IsIn(endpoint) ? WORD{0} : MaskOf(endpoint)} {}

  // Makes transaction t available; false when it cannot be fetched.
  bool Ensure(std::uint32_t t) {
    while (transactions_.size() <= t) {
      if (transactions_.size() >= CMX_NCMTransferBlock::kMaxTransactions) return false;
      if (!transactions_.empty()) {
        const HRESULT step = walker_->FindNext(masks_.Get(), true, true);
        if (FAILED(step) || static_cast<BYTE>(step) != endpoint_) return false;
      }
      Transaction tx;
      tx.index = walker_->GetIndex();
      tx.bytes = PayloadBytes(service_, list_, tx.index);
      if (!tx.bytes) return false;
      tx.count = tx.bytes->GetCount(true);
      transactions_.push_back(std::move(tx));
    }
    return true;
  }
  std::uint32_t Count(std::uint32_t t) const { return transactions_[t].count; }
  std::uint32_t Index(std::uint32_t t) const { return transactions_[t].index; }
  // The first `end` byte values of transaction t (end <= Count(t)), each read once: a transaction
  // that only has to show its first bytes is not read further.
  const std::uint8_t* Values(std::uint32_t t, std::uint32_t end) {
    Transaction& tx = transactions_[t];
    const std::uint32_t loaded = static_cast<std::uint32_t>(tx.values.size());
    if (end > loaded) {
      tx.values.resize(end);
      if (ReadValues(tx.bytes.Get(), end - loaded, tx.values.data() + loaded) != end - loaded) {
        tx.values.resize(loaded);
        return nullptr;
      }
    }
    return tx.values.data();
  }

 private:
  struct Transaction {
    ComPtr<IDevwalkDataByte> bytes;  // read forward as values are needed
    std::uint32_t index = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> values;  // the first values.size() bytes
  };
  UsbDB::IUsbDbService* service_;
  UsbDB::ITransactionList* list_;
  ITransactionWalker* walker_;
  BYTE endpoint_;
  EndpointMasks masks_;
  std::vector<Transaction> transactions_;
};

// A position in the block and the pieces of transactions it has consumed.
class TransferReader {
 public:
  explicit TransferReader(TransferSource& source) : source_(source) {}

  bool Seek(std::uint32_t offset) {
    transaction_ = 0;
    offset_ = 0;
    if (!source_.Ensure(0)) return false;
    while (offset > 0) {
      if (offset_ >= source_.Count(transaction_)) {
        if (!source_.Ensure(transaction_ + 1)) return false;
        ++transaction_;
        offset_ = 0;
        continue;
      }
      const std::uint32_t step = std::min(offset, source_.Count(transaction_) - offset_);
      offset_ += step;
      offset -= step;
    }
    return true;
  }
  // Reads count bytes into values (when given), recording where they lay.
  bool Read(std::uint8_t* values, std::uint32_t count) {
    while (count > 0) {
      if (offset_ >= source_.Count(transaction_)) {
        if (!source_.Ensure(transaction_ + 1)) return false;
        ++transaction_;
        offset_ = 0;
        continue;
      }
      const std::uint32_t take = std::min(count, source_.Count(transaction_) - offset_);
      if (values) {
        const std::uint8_t* v = source_.Values(transaction_, offset_ + take);
        if (!v) return false;
        std::memcpy(values, v + offset_, take);
        values += take;
      }
      pieces_.push_back(DataChunkInfo{source_.Index(transaction_), static_cast<std::uint16_t>(offset_),
                                      static_cast<std::uint16_t>(take)});
      offset_ += take;
      count -= take;
    }
    return true;
  }
  // Whether the four bytes from the position are one of the signatures; the position does not
  // move. The bytes are compared as each transaction yields them, so a start that no signature
  // begins with is refused without fetching the transactions after it.
  bool PeekSignature(std::initializer_list<const char*> signatures) {
    std::uint8_t got[4];
    std::uint32_t have = 0, t = transaction_, at = offset_;
    while (have < 4) {
      if (at >= source_.Count(t)) {
        if (!source_.Ensure(t + 1)) return false;
        ++t;
        at = 0;
        continue;
      }
      const std::uint32_t take = std::min(4 - have, source_.Count(t) - at);
      const std::uint8_t* v = source_.Values(t, at + take);
      if (!v) return false;
      std::memcpy(got + have, v + at, take);
      have += take;
      at += take;
      bool possible = false;
      for (const char* signature : signatures) possible = possible || std::memcmp(got, signature, have) == 0;
      if (!possible) return false;
    }
    return true;
  }
  const std::vector<DataChunkInfo>& Pieces() const { return pieces_; }

 private:
  TransferSource& source_;
  std::uint32_t transaction_ = 0;
  std::uint32_t offset_ = 0;
  std::vector<DataChunkInfo> pieces_;
};

}  // namespace

bool CMX_NCMTransferBlock::Analyze(CmdStructAnalyzeContext* context, bool) try {
  if (!context || !context->walker) return false;
  TransactionListRef list;
  if (!list.Take(context->walker)) return false;
  TransferSource source(service_.Get(), list.Get(), context->walker, context->address);
  TransferReader headers(source), datagrams(source);
  std::uint8_t b[12];
  if (!headers.Seek(0) || !headers.PeekSignature({"NCMH"})) return false;
  if (!headers.Read(b, 12)) return false;
  const std::uint16_t tableOffset = LittleEndian16(b + 10);

  if (!headers.Seek(tableOffset) || !headers.PeekSignature({"NCM0", "NCM1"})) return false;
  if (!headers.Read(b, 8)) return false;
  const std::uint32_t tableLength = LittleEndian16(b + 4);
  struct Entry {
    std::uint16_t offset, length;
  } entries[kMaxEntries];
  std::uint32_t count = 0;
  while (count < kMaxEntries && 8 + 4 * count < tableLength && headers.Read(b, 4))
    entries[count++] = Entry{LittleEndian16(b), LittleEndian16(b + 2)};
  if (count == 0) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (entries[i].length == 0) continue;
    if (!datagrams.Seek(entries[i].offset) || !datagrams.Read(nullptr, entries[i].length)) return false;
  }

  ComPtr<IDevwalkDataByte> chunks[2];
  const std::vector<DataChunkInfo>* parts[2] = {&headers.Pieces(), &datagrams.Pieces()};
  for (int i = 0; i < 2; ++i)
    if (!service_->CreateTransactionDataBytes(list.Get(), parts[i]->data(), parts[i]->data() + parts[i]->size(),
                                              &chunks[i]) ||
        !chunks[i])
      return false;
  IDevwalkDataByte* raw[2] = {chunks[0].Get(), chunks[1].Get()};
  return MakeStructureData(service_.Get(), raw, raw + 2, context);
} catch (...) {
  return false;  // nothing is thrown across the plug-in boundary
}

bool CreateTransferBlock(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
                         ICmdStructAnalyzer** out) {
  return CreateAnalyzerOf<CMX_NCMTransferBlock>(service, first, last, out);
}

}  // namespace ncmdec
