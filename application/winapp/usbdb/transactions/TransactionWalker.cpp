/*
 * Steps through a transaction list and stops at transactions of one device that match a set of
 * endpoints. FindPrevious and FindNext move the index and ask Test about each transaction on the
 * way; a match is returned as its endpoint address, a failure as an error code. GetDataBytes then
 * reads the payload of the transaction at the index. The index is the walker's only changing state
 * and the walker takes no lock for it, so a caller that needs its old place should search with a
 * clone.
 */
#include "application/winapp/usbdb/transactions/TransactionWalker.h"

#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "application/winapp/usbdb/transactions/TransactionList.h"
#include "platform/com/comptr.h"

namespace UsbDB {
namespace {

// PID bytes as they appear on the bus: the low four bits are the code and the high four its
// complement, as in 0x2D with 1101 and 0010.
constexpr BYTE kPidSetup = 0x2D;
constexpr BYTE kPidOut = 0xE1;
constexpr BYTE kPidIn = 0x69;
constexpr BYTE kPidPing = 0xB4;
constexpr BYTE kPidAck = 0xD2;
constexpr BYTE kPidNyet = 0x96;

// The walker, from the class's block pool. It answers only ITransactionWalker and IUnknown.
class TransactionListWalker : public RCObjectRootEx<RCObjectMultiThreadModel>, public ITransactionWalker {
 public:
  static constexpr bool kUseBlockPool = true;
  void* FindInterface(REFIID iid) {
    return InterfaceMap<TransactionListWalker, ITransactionWalker, IUnknown>::Find(this, iid);
  }

  // The index is not checked against the list; one out of range shows up when a transaction is
  // fetched.
  void Init(ITransactionList* list, ULONG index, BYTE address) {
    list_ = list;
    index_ = index;
    address_ = address;
  }

  HRESULT GetTransactionList(ITransactionList** out) override {
    if (!out) return E_POINTER;
    return list_.CopyTo(out);
  }

  ULONG GetIndex() override { return index_; }

