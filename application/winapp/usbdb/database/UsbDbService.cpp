/*
 * Walks the payload bytes covered by a list of pieces, each naming a transaction and a range
 * within its data packet, and gives out the factory for such byte objects. Next and Skip share one
 * position: LoadPiece fetches the packet of the next piece, and CoveredSpan limits it to the part
 * still to be walked. GetCount works out sizes without moving that position.
 * AppendTransactionDataBytes is a separate path that copies one transaction's whole data packet
 * through the database. The service object only forwards to free functions.
 */
#include "application/winapp/usbdb/database/UsbDbService.h"

#include <algorithm>
#include <new>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "application/winapp/usbdb/transactions/TransactionList.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "platform/com/comptr.h"

namespace UsbDB {
namespace {

// Marks a count that has not been worked out yet; GetCount keeps real sums below it.
constexpr ULONG kUnknownCount = 0xFFFFFFFF;

// Walks the pieces one after the other. Only the data packet of the piece being walked is held.
// It answers no interface identifier.
class DevwalkDataBytesWithTransactionList : public RCObjectRootEx<RCObjectMultiThreadModel>, public IDevwalkDataByte {
 public:
  static constexpr bool kUseBlockPool = true;

  // Copies the range [first, last), so the caller's array need not outlive the call. A failed
  // allocation becomes false here and does not leave as an exception.
  bool Init(ITransactionList* transactions, const DataChunkInfo* first, const DataChunkInfo* last) {
    transactions_ = transactions;
    try {
      pieces_.assign(first, last);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // The clone continues at the same byte as its source: it shares the held packet and takes over
  // the position and any counts already kept, but has its own copy of the pieces.
  bool InitClone(const DevwalkDataBytesWithTransactionList& o) {
    transactions_ = o.transactions_;
    try {
      pieces_ = o.pieces_;
    } catch (const std::bad_alloc&) {
      return false;
    }
    chunkIndex_ = o.chunkIndex_;
    transaction_ = o.transaction_;
    packet_ = o.packet_;
    offset_ = o.offset_;
    current_ = o.current_;
    total_ = o.total_;
    remaining_ = o.remaining_;
    return true;
  }

  // Gives up to count bytes, crossing from piece to piece. S_OK means at least one byte came, even
  // if fewer than asked, so fetched tells how many entries of out are filled; a count of 0 gives
  // S_FALSE.
  HRESULT Next(ULONG count, IUsbDataByte** out, ULONG* fetched) override {
    ULONG n = 0;
    HRESULT pending = S_OK;
    if (count > 0 && !out) return E_POINTER;
    while (n < count) {
      if (!packet_ && !LoadPiece()) break;
      const BYTE* data = nullptr;
      ULONG start = 0, end = 0;
      if (!CoveredSpan(&data, &start, &end)) continue;
      while (start < end && n < count) {
        if (!CreateUsbDataByte(data[start], transaction_, offset_, &out[n])) {
          // offset_ has not moved yet, so the next call tries this same byte again. The error is
          // returned only if no byte was made before it; otherwise the caller gets those bytes
          // with S_OK.
          pending = E_OUTOFMEMORY;
          break;
        }
        ++offset_;
        ++start;
        ++n;
      }
      if (FAILED(pending)) break;
      // Dropping the used-up packet is what makes the next round load another piece. An empty span
      // ends up here too.
      if (start >= end) packet_.Reset();
    }
    // A known rest is reduced by what was given out: 10 left and 4 fetched leaves 6. The minimum
    // keeps it from wrapping below zero. An unknown rest stays unknown, as GetCount derives it
    // from the position.
    if (remaining_ != kUnknownCount) remaining_ -= std::min(remaining_, n);
    if (fetched) *fetched = n;
    if (n > 0) return S_OK;
    return FAILED(pending) ? pending : S_FALSE;
  }

  // transaction_ and offset_ may keep old values, because they are read only while a packet is
  // held and LoadPiece sets both along with it.
  HRESULT Reset() override {
    chunkIndex_ = 0;
    packet_.Reset();
    remaining_ = total_;
    return S_OK;
  }

  // Moves past up to n bytes without making byte objects: whole pieces are passed by their
  // covered length. Pieces without a data packet cover nothing and are passed over; a piece whose
  // transaction cannot be read stops here and is tried again by the next call. S_OK when all n
  // bytes were passed, else S_FALSE.
  HRESULT Skip(ULONG n) override {
    ULONG skipped = 0;
    while (skipped < n) {
      if (!packet_) {
        if (chunkIndex_ >= pieces_.size()) break;
        // LoadPiece returns false in two cases, told apart by the index: if it moved, the piece
        // was passed over and the loop goes on; if not, the transaction could not be fetched and
        // going on would never end.
        const ULONG before = chunkIndex_;
        if (!LoadPiece()) {
          if (chunkIndex_ == before) break;
          continue;
        }
      }
      const BYTE* data = nullptr;
      ULONG start = 0, end = 0;
      if (!CoveredSpan(&data, &start, &end)) continue;
      // With a piece at offset 8 of length 10 in a 64-byte packet, the span is [8, 18). Skipping 4
      // sets offset_ to 12 and keeps the packet; skipping 6 more reaches 18 and drops it.
      const ULONG step = std::min(end - start, n - skipped);
      offset_ = start + step;
      skipped += step;
      if (offset_ >= end) packet_.Reset();
    }
    if (remaining_ != kUnknownCount) remaining_ -= std::min(remaining_, skipped);
    return skipped == n ? S_OK : S_FALSE;
  }

  HRESULT Clone(IDevwalkDataByte** out) override {
    if (!out) return E_POINTER;
    DevwalkDataBytesWithTransactionList* c = nullptr;
    if (!RCObject2<DevwalkDataBytesWithTransactionList>::Create(&c)) return E_OUTOFMEMORY;
    if (!c->InitClone(*this)) {
      static_cast<IDevwalkDataByte*>(c)->Release();
      return E_OUTOFMEMORY;
    }
    *out = c;
    return S_OK;
  }

  // Counts the covered bytes of all pieces, or with whole false those still ahead: the rest of the
  // held packet plus the pieces from chunkIndex_ on. The sum is kept after the first success, and
  // Next and Skip then keep the rest up to date. A read failure gives 0.
  ULONG GetCount(bool whole) override {
    // A reference, so the assignment at the end stores into the member that was asked for.
    ULONG& kept = whole ? total_ : remaining_;
    if (kept != kUnknownCount) return kept;
    ULONGLONG sum = 0;
    std::size_t from = 0;
    if (!whole) {
      from = chunkIndex_;
      if (packet_) {
        const BYTE* data = nullptr;
        WORD length = 0;
        if (FAILED(packet_->GetData(&data, &length))) return 0;
        const DataChunkInfo& piece = pieces_[current_];
        const ULONG end = std::min<ULONG>(length, ULONG{piece.offset} + piece.length);
        if (end > offset_) sum += end - offset_;
      }
    }
    for (std::size_t i = from; i < pieces_.size(); ++i) {
      ULONG covered = 0;
      if (!CoveredBytes(pieces_[i], &covered)) return 0;  // not kept: a later call tries again
      sum += covered;
    }
    // Capped one below the marker, so that a huge sum is not taken for an unknown count.
    kept = static_cast<ULONG>(std::min<ULONGLONG>(sum, kUnknownCount - 1));
    return kept;
  }

  // Gathers bytes one at a time through Next, so position and rest move as usual. Running out
  // early still delivers the collection, perhaps empty, with S_FALSE; on an error out is not
  // written.
  HRESULT NextBytes(ULONG count, IUsbDataBytes** out) override {
    if (!out) return E_POINTER;
    ComPtr<IUsbDataBytes> bytes;
    if (!CreateUsbDataBytes(&bytes)) return E_OUTOFMEMORY;
    ULONG gathered = 0;
    HRESULT hr = S_OK;
    while (gathered < count) {
      ComPtr<IUsbDataByte> b;
      hr = Next(1, &b, nullptr);
      if (hr != S_OK) break;
      hr = bytes->Add(b.Get());
      if (FAILED(hr)) break;
      ++gathered;
    }
    if (FAILED(hr)) return hr;
    *out = bytes.Detach();
    return gathered == count ? S_OK : S_FALSE;
  }

 private:
  // Makes the piece at the chunk index current. False at the end and when the piece gave no
  // packet; a piece whose transaction cannot be read is tried again by the next call.
  bool LoadPiece() {
    if (chunkIndex_ >= pieces_.size()) return false;
    const DataChunkInfo& piece = pieces_[chunkIndex_];
    ComPtr<IUsbTransaction> transaction;
    if (FAILED(transactions_->GetTransaction(piece.transaction, &transaction)) || !transaction) return false;
    TransactionRecord record{};
    const HRESULT hr = transaction->GetRecord(&record);
    // Advancing only after the transaction was fetched lets a failed fetch be repeated, while a
    // piece without a data packet is not visited twice.
    ++chunkIndex_;
    if (FAILED(hr) || !(record.flags & TRF_DATA)) return false;
    ComPtr<IUsbPacket2> packet;
    if (transaction->GetPacket(TRF_DATA, &packet) != S_OK || !packet) return false;
    packet_ = packet;
    // Remembered separately because chunkIndex_ already points to the piece after the held one.
    current_ = chunkIndex_ - 1;
    transaction_ = piece.transaction;
    offset_ = piece.offset;
    return true;
  }

  // The bytes of the current packet that its piece covers from offset_ on, [start, end) of
  // data; false, with the packet dropped, when its data cannot be read.
  bool CoveredSpan(const BYTE** data, ULONG* start, ULONG* end) {
    // The end is limited by both the piece and the real packet length: a piece at offset 8 of
    // length 10 in a 13-byte packet ends at 13. If the packet has only 4 bytes, the maximum turns
    // the span into the empty [8, 8).
    WORD length = 0;
    if (FAILED(packet_->GetData(data, &length))) {
      packet_.Reset();
      return false;
    }
    const DataChunkInfo& piece = pieces_[current_];
    *start = std::max<ULONG>(piece.offset, offset_);
    *end = std::max(*start, std::min<ULONG>(length, ULONG{piece.offset} + piece.length));
    return true;
  }

  // Measures one piece without touching the walking position. False means the size could not be
  // found out, unlike a covered size of 0.
  bool CoveredBytes(const DataChunkInfo& piece, ULONG* covered) {
    ComPtr<IUsbTransaction> transaction;
    if (FAILED(transactions_->GetTransaction(piece.transaction, &transaction)) || !transaction) return false;
    // A transaction without a data packet covers nothing (Next passes over it the same way).
    ComPtr<IUsbPacket2> packet;
    const HRESULT hr = transaction->GetPacket(TRF_DATA, &packet);
    if (hr == S_FALSE) {
      *covered = 0;
      return true;
    }
    if (FAILED(hr) || !packet) return false;
    const BYTE* data = nullptr;
    WORD length = 0;
    if (FAILED(packet->GetData(&data, &length))) return false;
    const ULONG end = std::min<ULONG>(length, ULONG{piece.offset} + piece.length);
    *covered = end > piece.offset ? end - piece.offset : 0;
    return true;
  }

  ComPtr<ITransactionList> transactions_;
  // Index of the next piece to load, not of the one being walked.
  ULONG chunkIndex_ = 0;
  ULONG transaction_ = 0;
  // Null between pieces; the fields describing the current piece count only while it is set.
  ComPtr<IUsbPacket2> packet_;
  // Position in the packet's data, not relative to the start of the piece.
  ULONG offset_ = 0;
  std::size_t current_ = 0;
  std::vector<DataChunkInfo> pieces_;
  ULONG total_ = kUnknownCount;
  ULONG remaining_ = kUnknownCount;
};

// The process-wide factory. It has no state and answers no interface identifier.
class UsbDbService : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDbService {
 public:
  bool CreateDataByte(BYTE value, ULONG transactionIndex, ULONG offset, IUsbDataByte** out) override {
    return CreateUsbDataByte(value, transactionIndex, offset, out);
  }
  bool CreateDataBytes(IUsbDataBytes** out) override { return CreateUsbDataBytes(out); }
  bool CreateByteEnumerator(IUsbDataByte** first, IUsbDataByte** last, IDevwalkDataByte** out) override {
    return CreateDataByteEnumerator(first, last, out);
  }
  bool CreateChunkEnumerator(IDevwalkDataByte** first, IDevwalkDataByte** last, IEnum_DevwalkDataByte** out) override {
    // The qualifier is needed: the unqualified name would find this member function, which hides
    // the free one.
    return UsbDB::CreateChunkEnumerator(first, last, out);
  }
  bool CreateTransactionDataBytes(ITransactionList* transactions, const DataChunkInfo* first, const DataChunkInfo* last,
                                  IDevwalkDataByte** out) override {
    return CreateTransactionListDataBytes(transactions, first, last, out);
  }
};

}  // namespace

bool CreateTransactionListDataBytes(ITransactionList* transactions, const DataChunkInfo* first,
                                    const DataChunkInfo* last, IDevwalkDataByte** out) {
  // Both ends null is accepted and gives an enumerator without pieces, as does first equal to
  // last. Only one null end or a reversed range is refused.
  if (!out || !transactions || (first == nullptr) != (last == nullptr) || last < first) return false;
  DevwalkDataBytesWithTransactionList* e = nullptr;
  if (!RCObject2<DevwalkDataBytesWithTransactionList>::Create(&e)) return false;
  if (!e->Init(transactions, first, last)) {
    static_cast<IDevwalkDataByte*>(e)->Release();
    return false;
  }
  *out = e;
  return true;
}

// Adds each byte of the transaction's data packet to target, tagged with the transaction index and
// its offset. A transaction without a data packet adds nothing and succeeds. Bytes added before an
// error stay in target.
HRESULT AppendTransactionDataBytes(IUsbDataBytes* target, IUsbDataBase* database, ULONG index) {
  if (!target || !database) return E_POINTER;
  ComPtr<IUsbTransaction> transaction;
  HRESULT hr = database->GetTransaction(index, &transaction);
  if (FAILED(hr)) return hr;
  if (!transaction) return E_FAIL;
  TransactionRecord record{};
  hr = transaction->GetRecord(&record);
  if (FAILED(hr)) return hr;
  if (!(record.flags & TRF_DATA)) return S_OK;
  ComPtr<IUsbPacket2> packet;
  // The packet is looked up in the database by an index derived from the record, not asked from
  // the transaction as the enumerator does.
  hr = database->GetPacket(GetTransactionPacketIndex(record, TRF_DATA), &packet);
  if (FAILED(hr)) return hr;
  if (!packet) return E_FAIL;
  const BYTE* data = nullptr;
  WORD length = 0;
  hr = packet->GetData(&data, &length);
  if (FAILED(hr)) return hr;
  for (WORD offset = 0; offset < length; ++offset) {
    ComPtr<IUsbDataByte> b;
    if (!CreateUsbDataByte(data[offset], index, offset, &b)) return E_OUTOFMEMORY;
    hr = target->Add(b.Get());
    if (FAILED(hr)) {
      PELMOR_REPORT_INTERNAL_ERROR();
      return hr;
    }
  }
  return S_OK;
}

bool GetUsbDbService(IUsbDbService** out) {
  // One object in static storage, built on the first call, serves all callers. It must not be
  // deleted when its count drops, hence the non-deleting wrapper; each caller gets a reference of
  // its own.
  static RCObject2WithoutDeleting<UsbDbService> service;
  if (!out) return false;
  service.AddRef();
  *out = &service;
  return true;
}

}  // namespace UsbDB
