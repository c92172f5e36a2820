/*
 * Analyses two kinds of Bluetooth traffic over USB: HCI events on an interrupt endpoint and ACL
 * data on a bulk endpoint. The event analyser joins transactions until the length byte is met
 * exactly. The ACL analyser has a FragmentReader rebuild an L2CAP signalling request, then a
 * second one search the opposite endpoint for its response. Both readers share the context's
 * walker, so the request must be read first and the response search goes on from where it stopped.
 * The results are lists of transaction pieces, from which the service makes the chunks.
 */
#include "plugins/wirelessdec/Wirelessdec.h"

#include <algorithm>

namespace wirelessdec {

using namespace pelmor::analyser;
using UsbDB::DataChunkInfo;
using UsbDB::IDevwalkDataByte;

namespace {

// As a piece length this stands for the rest of the transaction, whatever its size.
constexpr std::uint16_t kToTheEnd = 0xFFFF;

// Sets the mask of the endpoint's own direction alone, so a walk with it does not stop at the
// other direction.
EndpointMasks MasksOf(BYTE address) {
  EndpointMasks m;
  if (IsIn(address))
    m.in = MaskOf(address);
  else
    m.out = MaskOf(address);
  return m;
}

// Caps a real length at 0xFFFE, so that it cannot be mistaken for kToTheEnd: 70000 becomes 65534.
std::uint16_t PieceLength(ULONG n) { return static_cast<std::uint16_t>(std::min<ULONG>(n, kToTheEnd - 1)); }

// Reads the ACL packets of one endpoint, transaction by transaction, into a reassembly session.
class FragmentReader {
 public:
  // The pointers are borrowed and must outlive the reader. With startHere the walker's present
  // transaction is read first; without it reading begins at the next one.
  FragmentReader(UsbDB::IUsbDbService* service, UsbDB::ITransactionList* list, UsbDB::ITransactionWalker* walker,
                 BYTE address, bool startHere)
      : service_(service), list_(list), walker_(walker), address_(address), masks_(MasksOf(address)),
        pending_(startHere) {}

  // Adds one ACL packet to the session's open frame; answers the packet's bytes gathered, 0 when
  // it cannot be read or is not the kind of fragment asked for.
  std::uint32_t ReadFragment(DataChunkSession& s, bool first) {
    ComPtr<IDevwalkDataByte> bytes = NextTransaction();
    if (!bytes) return 0;
    const ULONG n = bytes->GetCount(true);
    if (n < 4) return 0;
    // The ACL header and as many frame bytes as the record's head still lacks (the enumerator is
    // this call's own, so it is read without a copy).
    std::uint8_t buf[12];
    // buf must have room for the 4 header bytes plus the whole frame head; a larger head needs a
    // larger buf.
    const ULONG wanted = 4 + static_cast<ULONG>(s.frame.head.size() - s.frame.headLength);
    const std::uint32_t got = ReadValues(bytes.Get(), std::min<ULONG>(n, wanted), buf);
    if (got < 4) return 0;
    const AclHeader header{LittleEndian16(buf), LittleEndian16(buf + 2)};
    // Bits 12 and 13 say where the packet stands in its frame: 0x2040 gives 2, a first fragment,
    // and 0x1040 gives 1, a continuation.
    const unsigned boundary = (header.handleAndFlags >> 12) & 3;
    if (first) {
      if (boundary != 0 && boundary != 2) return 0;
      s.frame.first = header;
    } else {
      if (boundary != 1) return 0;
      if (s.frame.continuationCount == kMaxContinuationHeaders) {
        // The flag lets Reassemble tell a passed limit, which rejects the frame, from a missing
        // fragment, which merely ends it.
        s.overflowed = true;
        return 0;
      }
      s.frame.continuations[s.frame.continuationCount++] = header;
    }
    const std::uint32_t index = walker_->GetIndex();
    s.acl.Add(DataChunkInfo{index, 0, kToTheEnd});
    // The frame's piece leaves out the 4-byte ACL header: a 64-byte transaction gives offset 4 and
    // length 60.
    if (!s.l2cap.Add(DataChunkInfo{index, 4, PieceLength(n - 4)})) return 0;
    FillHead(s.frame, buf + 4, got - 4);
    std::uint32_t gathered = n - 4;
    // One ACL packet may span several transactions: with a length of 100, 60 bytes come from the
    // first and 40 from the next.
    while (gathered < header.length) {
      ComPtr<IDevwalkDataByte> more = NextTransaction();
      if (!more) return 0;
      const ULONG count = more->GetCount(true);
      if (gathered + count > header.length) break;  // not part of this packet
      if (!s.l2cap.Add(DataChunkInfo{walker_->GetIndex(), 0, kToTheEnd})) return 0;
      // The frame head may be split over transactions, so its missing bytes are taken from here.
      if (s.frame.headLength < s.frame.head.size() && count != 0) {
        std::uint8_t part[8];
        const ULONG missing = static_cast<ULONG>(s.frame.head.size() - s.frame.headLength);
        FillHead(s.frame, part, ReadValues(more.Get(), std::min<ULONG>(count, missing), part));
      }
      gathered += count;
    }
    // A packet with nothing after its header gives 0, which the caller takes as unreadable.
    return gathered;
  }