  HRESULT GetDataBytes(IDevwalkDataByte** out) override {
    if (!out) return E_POINTER;
    ComPtr<IUsbTransaction> transaction;
    HRESULT hr = list_->GetTransaction(index_, &transaction);
    if (FAILED(hr)) return hr;
    TransactionRecord record{};
    hr = transaction->GetRecord(&record);
    if (FAILED(hr)) return hr;
    // A transaction without a data part is no error and gives an enumerator with nothing in it.
    if (!(record.flags & TRF_DATA)) return CreateEmptyDataByteEnumerator(out) ? S_OK : E_OUTOFMEMORY;
    ComPtr<IUsbPacket2> packet;
    hr = transaction->GetPacket(TRF_DATA, &packet);
    if (FAILED(hr)) return hr;
    if (!packet) return E_FAIL;
    const BYTE* data = nullptr;
    WORD length = 0;
    hr = packet->GetData(&data, &length);
    if (FAILED(hr)) return hr;
    std::vector<ComPtr<IUsbDataByte>> bytes;
    try {
      bytes.resize(length);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // Each byte object records the transaction index and its offset in the payload, so that it can
    // be traced back to its place in the capture.
    for (WORD i = 0; i < length; ++i)
      if (!CreateUsbDataByte(data[i], index_, i, &bytes[i])) return E_OUTOFMEMORY;
    return CreateDataByteEnumerator(std::span<const ComPtr<IUsbDataByte>>(bytes), out) ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT Clone(ITransactionWalker** out) override {
    if (!out) return E_POINTER;
    return CreateTransactionListWalker(list_.Get(), index_, address_, out) ? S_OK : E_OUTOFMEMORY;
  }

  // Moves before it tests, so the current transaction is not considered. The index stays where the
  // search ended: on the match, on the transaction that failed, or at 0 when nothing matched.
  HRESULT FindPrevious(const WORD* masks, bool dataOnly, bool acknowledgedOnly) override {
    if (!masks) return E_POINTER;
    for (;;) {
      if (index_ == 0) return E_FAIL;
      --index_;
      bool wanted = false;
      const HRESULT hr = Test(masks, dataOnly, acknowledgedOnly, &wanted);
      // The flag has to decide, not hr: S_OK is returned for an unwanted transaction and also for
      // a match on OUT endpoint 0, whose address is 0.
      if (FAILED(hr) || wanted) return hr;
    }
  }

  HRESULT FindNext(const WORD* masks, bool dataOnly, bool acknowledgedOnly) override {
    if (!masks) return E_POINTER;
    ULONG count = 0;
    // Read once, so transactions added during the search are not visited.
    if (FAILED(list_->GetCount(&count))) return E_FAIL;
    for (;;) {
      // The first test keeps index_ + 1 from wrapping to 0 when the index is the largest ULONG. An
      // unsuccessful search ends on the last transaction.
      if (index_ >= count || index_ + 1 >= count) return E_FAIL;
      ++index_;
      bool wanted = false;
      const HRESULT hr = Test(masks, dataOnly, acknowledgedOnly, &wanted);
      if (FAILED(hr) || wanted) return hr;
    }
  }

 private:
  // The endpoint address with *wanted set when the transaction at the index is wanted; E_FAIL
  // when it cannot be read or its token is unknown.
  HRESULT Test(const WORD* masks, bool dataOnly, bool acknowledgedOnly, bool* found) {
    *found = false;
    ComPtr<IUsbTransaction> transaction;
    if (FAILED(list_->GetTransaction(index_, &transaction)) || !transaction) return E_FAIL;
    TransactionRecord r{};
    if (FAILED(transaction->GetRecord(&r))) return E_FAIL;
    if (!(r.flags & TRF_TOKEN) || r.address != address_) return S_OK;
    // Endpoint 3 gives 0x0008. An endpoint number above 15 gives 0, which matches neither mask.
    const WORD bit = r.endpoint < 16 ? static_cast<WORD>(1u << r.endpoint) : 0;
    bool wanted = false;
    bool in = false;
    switch (r.tokenPid) {
      // masks[1] selects endpoints for SETUP and OUT, masks[0] for IN.
      case kPidSetup:
      case kPidOut:
        wanted = (masks[1] & bit) != 0;
        break;
      case kPidIn:
        wanted = (masks[0] & bit) != 0;
        in = true;
        break;
      // PING is a known token that carries no data; it is passed over without ending the search.
      case kPidPing:
        break;
      default:
        PELMOR_REPORT_INTERNAL_ERROR();
        return E_FAIL;
    }
    // NYET counts as acknowledged because the device did accept the data and only asks the host to
    // wait before sending more.
    if (wanted && acknowledgedOnly)
      wanted = (r.flags & TRF_HANDSHAKE) && (r.handshakePid == kPidAck || r.handshakePid == kPidNyet);
    if (!wanted || (dataOnly && !(r.flags & TRF_DATA))) return S_OK;
    *found = true;
    // The direction goes into bit 7: IN on endpoint 2 returns 0x82, OUT on endpoint 2 returns
    // 0x02.
    return static_cast<HRESULT>(r.endpoint | (in ? 0x80 : 0));
  }

  ComPtr<ITransactionList> list_;
  ULONG index_ = 0;
  BYTE address_ = 0;
};

}  // namespace

// On failure *out is left untouched. On success the caller owns the new walker's reference.
bool CreateTransactionListWalker(ITransactionList* transactions, ULONG index, BYTE address, ITransactionWalker** out) {
  if (!out || !transactions) return false;
  TransactionListWalker* w = nullptr;
  if (!RCObject2<TransactionListWalker>::Create(&w)) return false;
  w->Init(transactions, index, address);
  *out = w;
  return true;
}

}  // namespace UsbDB
