/*
 * Serves the bytes of a block that may span several transactions. IncrementalUsbDataBytes reads
 * forward: Next, Skip and NextBytes go through Read, which draws on current_, the payload under
 * the walker, and calls Advance when that runs dry. total_ caps what is delivered, and ended_
 * marks that no further transaction is read. GetSyncedWalker uses up the rest and tells where the
 * next part begins. NextBytes packs what it read into a UsbDataBytesWithTransactionList, which
 * gives access by index by cutting its records of transaction, offset and length.
 */
#include "plugins/stilldec/TransactionBytes.h"

#include <algorithm>

namespace stilldec {

using UsbDB::IDevwalkDataByte;
using UsbDB::IUsbDataByte;
using UsbDB::IUsbDataBytes;

namespace {
// Cannot clash with a USB endpoint address, in which bits 4 to 6 are reserved as zero.
constexpr BYTE kNoTransaction = 0xFF;
constexpr ULONG kBatch = 64;
}  // namespace

bool DefaultSyncWalker::GetSyncedWalker(UsbDB::ITransactionWalker** out, BYTE* endpoint) {
  if (!out || !walker_ || FAILED(walker_->Clone(out)) || !*out) return false;
  if (endpoint) *endpoint = endpoint_;
  return true;
}

// ---------------------------------------------------------------------------------------------

bool IncrementalUsbDataBytes::Setup(const Param& p) {
  service_ = p.service;
  if (!service_ || !p.walker) return false;
  if (!list_.Take(p.walker)) return false;
  // A copy clones the walker and the current payload, so both readers go on from the same byte
  // independently. A reader that has ended has no payload and can still be copied, whereas a new
  // reader needs its first one.
  if (const IncrementalUsbDataBytes* o = p.copyOf) {
    if (o->walker_ && (FAILED(o->walker_->Clone(&walker_)) || !walker_)) return false;
    if (o->current_ && (FAILED(o->current_->Clone(&current_)) || !current_)) return false;
    offset_ = o->offset_;
    delivered_ = o->delivered_;
    total_ = o->total_;
    endpoint_ = o->endpoint_;
    masks_ = o->masks_;
    ended_ = o->ended_;
    synced_ = o->synced_;
    walkerEndpoint_ = o->walkerEndpoint_;
    return true;
  }
  // The walker is kept, not cloned, and Advance steps it, so the caller must pass one whose
  // position it no longer relies on.
  walker_ = p.walker;
  endpoint_ = p.endpoint;
  masks_ = p.masks;
  total_ = p.total;
  walkerEndpoint_ = p.endpoint;
  current_ = pelmor::analyser::PayloadBytes(service_.Get(), list_.Get(), walker_->GetIndex());
  return current_ != nullptr;
}

// S_OK means that current_ holds the next payload, S_FALSE that the part has ended, and a failure
// that the payload could not be had. The low byte of a successful FindNext result is the endpoint
// of the transaction it reached.
HRESULT IncrementalUsbDataBytes::Advance() {
  current_.Reset();
  offset_ = 0;
  const HRESULT step = walker_->FindNext(masks_.Get(), true, true);
  if (FAILED(step)) {
    ended_ = true;
    walkerEndpoint_ = kNoTransaction;
    return S_FALSE;
  }
  walkerEndpoint_ = static_cast<BYTE>(step);
  if (walkerEndpoint_ != endpoint_) {
    ended_ = true;  // the other endpoint's transaction begins what follows
    return S_FALSE;
  }
  current_ = pelmor::analyser::PayloadBytes(service_.Get(), list_.Get(), walker_->GetIndex());
  if (!current_) {
    ended_ = true;
    return E_FAIL;
  }
  return S_OK;
}

// A null out skips: elements are fetched in batches and released at once. With total_ 12 and two
// payloads of 8 bytes, Read(20) wants 12 and gets 8, advances, then wants 4 and stops, leaving 4
// bytes in current_.
HRESULT IncrementalUsbDataBytes::Read(ULONG n, IUsbDataByte** out, ULONG* got) {
  *got = 0;
  IUsbDataByte* scratch[kBatch];
  while (*got < n && delivered_ < total_ && !ended_) {
    if (!current_) {
      const HRESULT hr = Advance();
      if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
      continue;
    }
    ULONG want = std::min<ULONG>(n - *got, total_ - delivered_);
    if (!out) want = std::min(want, kBatch);
    IUsbDataByte** into = out ? out + *got : scratch;
    ULONG fetched = 0;
    const HRESULT hr = current_->Next(want, into, &fetched);
    if (FAILED(hr)) return hr;
    fetched = std::min(fetched, want);
    if (!out)
      for (ULONG i = 0; i < fetched; ++i)
        if (scratch[i]) scratch[i]->Release();
    *got += fetched;
    delivered_ += fetched;
    offset_ += fetched;
    if (fetched < want) {
      const HRESULT adv = Advance();
      if (FAILED(adv)) return adv;
    }
  }
  return S_OK;
}

HRESULT IncrementalUsbDataBytes::Next(ULONG count, IUsbDataByte** out, ULONG* fetched) {
  if (count > 0 && !out) return E_POINTER;
  ULONG got = 0;
  const HRESULT hr = Read(count, out, &got);
  if (fetched) *fetched = got;
  if (FAILED(hr)) return hr;
  return got > 0 ? S_OK : S_FALSE;
}

HRESULT IncrementalUsbDataBytes::Skip(ULONG n) {
  ULONG got = 0;
  const HRESULT hr = Read(n, nullptr, &got);
  if (FAILED(hr)) return hr;
  return got > 0 ? S_OK : S_FALSE;
}

HRESULT IncrementalUsbDataBytes::Clone(IDevwalkDataByte** out) {
  if (!out) return E_POINTER;
  IncrementalUsbDataBytes* c = nullptr;
  if (!RCObject2<IncrementalUsbDataBytes, Param>::Create(
          &c, Param{service_.Get(), walker_.Get(), endpoint_, masks_, total_, this}))
    return E_FAIL;
  *out = static_cast<IDevwalkDataByte*>(c);
  return S_OK;
}

HRESULT IncrementalUsbDataBytes::NextBytes(ULONG count, IUsbDataBytes** out) {
  if (!out) return E_POINTER;
  if ((delivered_ >= total_ || ended_) && count > 0) return S_FALSE;
  std::vector<UsbDB::DataChunkInfo> pieces;
  ULONG taken = 0;
  IUsbDataByte* batch[kBatch];
  while (taken < count) {
    ULONG got = 0;
    const HRESULT hr = Read(std::min<ULONG>(count - taken, kBatch), batch, &got);
    // The elements are released before hr is tested, because a failed Read can still have stored
    // some.
    for (ULONG i = 0; i < got; ++i) {
      const ULONG tx = batch[i]->GetTransactionIndex(), at = batch[i]->GetOffset();
      batch[i]->Release();
      UsbDB::DataChunkInfo* last = pieces.empty() ? nullptr : &pieces.back();
      // Neighbouring bytes of one transaction share a record: offsets 10, 11 and 12 of transaction
      // 5 become {5, 10, 3}. The limit keeps a length at 0xFFFE or below.
      if (last && last->transaction == tx && ULONG{last->offset} + last->length == at && last->length < 0xFFFE)
        ++last->length;
      else
        pieces.push_back(UsbDB::DataChunkInfo{tx, static_cast<std::uint16_t>(std::min<ULONG>(at, 0xFFFF)), 1});
    }
    taken += got;
    if (FAILED(hr)) return hr;
    if (got == 0) break;
  }
  if (taken == 0 && count > 0) return S_FALSE;
  UsbDataBytesWithTransactionList* made = nullptr;
  if (!RCObject2<UsbDataBytesWithTransactionList, UsbDataBytesWithTransactionList::Param>::Create(
          &made, UsbDataBytesWithTransactionList::Param{service_.Get(), walker_.Get(), nullptr, &pieces}))
    return E_OUTOFMEMORY;
  *out = made;
  // S_FALSE here comes with a shorter list, but on the earlier returns without any list, so the
  // code alone does not tell a caller whether out was set.
  return taken == count ? S_OK : S_FALSE;
}

bool IncrementalUsbDataBytes::GetSyncedWalker(UsbDB::ITransactionWalker** out, BYTE* endpoint) {
  if (!out) return false;
  // The first successful call spends the reader, and Next yields nothing afterwards. synced_ keeps
  // a later call from stepping again, which could pass over a following transaction without data.
  // With total_ 12 and a payload of 20 bytes, 8 are left and the walker stays where it is.
  if (!synced_) {
    if (delivered_ < total_ && FAILED(Skip(total_ - delivered_))) return false;
    // Bytes left in the transaction after the part: what follows begins with that transaction.
    // Otherwise the walker steps on (when the part did not already end at another transaction).
    if (!ended_ && !(current_ && current_->GetCount(false) > 0) && FAILED(Advance())) return false;
    synced_ = true;
  }
  if (walkerEndpoint_ == kNoTransaction) return false;
  if (FAILED(walker_->Clone(out)) || !*out) return false;
  if (endpoint) *endpoint = walkerEndpoint_;
  return true;
}

// ---------------------------------------------------------------------------------------------

bool UsbDataBytesWithTransactionList::Setup(const Param& p) {
  service_ = p.service;
  if (!service_ || !p.pieces) return false;
  // A walker is needed only when there is no list to share; GetRange passes the list and a null
  // walker.
  if (p.list ? !list_.Share(p.list) : !list_.Take(p.walker)) return false;
  pieces_ = *p.pieces;
  for (const auto& piece : pieces_) count_ += piece.length;
  return true;
}

// Appends the records that cover count bytes from first, cut at the end; first equal to count_
// adds none. While bytes are still wanted, first never lies below at, so skip cannot wrap. With
// records of 8 and 4 bytes, first 6 and count 4 take 2 bytes at skip 6 of the first record, then 2
// at skip 0 of the second.
bool UsbDataBytesWithTransactionList::Pieces(ULONG first, ULONG count, std::vector<UsbDB::DataChunkInfo>* out) const {
  if (first > count_) return false;
  count = std::min(count, count_ - first);
  ULONG at = 0;
  for (const auto& piece : pieces_) {
    if (count == 0) break;
    const ULONG end = at + piece.length;
    if (first < end) {
      const ULONG skip = first - at;
      const ULONG take = std::min<ULONG>(piece.length - skip, count);
      out->push_back(UsbDB::DataChunkInfo{piece.transaction, static_cast<std::uint16_t>(piece.offset + skip),
                                          static_cast<std::uint16_t>(take)});
      first += take;
      count -= take;
    }
    at = end;
  }
  return true;
}

HRESULT UsbDataBytesWithTransactionList::GetAt(ULONG index, IUsbDataByte** out) {
  if (!out) return E_POINTER;
  if (index >= count_) return E_INVALIDARG;
  std::vector<UsbDB::DataChunkInfo> one;
  Pieces(index, 1, &one);
  ComPtr<IDevwalkDataByte> bytes;
  if (!service_->CreateTransactionDataBytes(list_.Get(), one.data(), one.data() + one.size(), &bytes) || !bytes)
    return E_OUTOFMEMORY;
  ULONG fetched = 0;
  const HRESULT hr = bytes->Next(1, out, &fetched);
  if (FAILED(hr)) return hr;
  return fetched == 1 ? S_OK : E_FAIL;
}

HRESULT UsbDataBytesWithTransactionList::GetRange(ULONG first, ULONG count, IUsbDataBytes** out) {
  if (!out) return E_POINTER;
  std::vector<UsbDB::DataChunkInfo> part;
  if (!Pieces(first, count, &part)) return E_INVALIDARG;
  UsbDataBytesWithTransactionList* made = nullptr;
  if (!RCObject2<UsbDataBytesWithTransactionList, Param>::Create(&made, Param{service_.Get(), nullptr, list_.Get(), &part}))
    return E_OUTOFMEMORY;
  *out = made;
  return S_OK;
}

HRESULT UsbDataBytesWithTransactionList::GetFrom(ULONG first, IUsbDataBytes** out) {
  // count_ is at least as much as can follow first, and Pieces cuts it to what is left.
  return GetRange(first, count_, out);
}

HRESULT UsbDataBytesWithTransactionList::Enumerate(IDevwalkDataByte** out) {
  if (!out) return E_POINTER;
  return service_->CreateTransactionDataBytes(list_.Get(), pieces_.data(), pieces_.data() + pieces_.size(), out)
             ? S_OK
             : E_OUTOFMEMORY;
}

HRESULT UsbDataBytesWithTransactionList::WriteTo(ISequentialStream* stream, ULONG first, ULONG count) {
  if (!stream) return E_POINTER;
  // Nothing is clamped here, unlike in GetRange. Comparing with the difference avoids a wrap in
  // first + count: of 12 bytes, first 10 and count 3 fail because 3 exceeds 2.
  if (first > count_ || count > count_ - first) return E_INVALIDARG;
  std::vector<UsbDB::DataChunkInfo> part;
  Pieces(first, count, &part);
  ComPtr<IDevwalkDataByte> bytes;
  if (!service_->CreateTransactionDataBytes(list_.Get(), part.data(), part.data() + part.size(), &bytes) || !bytes)
    return E_OUTOFMEMORY;
  std::uint8_t values[kBatch];
  ULONG written = 0;
  while (written < count) {
    // Each round moves at most kBatch bytes, so 150 bytes take at least three. A failure midway
    // leaves the earlier rounds in the stream.
    const std::uint32_t n = pelmor::analyser::ReadValues(bytes.Get(), std::min<ULONG>(kBatch, count - written), values);
    if (n == 0) return STG_E_WRITEFAULT;
    ULONG done = 0;
    if (FAILED(stream->Write(values, n, &done)) || done != n) return STG_E_WRITEFAULT;
    written += n;
  }
  return S_OK;
}

}  // namespace stilldec
