/*
 * Turns a raw atom stream into packets and transaction records held in memory, and serves them
 * through the database's own interfaces. The constructor does all the parsing: packet atoms become
 * packet objects, a TransactionBuilder groups them into records, and three reference-counted
 * adapters are then created over the result. The adapters hold no data; their counts and reads go
 * back to CapturedTransactions through a plain pointer, so none may be used after that object is
 * gone. Interface calls that this path does not need answer E_NOTIMPL or FALSE.
 */
#include "tests/support/capturegen/CapturedTransactions.h"

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/packets/UsbAtomCache.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "application/winapp/usbdb/transactions/TransactionWalker.h"

namespace capturegen {
namespace {

using namespace UsbDB;

// CRC5 of `count` field bits, least significant first, as USB sends it (inverted remainder).
std::uint8_t Crc5Bits(std::uint32_t bits, int count) {
  // This register shifts left, with the polynomial as 0x05, where UsbCrc5Bits uses the mirrored
  // form. After the final reversal both give the same field.
  std::uint8_t crc = 0x1F;
  for (int i = 0; i < count; ++i) {
    const bool in = ((bits >> i) & 1) != 0;
    // The top bit must be read before the shift drops it; the polynomial is applied when it
    // differs from the incoming bit.
    const bool top = (crc & 0x10) != 0;
    crc = static_cast<std::uint8_t>((crc << 1) & 0x1F);
    if (in != top) crc ^= 0x05;
  }
  crc = static_cast<std::uint8_t>(~crc & 0x1F);
  // The field is sent most significant bit first.
  std::uint8_t reversed = 0;
  // Bit i moves to bit 4 - i. For eleven zero bits the inverted remainder is 0x08 and the result
  // 0x02.
  for (int i = 0; i < 5; ++i)
    if (crc & (1 << i)) reversed |= static_cast<std::uint8_t>(1 << (4 - i));
  return reversed;
}

// The packet list side: packets by index.
class TestPacketList : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbPacketList {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<TestPacketList, IUsbPacketList, IUnknown>::Find(this, iid); }
  // Must be called before the list is used, since the calls below follow owner_ without a null
  // check. The pointer is borrowed and adds no reference.
  void Init(CapturedTransactions* owner) { owner_ = owner; }

  HRESULT Open(IStorage*, IUsbAtomList*, IUsbDBSnapshot*) override { return E_NOTIMPL; }
  HRESULT Flush() override { return E_NOTIMPL; }
  HRESULT CreateSnapshot(IUsbDBSnapshot**) override { return E_NOTIMPL; }
  HRESULT RestoreSnapshot(IUsbDBSnapshot*) override { return E_NOTIMPL; }
  HRESULT Close() override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }
  HRESULT SetEventSink(IUsbEventSink*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetCount(ULONG* count) override {
    if (!count) return E_POINTER;
    *count = owner_->PacketCount();
    return S_OK;
  }
  HRESULT AddPacket(IUsbEvent*, IUsbPacket2*, IUsbEvent*) override { return E_NOTIMPL; }
  // The null and range checks are made in the owner, so this list and TestDatabase answer alike.
  HRESULT GetPacket(ULONG index, IUsbPacket2** out) override { return owner_->GetPacket(index, out); }
  HRESULT GetPackets(ULONG, ULONG*, IUsbPacket2**) override { return E_NOTIMPL; }
  HRESULT SwitchStorage(IStorage*, IBackupStorages**) override { return E_NOTIMPL; }
  HRESULT RestoreStorage(IBackupStorages*) override { return E_NOTIMPL; }

 private:
  CapturedTransactions* owner_ = nullptr;
};

// The transaction side, by index. Reads through this list reach
// CapturedTransactions::GetTransaction, so they are counted and can be made to fail there.
class TestTransactionList : public RCObjectRootEx<RCObjectMultiThreadModel>, public ITransactionList {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<TestTransactionList, ITransactionList, IUnknown>::Find(this, iid);
  }
  void Init(CapturedTransactions* owner) { owner_ = owner; }

