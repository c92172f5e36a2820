/*
 * Finds the interrupt IN events that answer an HCI command and returns them as extra chunks of the
 * request. ReadFollowingData takes the opcode from the request's second chunk, then walks the
 * device's interrupt endpoint and lets ClassifyEvent judge the first bytes of each candidate. A
 * matching event is gathered from as many transactions as its length byte calls for. The search
 * ends at a final answer, at a second pending status or when the steps run out. The reader and the
 * enumerator that offers it are two static objects.
 */
#include "plugins/wirelessdec/HciCommandReader.h"

#include <algorithm>
#include <vector>

#include "plugins/shared/analyser/AnalyzerSkeleton.h"

namespace wirelessdec {

using pelmor::analyser::EndpointMasks;
using pelmor::analyser::LittleEndian16;
using pelmor::analyser::PeekValues;
using pelmor::analyser::TransactionListRef;
using UsbDB::DataChunkInfo;
using UsbDB::IDevwalkDataByte;

namespace {

// minimumLength is tested against the event's first transaction and also guards the reads in
// ClassifyEvent: code 0x0E reads up to byte 4 and needs 5 bytes, code 0x0F reads up to byte 5 and
// needs 6.
struct EventRow {
  std::uint8_t code;
  std::uint8_t minimumLength;
  std::uint16_t opcode;  // 0: the opcode is read from the event
};

constexpr EventRow kEvents[] = {
    {0x01, 3, 0x0401}, {0x03, 4, 0x0405}, {0x05, 4, 0x0406}, {0x06, 4, 0x0411},
    {0x08, 4, 0x0413}, {0x0B, 4, 0x041B}, {0x0C, 6, 0x041D}, {0x0D, 6, 0x0807},
    {0x0E, 5, 0},      {0x0F, 6, 0},      {0x23, 6, 0x041C},
};

// One event's transactions at most (an event is at most 257 bytes).
constexpr std::size_t kMaxEventTransactions = 255;

}  // namespace

EventAnswer ClassifyEvent(const std::uint8_t* bytes, std::uint32_t length, std::uint16_t opcode) {
  if (length == 0) return EventAnswer::kNone;
  const auto row = std::find_if(std::begin(kEvents), std::end(kEvents),
                                [&](const EventRow& r) { return r.code == bytes[0]; });
  if (row == std::end(kEvents) || length < row->minimumLength) return EventAnswer::kNone;
  switch (row->code) {
    case 0x0E:
      // The opcode follows code, length and one more byte: 0E 04 01 03 0C gives 0x0C03.
      return LittleEndian16(bytes + 3) == opcode ? EventAnswer::kFinal : EventAnswer::kNone;
    case 0x0F:
      if (LittleEndian16(bytes + 4) != opcode) return EventAnswer::kNone;
      // A zero status byte means the command was accepted and its result is still to come; another
      // value ends the command here.
      return bytes[2] == 0 ? EventAnswer::kPending : EventAnswer::kFinal;
    default:
      return row->opcode == opcode ? EventAnswer::kFinal : EventAnswer::kNone;
  }
}

bool ExtReaderForHCICommand::ReadFollowingData(UsbDB::IUsbDbService* service, UsbDB::ITransactionWalker* walker,
                                               IEndpointCollection* endpoints,
                                               UsbDB::IEnum_DevwalkDataByte* requestData,
                                               UsbDB::IEnum_DevwalkDataByte** extraData) try {
  if (!service || !walker || !endpoints || !requestData || !extraData) return false;
  // Direction 1 and type 3 ask for an interrupt IN endpoint. The number must fit the low four bits
  // of the address built below.
  const std::uint8_t number = endpoints->FindEndpointNumber(1, 3);
  if (number == 0 || number > 15) return false;
  const BYTE address = static_cast<BYTE>(0x80 | number);
  const EndpointMasks masks{pelmor::analyser::MaskOf(address), 0};

  // The opcode: the first two bytes of the data stage (the second chunk).
  ComPtr<UsbDB::IEnum_DevwalkDataByte> request;
  // Working on a clone leaves the caller's enumerator where it stands.
  if (FAILED(requestData->Clone(&request)) || !request || FAILED(request->Reset()) || FAILED(request->Skip(1)))
    return false;
  ComPtr<IDevwalkDataByte> stage;
  std::uint8_t opcodeBytes[2];
  if (request->Next(1, &stage, nullptr) != S_OK || !stage || PeekValues(stage.Get(), 2, opcodeBytes) != 2)
    return false;
  const std::uint16_t opcode = LittleEndian16(opcodeBytes);

  TransactionListRef list;
  if (!list.Take(walker)) return false;
  std::vector<ComPtr<IDevwalkDataByte>> found;
  bool pendingSeen = false;
  bool standingOnNext = false;  // the walker already stands on a transaction not yet examined
  // A step is spent on failed moves and unrelated events as well; transactions joined to an event
  // in the inner loop cost none.
  for (int step = 0; step < kReaderSteps; ++step) {
    if (standingOnNext) {
      standingOnNext = false;
    } else {
      const HRESULT moved = walker->FindNext(masks.Get(), true, true);
      if (FAILED(moved) || static_cast<BYTE>(moved) != address) continue;
    }
    ComPtr<IDevwalkDataByte> bytes = pelmor::analyser::PayloadBytes(service, list.Get(), walker->GetIndex());
    if (!bytes) continue;
    const ULONG n = bytes->GetCount(true);
    std::uint8_t head[6];
    // Six bytes cover the highest offset ClassifyEvent reads, so it can be given the full length n
    // although head holds no more than these.
    const std::uint32_t got = pelmor::analyser::ReadValues(bytes.Get(), std::min<ULONG>(n, sizeof head), head);
    if (got == 0 || got < std::min<ULONG>(n, sizeof head)) continue;
    const EventAnswer answer = ClassifyEvent(head, n, opcode);
    if (answer == EventAnswer::kNone) continue;

    // The whole event: this transaction and the following ones up to its announced length.
    const std::uint32_t eventLength = head[1] + 2u;
    std::vector<DataChunkInfo> records{DataChunkInfo{walker->GetIndex(), 0, 0xFFFF}};
    std::uint32_t collected = n;
    while (collected < eventLength && records.size() < kMaxEventTransactions) {
      const HRESULT moved = walker->FindNext(masks.Get(), true, true);
      if (FAILED(moved) || static_cast<BYTE>(moved) != address) break;
      ComPtr<IDevwalkDataByte> more = pelmor::analyser::PayloadBytes(service, list.Get(), walker->GetIndex());
      if (!more) break;
      const ULONG count = more->GetCount(true);
      // A transaction that would overrun the event is left out, and the outer loop examines it
      // without moving the walker first.
      if (collected + count > eventLength) {
        standingOnNext = true;  // the next event may begin here
        break;
      }
      records.push_back(DataChunkInfo{walker->GetIndex(), 0, 0xFFFF});
      collected += count;
    }
    ComPtr<IDevwalkDataByte> event;
    if (!service->CreateTransactionDataBytes(list.Get(), records.data(), records.data() + records.size(), &event) ||
        !event)
      continue;
    if (answer == EventAnswer::kFinal) {
      found.push_back(event);
      break;
    }
    // One pending status is kept; a second one ends the search and is not added.
    if (pendingSeen) break;
    pendingSeen = true;
    found.push_back(event);
  }
  // A pending status without its completion still counts as an answer.
  if (found.empty()) return false;
  std::vector<IDevwalkDataByte*> raw;
  for (auto& c : found) raw.push_back(c.Get());
  // The enumerator's reference passes to the caller, and extraData is written on success alone.
  UsbDB::IEnum_DevwalkDataByte* chunks = nullptr;
  if (!service->CreateChunkEnumerator(raw.data(), raw.data() + raw.size(), &chunks) || !chunks) return false;
  *extraData = chunks;
  return true;
} catch (...) {
  return false;  // nothing is thrown across the plug-in boundary
}

bool ExtendedReader4RequestEnumerator::GetReader(std::uint32_t index, pelmor::sdk::IRequestReaderEx** out) {
  // There is a single reader, so index 1 already ends an enumeration.
  if (!out || index != 0) return false;
  *out = HciCommandReader();
  (*out)->AddRef();
  return true;
}

namespace {
// Static objects, so the plain pointers handed out below stay valid while the library is loaded.
RCObject2WithoutDeleting<ExtReaderForHCICommand> g_reader;
RCObject2WithoutDeleting<ExtendedReader4RequestEnumerator> g_family;
}  // namespace

pelmor::sdk::IRequestReaderEx* HciCommandReader() { return &g_reader; }

HRESULT GetRequestReaderFamily(REFIID iid, void** out) { return g_family.QueryInterface(iid, out); }

}  // namespace wirelessdec
