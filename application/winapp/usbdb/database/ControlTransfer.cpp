/*
 * Decodes the bytes of one recorded transaction by handing them to the device found for its
 * address. BuildSetupContentsTree reads the record and branches on the token: a SETUP has its
 * setup bytes and data stage joined into one chunk sequence, while other tokens carrying data are
 * decoded through a transaction walker alone. Both branches look up the device through the
 * database's class scanner and answer with a kDecode code. The only shared state is the busy hook
 * around that search.
 */
#include "application/winapp/usbdb/database/ControlTransfer.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/database/UsbDbService.h"
#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "application/winapp/usbdb/transactions/TransactionWalker.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"

namespace UsbDB {
namespace {

// PID bytes in their on-the-wire form, the upper nibble being the complement of the lower: SETUP
// is 0xD with check 0x2, giving 0x2D.
constexpr BYTE kPidSetup = 0x2D;
constexpr BYTE kPidIn = 0x69;
constexpr BYTE kPidOut = 0xE1;
constexpr BYTE kPidSplit = 0x78;
constexpr BYTE kPidAck = 0xD2;
constexpr BYTE kPidNyet = 0x96;
constexpr ULONG kDataStageWindow = 0x4000;

std::atomic<DeviceSearchBusyHook> g_busyHook{nullptr};

// NYET counts beside ACK because the receiver has taken the data and only asks the host to hold
// back the next packet. NAKed data is sent again, so counting it would put the same bytes in
// twice.
bool Acknowledged(const TransactionRecord& r) {
  return (r.flags & TRF_HANDSHAKE) && (r.handshakePid == kPidAck || r.handshakePid == kPidNyet);
}

}  // namespace

void SetDeviceSearchBusyHook(DeviceSearchBusyHook hook) { g_busyHook = hook; }

bool ReadTransactionRecord(IUsbDataBase* database, ULONG index, TransactionRecord* out) {
  ComPtr<IUsbTransaction> transaction;
  if (FAILED(database->GetTransaction(index, &transaction)) || !transaction) return false;
  return SUCCEEDED(transaction->GetRecord(out));
}

bool IsSplitTransaction(const TransactionRecord& record) {
  return (record.flags & TRF_PREFIX) && record.prefixPid == kPidSplit;
}

bool ReadSetupBytes(IUsbDataBase* database, ULONG index, const TransactionRecord& record, bool* deviceToHost,
                    IUsbDataBytes** out) {
  if (!(record.flags & TRF_DATA)) return false;
  ComPtr<IUsbPacket2> packet;
  if (FAILED(database->GetPacket(GetTransactionPacketIndex(record, TRF_DATA), &packet)) || !packet) return false;
  const BYTE* data = nullptr;
  WORD length = 0;
  // A setup packet is exactly 8 bytes, and bit 7 of the first gives the direction: 0x80 means
  // device to host, 0x00 host to device. The flag is written before the bytes are gathered, so it
  // may be set even when the result is false.
  if (FAILED(packet->GetData(&data, &length)) || length != 8 || !data) return false;
  *deviceToHost = (data[0] & 0x80) != 0;
  ComPtr<IUsbDataBytes> bytes;
  if (!CreateUsbDataBytes(&bytes)) return false;
  if (FAILED(AppendTransactionDataBytes(bytes.Get(), database, index)) || bytes->GetCount() <= 7) return false;
  *out = bytes.Detach();
  return true;
}

// The status stage runs opposite to the data stage, so the first matching token of the other
// direction ends the walk. A request without data meets it at once and yields an empty container
// with true; an unreadable record gives false instead of a shortened data stage.
bool CollectDataStage(IUsbDataBase* database, ULONG index, BYTE address, BYTE endpoint, bool deviceToHost, bool split,
                      IUsbDataBytes** out) {
  ComPtr<IUsbDataBytes> bytes;
  if (!CreateUsbDataBytes(&bytes)) return false;
  const BYTE dataToken = deviceToHost ? kPidIn : kPidOut;
  const BYTE statusToken = deviceToHost ? kPidOut : kPidIn;
  ULONG count = 0;
  if (FAILED(database->GetTransactionCount(&count))) return false;
  // The sum is made in 64 bits: index 0xFFFFF000 plus 0x4000 would wrap to 0x3000 in 32 bits and
  // end the loop at once. From index 100 the walk covers at most 101 to 16483.
  const ULONG last = static_cast<ULONG>(std::min<ULONGLONG>(count, ULONGLONG{index} + kDataStageWindow));
  for (ULONG t = index + 1; t < last; ++t) {
    TransactionRecord r{};
    if (!ReadTransactionRecord(database, t, &r)) return false;
    if (!split) {
      if (!(r.flags & TRF_TOKEN) || r.address != address || r.endpoint != endpoint) continue;
      if (r.tokenPid == kPidSetup || r.tokenPid == statusToken) break;
      if (r.tokenPid == dataToken && (r.flags & TRF_DATA) && Acknowledged(r)) {
        if (FAILED(AppendTransactionDataBytes(bytes.Get(), database, t))) return false;
      }
      continue;
    }
    constexpr BYTE kSplitParts = TRF_PREFIX | TRF_TOKEN | TRF_DATA;
    // Split parts without a data packet are passed over, so a start-split IN of the status stage
    // does not end the walk; the complete-split that brings its data packet does.
    if ((r.flags & kSplitParts) != kSplitParts || r.address != address || r.endpoint != endpoint) continue;
    ComPtr<IUsbPacket2> prefix;
    if (FAILED(database->GetPacket(GetTransactionPacketIndex(r, TRF_PREFIX), &prefix)) || !prefix) return false;
    BYTE pid = 0;
    BYTE sc = 0;
    if (FAILED(prefix->GetPid(&pid)) || pid != kPidSplit) continue;
    if (FAILED(prefix->GetSplitFields(nullptr, &sc, nullptr, nullptr, nullptr, nullptr))) continue;
    const bool complete = sc != 0;
    // The SETUP's own complete-split may follow its start-split and is skipped. A start-split
    // SETUP opens the next control transfer, so collecting stops there.
    if (r.tokenPid == kPidSetup) {
      if (complete) continue;
      break;
    }
    if (r.tokenPid == statusToken) break;
    if (r.tokenPid != dataToken) continue;
    // IN data comes back in the complete-split, OUT data goes out in the start-split and counts
    // only once acknowledged.
    const bool contributes = dataToken == kPidIn ? complete : (!complete && Acknowledged(r));
    if (contributes && FAILED(AppendTransactionDataBytes(bytes.Get(), database, t))) return false;
  }
  *out = bytes.Detach();
  return true;
}

bool FindTransactionDevice(IUsbDataBase* database, ULONG index, BYTE address, ULONG budgetMs, IUsbDevice** out) {
  ComPtr<IUsbDeviceClassScanner2> scanner;
  if (FAILED(database->GetDeviceClassScanner(&scanner)) || !scanner) return false;
  // The hook is loaded once, so the true and false calls reach the same function even if it is
  // replaced during the search.
  const DeviceSearchBusyHook hook = budgetMs != 0 ? g_busyHook.load() : nullptr;
  if (hook) hook(true);
  ComPtr<IUsbDevice> device;
  const HRESULT hr = scanner->FindDevice(index, address, budgetMs, &device);
  if (hook) hook(false);
  if (FAILED(hr) || !device) return false;
  *out = device.Detach();
  return true;
}

void ScanDevicesThroughEnd(IUsbDataBase* database) {
  ComPtr<IUsbDeviceClassScanner2> scanner;
  ULONG n = 0;
  if (FAILED(database->GetTransactionCount(&n)) || FAILED(database->GetDeviceClassScanner(&scanner)) || !scanner) return;
  // The count serves as the index, one past the last record: with 500 stored it asks for 500. No
  // device is wanted back, hence the null.
  scanner->FindDevice(n, 0, 0xFFFFFFFFu, nullptr);
}

bool MakeChunkSequence(IUsbDataBytes* first, IUsbDataBytes* second, IEnum_DevwalkDataByte* more,
                       IEnum_DevwalkDataByte** out) {
  std::vector<ComPtr<IDevwalkDataByte>> chunks;
  try {
    for (IUsbDataBytes* bytes : {first, second}) {
      if (!bytes) continue;
      ComPtr<IDevwalkDataByte> chunk;
      if (FAILED(bytes->Enumerate(&chunk)) || !chunk) return false;
      chunks.push_back(chunk);
    }
    if (more) {
      if (FAILED(more->Reset())) return false;
      for (;;) {
        ComPtr<IDevwalkDataByte> chunk;
        if (more->Next(1, &chunk, nullptr) != S_OK) break;
        chunks.push_back(chunk);
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::vector<IDevwalkDataByte*> raw;
  try {
    // Reserving here keeps the push_back calls below from allocating outside the try. raw only
    // borrows pointers, so chunks must stay alive until the enumerator is made.
    raw.reserve(chunks.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (const auto& c : chunks) raw.push_back(c.Get());
  return CreateChunkEnumerator(raw.data(), raw.data() + raw.size(), out);
}

int DecodeControlTransfer(IUsbDataBase* database, ULONG index, BYTE address, ULONG budgetMs, bool noTree,
                          const TransactionRecord& record, IUsbSetupContentsTree** out) {
  if (record.endpoint != 0) return kDecodeNothing;
  ComPtr<IUsbDataBytes> setup, dataStage;
  // Without a tree, finding the device is enough for kDecodeControl and no bytes are read.
  // Otherwise they are gathered first, so a malformed setup packet ends the call before the device
  // search.
  if (!noTree) {
    bool deviceToHost = false;
    if (!ReadSetupBytes(database, index, record, &deviceToHost, &setup)) return kDecodeNothing;
    if (!CollectDataStage(database, index, record.address, record.endpoint, deviceToHost, IsSplitTransaction(record),
                          &dataStage))
      return kDecodeNothing;
  }
  ComPtr<IUsbDevice> device;
  if (!FindTransactionDevice(database, index, address, budgetMs, &device)) return kDecodeFailed;
  if (noTree) return kDecodeControl;
  ComPtr<IEnum_DevwalkDataByte> chunks;
  if (!MakeChunkSequence(setup.Get(), dataStage.Get(), nullptr, &chunks)) return kDecodeFailed;
  ComPtr<ITransactionWalker> walker;
  if (FAILED(database->CreateTransactionWalker(index, record.address, &walker)) || !walker) return kDecodeFailed;
  pelmor::Bstr text;
  if (device->DecodeRequest(chunks.Get(), walker.Get(), &text, out) != S_OK) return kDecodeFailed;
  return kDecodeControl;
}

int DecodeEndpointTransaction(IUsbDataBase* database, ULONG index, const TransactionRecord& record, ULONG budgetMs,
                              IUsbSetupContentsTree** out) {
  if (record.endpoint == 0) return kDecodeNothing;
  // Builds the address in descriptor form: endpoint 1 with an IN token gives 0x81, endpoint 2 with
  // OUT gives 0x02.
  const BYTE endpointAddress = static_cast<BYTE>((record.endpoint & 0x0F) | (record.tokenPid == kPidIn ? 0x80 : 0));
  ComPtr<ITransactionWalker> walker;
  if (FAILED(database->CreateTransactionWalker(index, record.address, &walker)) || !walker) return kDecodeFailed;
  ComPtr<IUsbDevice> device;
  if (!FindTransactionDevice(database, index, record.address, budgetMs, &device)) return kDecodeFailed;
  pelmor::Bstr text;
  const HRESULT hr = device->DecodeEndpointData(walker.Get(), endpointAddress, &text, out);
  // S_FALSE is a success code, so FAILED would not catch it and it needs its own test.
  if (hr == S_FALSE) return kDecodeNothing;
  if (FAILED(hr)) return kDecodeFailed;
  return kDecodeEndpointData;
}

int BuildSetupContentsTree(IUsbDataBase* database, ULONG index, ULONG budgetMs, IUsbSetupContentsTree** out) {
  if (out) *out = nullptr;
  if (!database) return kDecodeFailed;
  TransactionRecord record{};
  if (!ReadTransactionRecord(database, index, &record)) return kDecodeFailed;
  if ((record.flags & (TRF_TOKEN | TRF_DATA)) != (TRF_TOKEN | TRF_DATA)) return kDecodeNothing;
  if (record.tokenPid == kPidSetup)
    return DecodeControlTransfer(database, index, record.address, budgetMs, out == nullptr, record, out);
  return DecodeEndpointTransaction(database, index, record, budgetMs, out);
}

}  // namespace UsbDB