  // Reassembles one L2CAP frame; false when its first fragment cannot be read or a limit was
  // passed. Missing continuation fragments end the frame with what was gathered.
  bool Reassemble(DataChunkSession& s) {
    // The two lists are committed differently: l2cap once for the whole frame, acl after each
    // packet, so a failed continuation can be taken back from acl without losing the earlier
    // packets.
    s.l2cap.Begin();
    s.acl.Begin();
    std::uint32_t total = ReadFragment(s, true);
    if (total == 0) {
      s.acl.Rollback();
      s.l2cap.Rollback();
      return false;
    }
    s.acl.Commit();
    // Wanted is asked again each round, because the frame's length field may itself be completed
    // by a later fragment.
    while (!Overflowed(s) && total < Wanted(s.frame)) {
      s.acl.Begin();
      const std::uint32_t got = ReadFragment(s, false);
      if (got == 0) {
        s.acl.Rollback();
        break;
      }
      s.acl.Commit();
      total += got;
    }
    // A frame that passed a limit is dropped whole, not returned cut short.
    if (Overflowed(s)) {
      s.l2cap.Rollback();
      return false;
    }
    s.l2cap.Commit();
    return s.l2cap.Size() >= 1;
  }

 private:
  static bool Overflowed(const DataChunkSession& s) {
    return s.overflowed || s.l2cap.Overflowed() || s.acl.Overflowed();
  }
  // The frame's size once its length is known, else at least its 4-byte header.
  static std::uint32_t Wanted(const FrameRecord& f) {
    // The length field does not count the 4-byte frame header: 0C 00 means 12, so 16 bytes are
    // wanted.
    return f.headLength >= 2 ? LittleEndian16(f.head.data()) + 4u : 4u;
  }
  static void FillHead(FrameRecord& f, const std::uint8_t* bytes, std::uint32_t n) {
    while (n-- > 0 && f.headLength < f.head.size()) f.head[f.headLength++] = *bytes++;
  }
  // The pending first transaction, or the next one of the endpoint; null when none follows.
  ComPtr<IDevwalkDataByte> NextTransaction() {
    if (pending_) {
      pending_ = false;
    } else {
      const HRESULT step = walker_->FindNext(masks_.Get(), true, true);
      // The low byte of the step is the address of the endpoint found; another endpoint counts as
      // no transaction.
      if (FAILED(step) || static_cast<BYTE>(step) != address_) return {};
    }
    return PayloadBytes(service_, list_, walker_->GetIndex());
  }