  HRESULT Open(IStorage*, IUsbDBSnapshot*, IUsbPacketList*) override { return E_NOTIMPL; }
  HRESULT Flush() override { return E_NOTIMPL; }
  HRESULT CreateSnapshot(IUsbDBSnapshot**) override { return E_NOTIMPL; }
  HRESULT RestoreSnapshot(IUsbDBSnapshot*) override { return E_NOTIMPL; }
  HRESULT Close() override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }
  HRESULT SetEventSink(IUsbEventSink*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetCount(ULONG* count) override {
    if (!count) return E_POINTER;
    *count = owner_->TransactionCount();
    return S_OK;
  }
  HRESULT AddPacket(ULONG, IUsbPacket2*) override { return E_NOTIMPL; }
  HRESULT FlushPending() override { return E_NOTIMPL; }
  HRESULT GetTransaction(ULONG index, IUsbTransaction** out) override { return owner_->GetTransaction(index, out); }
  HRESULT SwitchStorage(IStorage*, IBackupStorages**) override { return E_NOTIMPL; }
  HRESULT RestoreStorage(IBackupStorages*) override { return E_NOTIMPL; }

 private:
  CapturedTransactions* owner_ = nullptr;
};

// Stands in for the whole database where code needs counts, packets, transactions, walkers or the
// device class scanner.
class TestDatabase : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDataBase {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<TestDatabase, IUsbDataBase, IUnknown>::Find(this, iid); }
  void Init(CapturedTransactions* owner) { owner_ = owner; }

  HRESULT Open(IStream*, IStorage*, const GUID*) override { return E_NOTIMPL; }
  HRESULT Flush() override { return E_NOTIMPL; }
  HRESULT Close() override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }
  // This returns a BOOL, so the refusal has to be FALSE; E_NOTIMPL is non-zero and would read as
  // true.
  BOOL HasReceivedData() override { return FALSE; }
  HRESULT GetIndexProgress(ULONGLONG*, ULONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetByteLimit(ULONG, ULONG, INotifyLimitation*) override { return E_NOTIMPL; }
  BOOL SetIdleCheck(BOOL) override { return FALSE; }
  BOOL SetItemCountNotice(BOOL) override { return FALSE; }
  HRESULT SetStreamQueue(IPacketStreamQueue*) override { return E_NOTIMPL; }
  HRESULT AdviseSink(ULONG, IUsbEventSink*) override { return E_NOTIMPL; }
  HRESULT UnadviseSink(IUsbEventSink*) override { return E_NOTIMPL; }
  HRESULT ProcessInput(ULONG, BOOL*) override { return E_NOTIMPL; }
  HRESULT SuspendJob(BOOL) override { return E_NOTIMPL; }
  HRESULT SetKey(const GUID*) override { return E_NOTIMPL; }
  HRESULT CreateSnapshot(IUsbDBSnapshot**) override { return E_NOTIMPL; }
  HRESULT RestoreSnapshot(IUsbDBSnapshot*) override { return E_NOTIMPL; }
  HRESULT GetAtomCount(ULONG*) override { return E_NOTIMPL; }
  HRESULT GetAtom(ULONG, IUsbAtom**) override { return E_NOTIMPL; }
  HRESULT GetAtoms(ULONG, ULONG*, IUsbAtom**) override { return E_NOTIMPL; }
  HRESULT GetAtomRangeStream(ULONG, ULONG, IStream**) override { return E_NOTIMPL; }
  HRESULT GetPacketCount(ULONG* count) override {
    if (!count) return E_POINTER;
    *count = owner_->PacketCount();
    return S_OK;
  }
  HRESULT GetPacket(ULONG index, IUsbPacket2** out) override { return owner_->GetPacket(index, out); }
  HRESULT GetPackets(ULONG, ULONG*, IUsbPacket2**) override { return E_NOTIMPL; }
  HRESULT GetTransactionCount(ULONG* count) override {
    if (!count) return E_POINTER;
    *count = owner_->TransactionCount();
    return S_OK;
  }
  HRESULT GetTransaction(ULONG index, IUsbTransaction** out) override { return owner_->GetTransaction(index, out); }
  HRESULT CreateTransactionWalker(ULONG index, BYTE address, ITransactionWalker** out) override {
    if (!out) return E_POINTER;
    // Lets a test simulate a walker that cannot be created; out is left unwritten in that case.
    if (owner_->WalkersFail()) return E_OUTOFMEMORY;
    // The walker works on the owner's transaction list, so the transactions it fetches there go
    // through the same read counter and failure indexes as direct reads.
    return CreateTransactionListWalker(owner_->Transactions(), index, address, out) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetSofCount(ULONG*) override { return E_NOTIMPL; }
  HRESULT GetSofRecord(ULONG, SofFrameRecord*) override { return E_NOTIMPL; }
  HRESULT GetEventCount(ULONG*) override { return E_NOTIMPL; }
  HRESULT GetEvent(ULONG, IUsbEvent**) override { return E_NOTIMPL; }
  HRESULT GetItemCount(ULONG*) override { return E_NOTIMPL; }
  HRESULT GetItem(ULONG, IUsbItem**) override { return E_NOTIMPL; }
  HRESULT GetEventTime(ULONG, ULONGLONG*) override { return E_NOTIMPL; }
  HRESULT DetachDataStream(IStream**) override { return E_NOTIMPL; }
  HRESULT AttachDataStream(IStream*) override { return E_NOTIMPL; }
  HRESULT GetStorage(IStorage**) override { return E_NOTIMPL; }
  HRESULT SwitchStorage(IStorage*) override { return E_NOTIMPL; }
  HRESULT GetDeviceClassScanner(IUsbDeviceClassScanner2** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Without a scanner set on the owner the call fails, with out already cleared.
    if (!owner_->Scanner()) return E_FAIL;
    // The caller receives a reference of its own and must release it; the owner's pointer stays as
    // it was.
    owner_->Scanner()->AddRef();
    *out = owner_->Scanner();
    return S_OK;
  }
  HRESULT PostJob(BOOL) override { return E_NOTIMPL; }

 private:
  CapturedTransactions* owner_ = nullptr;
};

// Collects the builder's records.
class RecordCollector : public ITransactionRecordWriter {
 public:
  // Keeps a reference to the caller's vector, so records land directly in it and the vector must
  // outlive the collector.
  explicit RecordCollector(std::vector<TransactionRecord>& records) : records_(records) {}
  HRESULT WriteRecord(const TransactionRecord& record, bool append) override {
    // Without append the newest record is overwritten, which lets the builder extend a transaction
    // it has already written. Replacing in an empty list is refused with E_FAIL.
    if (append)
      records_.push_back(record);
    else if (!records_.empty())
      records_.back() = record;
    else
      return E_FAIL;
    return S_OK;
  }

 private:
  std::vector<TransactionRecord>& records_;
};

}  // namespace

