// The CDC-NCM transfer-block analyser: a transaction that begins a 16-bit transfer block, its first
// datagram pointer table, and the datagrams the table points to. The structure data has two
// chunks, both read from their transactions when asked: the header and pointer-table bytes, and
// the datagrams back to back in table order.
#pragma once

#include "plugins/shared/analyser/AnalyzerSkeleton.h"

namespace ncmdec {

inline constexpr GUID kTransferBlockGuid = MakeGuid("E49C7BDA-4273-471B-A45D-562FC896ECD0");

// Made for any endpoint range (it is not looked at).
class CMX_NCMTransferBlock : public pelmor::analyser::AnalyzerBase {
 public:
  // Pointer-table entries read; a table announcing more stops there.
  static constexpr std::uint32_t kMaxEntries = 32;
  // Transactions one block may reach into.
  static constexpr std::uint32_t kMaxTransactions = 4096;

  bool Setup(const Param& p) { return SetupBase(p); }
  bool Analyze(CmdStructAnalyzeContext* context, bool treeWanted) override;

 protected:
  CMX_NCMTransferBlock() = default;
  ~CMX_NCMTransferBlock() = default;
};

bool CreateTransferBlock(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
                         ICmdStructAnalyzer** out);

}  // namespace ncmdec
