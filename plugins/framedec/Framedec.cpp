#include "plugins/framedec/Framedec.h"

#include <vector>

namespace framedec {

using namespace pelmor::analyser;
using UsbDB::IDevwalkDataByte;
using UsbDB::ITransactionWalker;

bool ReadPayloadHeader(ITransactionWalker* walker, PayloadHeader* out) {
  ComPtr<IDevwalkDataByte> bytes;
  if (!walker || FAILED(walker->GetDataBytes(&bytes)) || !bytes) return false;
  std::uint8_t h[12];
  const std::uint32_t n = PeekValues(bytes.Get(), 2, h);
  if (n < 2 || (h[1] & 0x80) == 0) return false;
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

  PayloadHeader first{};
  if (!ReadPayloadHeader(walker, &first)) return false;
  const std::uint8_t fid = first.flags & 0x01;
  {
    ComPtr<ITransactionWalker> back;
    if (FAILED(walker->Clone(&back)) || !back) return false;
    if (FAILED(back->FindPrevious(masks.Get(), false, false))) return false;
    PayloadHeader previous{};
    if (!ReadPayloadHeader(back.Get(), &previous) || (previous.flags & 0x01) == fid) return false;
  }

  std::vector<UsbDB::DataChunkInfo> pieces;
  pieces.push_back(UsbDB::DataChunkInfo{walker->GetIndex(), 0, 0xFFFF});
  for (;;) {
    if (FAILED(walker->FindNext(masks.Get(), true, false))) break;
    PayloadHeader h{};
    if (!ReadPayloadHeader(walker, &h) || (h.flags & 0x01) != fid) break;
    if (pieces.size() >= kMaxTransactions) return false;
    pieces.push_back(UsbDB::DataChunkInfo{walker->GetIndex(), h.length, 0xFFFF});
    if (h.flags & 0x02) break;
  }
  TransactionListRef list;
  ComPtr<IDevwalkDataByte> frame;
  if (!list.Take(walker) ||
      !service_->CreateTransactionDataBytes(list.Get(), pieces.data(), pieces.data() + pieces.size(), &frame) || !frame)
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