// Unlike SplitWire this takes no S and E arguments and leaves both bits zero. A complete split for
// hub 5, port 2 and type 2 gives 0x40285 before the CRC is added at bit 19.
void SplitPacket(CaptureWriter& out, std::uint8_t hub, bool complete, std::uint8_t port, std::uint8_t endpointType) {
  // hub (7), SC (1), port (7), S (1), E (1), ET (2): 19 bits, then CRC5.
  const std::uint32_t bits = (hub & 0x7Fu) | (complete ? 0x80u : 0u) | ((port & 0x7Fu) << 8) |
                             (std::uint32_t{endpointType & 3u} << 17);
  const std::uint32_t field = bits | (std::uint32_t{Crc5Bits(bits, 19)} << 19);
  const std::uint8_t wire[4] = {kPidSplit, static_cast<std::uint8_t>(field), static_cast<std::uint8_t>(field >> 8),
                                static_cast<std::uint8_t>(field >> 16)};
  out.TimedPacket(wire);
}

CapturedTransactions::CapturedTransactions(std::span<const std::uint8_t> rawStream) {
  ComPtr<IUsbAtomDataBlock> block;
  // The whole stream goes into a new block in one piece, so an offset in rawStream is also the
  // offset in the block, which the atom Init call below relies on. A failure here ends
  // construction before any adapter exists.
  if (!CreateUsbAtomDataBlock(&block) || FAILED(block->Append(rawStream.data(), static_cast<ULONG>(rawStream.size()))))
    return;
  std::size_t at = 0;
  ULONG atomIndex = 0;
  while (at < rawStream.size()) {
    std::uint32_t length = 0, header = 0;
    // A header that cannot be parsed ends the loop, and the packets found so far are kept.
    if (!ParseAtomHeader(rawStream.data() + at, rawStream.size() - at, &length, &header)) break;
    // Event and empty atoms produce no packet, but they still advance atomIndex below.
    if (AtomKindOf(rawStream[at], length - header) == kAtomPacket) {
      ComPtr<IUsbAtom> atom;
      ULONG atomLength = 0;
      ComPtr<IUsbPacket2> packet;
      if (!CreateUsbAtom(&atom) || FAILED(atom->Init(block.Get(), static_cast<ULONG>(at), &atomLength)) ||
          !CreateUsbPacket(&packet) ||
          FAILED(packet->InitFromAtom(static_cast<ULONG>(packets_.size()), atomIndex, atom.Get())))
        break;
      packets_.push_back(packet);
    }
    // The length includes the header, so this lands on the next atom's first byte.
    at += length;
    ++atomIndex;
  }

  TransactionBuilder builder{};
  builder.Reset();
  RecordCollector collector(records_);
  for (std::size_t i = 0; i < packets_.size(); ++i) {
    BYTE pid = 0;
    packets_[i]->GetPid(&pid);
    // A SOF is not handed to the builder; it closes whatever transaction is pending, so no
    // transaction spans a SOF.
    if (pid == kPidSof)
      builder.FlushPending(collector);
    else
      builder.AddPacket(static_cast<ULONG>(i), packets_[i].Get(), collector);
  }
  // The last transaction may have no SOF after it, so what is still pending is written here.
  builder.FlushPending(collector);

  TestPacketList* packetList = nullptr;
  if (RCObject2<TestPacketList>::Create(&packetList)) {
    // The adapters store this object's address, so it must stay in place while they are in use.
    packetList->Init(this);
    // Stored without an AddRef; the destructor makes the one matching Release.
    packetList_ = packetList;
  }
  TestTransactionList* transactionList = nullptr;
  if (RCObject2<TestTransactionList>::Create(&transactionList)) {
    transactionList->Init(this);
    transactionList_ = transactionList;
  }
  TestDatabase* database = nullptr;
  if (RCObject2<TestDatabase>::Create(&database)) {
    database->Init(this);
    database_ = database;
  }
}

