// The video-stream frame analyser: an IN transaction whose payload header starts a new frame
// (its frame id differs from the previous transaction's) and the transactions of the same frame
// after it, handed back as one chunk read from the transactions when asked.
#pragma once

#include "plugins/shared/analyser/AnalyzerSkeleton.h"

namespace framedec {

inline constexpr GUID kVideoStreamGuid = MakeGuid("11DDFE26-5DF5-48F1-8361-15DBCC0EC44C");

// A payload header: length 2 + (4 with a time stamp) + (6 with a clock reference), end-of-header
// bit set, all its bytes present.
struct PayloadHeader {
  std::uint8_t length;
  std::uint8_t flags;  // bit 0 frame id, bit 1 end of frame
};
// The header of the transaction's data; false when it is not valid.
bool ReadPayloadHeader(UsbDB::IUsbDbService* service, UsbDB::ITransactionList* list, UsbDB::ITransactionWalker* walker,
                       PayloadHeader* out);

// Made for any endpoint range (it is not looked at).
class CMX_VideoStream : public pelmor::analyser::AnalyzerBase {
 public:
  // Transactions one frame may span.
  static constexpr std::uint32_t kMaxTransactions = 65536;

  bool Setup(const Param& p) { return SetupBase(p); }
  // Structure data: the first transaction whole (header included), then the payload after the
  // header of each following transaction of the frame.
  bool Analyze(CmdStructAnalyzeContext* context, bool treeWanted) override;

 protected:
  CMX_VideoStream() = default;
  ~CMX_VideoStream() = default;
};

bool CreateVideoStream(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
                       ICmdStructAnalyzer** out);

}  // namespace framedec