  UsbDB::IUsbDbService* service_;
  UsbDB::ITransactionList* list_;
  UsbDB::ITransactionWalker* walker_;
  BYTE address_;
  EndpointMasks masks_;
  // True until the walker's starting transaction has been handed out.
  bool pending_;
};

// Reads a byte of the frame head, or returns false and leaves out alone when the gathered head is
// too short. After the 4-byte frame header, offset 4 is the code and offset 5 the identifier.
bool SignallingByte(const FrameRecord& f, std::size_t at, std::uint8_t* out) {
  if (f.headLength <= at) return false;
  *out = f.head[at];
  return true;
}

}  // namespace

// Accepts an event that starts on the walker's transaction of an interrupt endpoint. It adds the
// endpoint's following transactions until the announced parameters are complete, and refuses the
// event if one is missing. The walker ends on the last transaction used.
bool wirelessdec::Analyze(CmdStructAnalyzeContext* context, bool) try {
  if (!context || !context->walker || !context->owner) return false;
  const BYTE address = context->address;
  if (context->owner->GetEndpointAttributes(address) != 3) return false;
  const EndpointMasks masks = MasksOf(address);
  UsbDB::ITransactionWalker* walker = context->walker;

  TransactionListRef list;
  if (!list.Take(walker)) return false;
  ComPtr<IDevwalkDataByte> first = PayloadBytes(service_.Get(), list.Get(), walker->GetIndex());
  if (!first) return false;
  const ULONG n = first->GetCount(true);
  std::uint8_t head[2];
  // At least two bytes are required, which also keeps n - 2 below from wrapping.
  if (n < 2 || ReadValues(first.Get(), 2, head) != 2) return false;
  const std::uint32_t parameterLength = head[1];

  std::array<DataChunkInfo, kMaxEventTransactions> records;
  std::size_t count = 0;
  records[count++] = DataChunkInfo{walker->GetIndex(), 0, kToTheEnd};
  std::uint32_t gathered = n - 2;
  while (gathered < parameterLength) {
    const HRESULT step = walker->FindNext(masks.Get(), true, true);
    if (FAILED(step) || static_cast<BYTE>(step) != address) return false;
    ComPtr<IDevwalkDataByte> bytes = PayloadBytes(service_.Get(), list.Get(), walker->GetIndex());
    if (!bytes) return false;
    // The record array has a fixed size, so an event in too many pieces is refused before the
    // write.
    if (count == records.size()) return false;
    records[count++] = DataChunkInfo{walker->GetIndex(), 0, kToTheEnd};
    gathered += bytes->GetCount(true);
  }
  // The sum must match exactly: for 30 parameter bytes, 14 and then 16 pass, while 14 and then 20
  // fail.
  if (gathered != parameterLength) return false;

  ComPtr<IDevwalkDataByte> event;
  if (!service_->CreateTransactionDataBytes(list.Get(), records.data(), records.data() + count, &event) || !event)
    return false;
  IDevwalkDataByte* chunks[1] = {event.Get()};
  return MakeStructureData(service_.Get(), chunks, chunks + 1, context);
} catch (...) {
  return false;  // nothing is thrown across the plug-in boundary
}

// Takes a single bulk endpoint entry (attribute 2) and remembers its direction, which Analyze
// compares with the transaction's address.
bool wirelessdec_ACL::Setup(const Param& p) {
  if (!SetupBase(p) || EntryCount(p) != 1 || !p.first[0]) return false;
  if (p.first[0]->GetAttributes() != 2) return false;
  out_ = p.first[0]->IsOut();
  return true;
}

bool wirelessdec_ACL::Analyze(CmdStructAnalyzeContext* context, bool) try {
  if (!context || !context->walker || !context->owner) return false;
  const BYTE address = context->address;
  // True when the directions differ: an IN address for an OUT entry, or the reverse.
  if (context->owner->GetEndpointAttributes(address) != 2 || IsIn(address) == out_) return false;
  UsbDB::ITransactionWalker* walker = context->walker;

  TransactionListRef list;
  if (!list.Take(walker)) return false;
  ComPtr<IDevwalkDataByte> first = PayloadBytes(service_.Get(), list.Get(), walker->GetIndex());
  if (!first || first->GetCount(true) < 4) return false;

  DataChunkSession request;
  FragmentReader requestReader(service_.Get(), list.Get(), walker, address, true);
  std::uint8_t code = 0, identifier = 0;
  // Requests have even codes and a response has the code one higher, so an odd code cannot start a
  // structure here.
  if (!requestReader.Reassemble(request) || !SignallingByte(request.frame, 4, &code) || (code & 1) != 0) return false;
  const bool hasIdentifier = SignallingByte(request.frame, 5, &identifier);

  // The response: a frame on the opposite bulk endpoint whose code follows the request's and whose
  // identifier is the request's.
  DataChunkSession response;
  bool answered = false;
  ComPtr<IUsbEndpointInfo> opposite;
  // Asks for the bulk endpoint of the other direction. Without an identifier no response could be
  // matched, so none is looked for.
  if (hasIdentifier && context->owner->FindEndpoint(IsIn(address) ? 0 : 1, 2, &opposite) && opposite) {
    BYTE oppositeAddress = 0;
    opposite->GetAddress(&oppositeAddress);
    FragmentReader responseReader(service_.Get(), list.Get(), walker, oppositeAddress, false);
    // Other frames may come before the response, so several are tried; the first one that cannot
    // be rebuilt ends the search.
    for (int tries = 0; tries < kResponseTries && !answered; ++tries) {
      // Starts from an empty session, so that pieces of a frame that did not match are not carried
      // over.
      response = DataChunkSession{};
      if (!responseReader.Reassemble(response)) break;
      std::uint8_t c = 0, id = 0;
      // Code 0x02 with identifier 5 is answered by code 0x03 with identifier 5.
      answered = SignallingByte(response.frame, 4, &c) && SignallingByte(response.frame, 5, &id) &&
                 c == static_cast<std::uint8_t>(code + 1) && id == identifier;
    }
  }

  DataChunkInfo* pieces = request.l2cap.Pieces();
  // Widens the first piece to take in the ACL header: offset 4 and length 12 become offset 0 and
  // length 16. Reassemble has made sure that there is a first piece. Later fragments and the
  // response keep their pieces without ACL headers.
  if (pieces[0].length != kToTheEnd) pieces[0].length = PieceLength(pieces[0].length + 4u);
  pieces[0].offset = 0;
  ComPtr<IDevwalkDataByte> chunks[2];
  if (!service_->CreateTransactionDataBytes(list.Get(), pieces, pieces + request.l2cap.Size(), &chunks[0]) ||
      !chunks[0])
    return false;
  if (answered) {
    DataChunkInfo* answer = response.l2cap.Pieces();
    if (!service_->CreateTransactionDataBytes(list.Get(), answer, answer + response.l2cap.Size(), &chunks[1]) ||
        !chunks[1])
      return false;
  }
  IDevwalkDataByte* raw[2] = {chunks[0].Get(), chunks[1].Get()};
  // When no response was found, raw[1] is null, so the range stops before it.
  return MakeStructureData(service_.Get(), raw, raw + (answered ? 2 : 1), context);
} catch (...) {
  return false;  // nothing is thrown across the plug-in boundary
}

bool CreateHciEvent(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
                    ICmdStructAnalyzer** out) {
  return CreateAnalyzerOf<wirelessdec>(service, first, last, out);
}

bool CreateAcl(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
               ICmdStructAnalyzer** out) {
  return CreateAnalyzerOf<wirelessdec_ACL>(service, first, last, out);
}

}  // namespace wirelessdec