CapturedTransactions::~CapturedTransactions() {
  // Each pointer is tested because creation may have failed. An adapter that a caller still holds
  // a reference to outlives this object and is left with a dangling owner pointer, so callers must
  // release theirs first.
  if (database_) database_->Release();
  if (transactionList_) transactionList_->Release();
  if (packetList_) packetList_->Release();
}

// These three return borrowed pointers without an AddRef, and null if that adapter could not be
// created.
ITransactionList* CapturedTransactions::Transactions() const { return transactionList_; }
IUsbPacketList* CapturedTransactions::Packets() const { return packetList_; }
IUsbDataBase* CapturedTransactions::Database() const { return database_; }

HRESULT CapturedTransactions::GetTransaction(std::uint32_t index, IUsbTransaction** out) {
  if (!out) return E_POINTER;
  // Counted before the range and failure checks, so refused reads count too; only a null out is
  // not counted.
  ++reads_;
  if (index >= records_.size()) return E_INVALIDARG;
  // Indexes in failing_ give E_FAIL, which lets a test place a read error at a chosen transaction.
  // An index past the end is reported as E_INVALIDARG first.
  if (failing_.count(index)) return E_FAIL;
  ComPtr<IUsbTransaction> t;
  if (!CreateUsbTransaction(&t)) return E_OUTOFMEMORY;
  // Each call makes a new transaction object, which needs the packet list as its source because
  // the record alone does not hold the packets.
  t->SetSource(packetList_);
  // The address of the stored record is passed on. The code here fills records_ only during
  // construction, so later reads do not move it.
  t->SetRecord(&records_[index]);
  *out = t.Detach();
  return S_OK;
}

// Unlike GetTransaction, this hands out the stored packet object itself, and its reads are neither
// counted nor made to fail.
HRESULT CapturedTransactions::GetPacket(std::uint32_t index, IUsbPacket2** out) {
  if (!out) return E_POINTER;
  if (index >= packets_.size()) return E_INVALIDARG;
  return packets_[index].CopyTo(out);
}

}  // namespace capturegen
