/*
 * Gathers the IN transactions of one video frame and hands them on as a single byte sequence.
 * ReadPayloadHeader decides whether a transaction opens with a valid payload header; Analyze then
 * compares flag bit 0x01, first to confirm that the walker stands on a frame's start and then to
 * find where the frame ends.
 */
#include "plugins/framedec/Framedec.h"

#include <vector>

namespace framedec {

using namespace pelmor::analyser;
using UsbDB::IDevwalkDataByte;
using UsbDB::ITransactionWalker;

bool ReadPayloadHeader(UsbDB::IUsbDbService* service, UsbDB::ITransactionList* list, ITransactionWalker* walker,
                       PayloadHeader* out) {
  if (!walker) return false;
  // Only the first 12 bytes can belong to a header.
  ComPtr<IDevwalkDataByte> bytes = PayloadBytes(service, list, walker->GetIndex(), 0, 12);
  if (!bytes) return false;
  std::uint8_t h[12];
  const std::uint32_t n = PeekValues(bytes.Get(), 2, h);
  if (n < 2 || (h[1] & 0x80) == 0) return false;
  // Flag 0x04 adds four bytes and 0x08 six to the basic two, so flags 0x8C demand a length byte of
  // 12.
  const std::uint32_t expected = 2 + ((h[1] & 0x04) ? 4 : 0) + ((h[1] & 0x08) ? 6 : 0);
  if (h[0] != expected || bytes->GetCount(true) < expected) return false;
  *out = PayloadHeader{h[0], h[1]};
  return true;
}

bool CMX_VideoStream::Analyze(CmdStructAnalyzeContext* context, bool) try {
  if (!context || !context->walker) return false;
  const BYTE address = context->address;
  if (!IsIn(address)) return false;
  const EndpointMasks masks{MaskOf(address), 0};
  ITransactionWalker* walker = context->walker;
  TransactionListRef list;
  if (!list.Take(walker)) return false;

  PayloadHeader first{};
  if (!ReadPayloadHeader(service_.Get(), list.Get(), walker, &first)) return false;
  const std::uint8_t fid = first.flags & 0x01;
  {
    // Looking back happens on a clone because the walker itself must stay on the first
    // transaction. Without a readable previous header of the opposite bit, the start is unproven
    // and the frame is refused.
    ComPtr<ITransactionWalker> back;
    if (FAILED(walker->Clone(&back)) || !back) return false;
    if (FAILED(back->FindPrevious(masks.Get(), false, false))) return false;
    PayloadHeader previous{};
    if (!ReadPayloadHeader(service_.Get(), list.Get(), back.Get(), &previous) || (previous.flags & 0x01) == fid) return false;
  }

  std::vector<UsbDB::DataChunkInfo> pieces;
  // The first piece keeps its payload header; the later ones start behind theirs, at h.length.
  pieces.push_back(UsbDB::DataChunkInfo{walker->GetIndex(), 0, 0xFFFF});
  for (;;) {
    if (FAILED(walker->FindNext(masks.Get(), true, false))) break;
    PayloadHeader h{};
    // A transaction without a valid header ends the frame just like a changed bit, and what was
    // gathered so far is used.
    if (!ReadPayloadHeader(service_.Get(), list.Get(), walker, &h) || (h.flags & 0x01) != fid) break;
    // Too long a frame is refused as a whole, not cut.
    if (pieces.size() >= kMaxTransactions) return false;
    pieces.push_back(UsbDB::DataChunkInfo{walker->GetIndex(), h.length, 0xFFFF});
    if (h.flags & 0x02) break;
  }
  ComPtr<IDevwalkDataByte> frame;
  if (!service_->CreateTransactionDataBytes(list.Get(), pieces.data(), pieces.data() + pieces.size(), &frame) || !frame)
    return false;
  IDevwalkDataByte* raw = frame.Get();
  return MakeStructureData(service_.Get(), &raw, &raw + 1, context);
} catch (...) {
  return false;  // nothing is thrown across the plug-in boundary
}

bool CreateVideoStream(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
                       ICmdStructAnalyzer** out) {
  return CreateAnalyzerOf<CMX_VideoStream>(service, first, last, out);
}

}  // namespace framedec
