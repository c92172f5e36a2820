// The still-image analysers: `stilldec` finds an operation (command block, optional data block,
// response block) that starts on the bulk OUT endpoint; `stilldecEvent` an event block on the
// first interrupt IN endpoint. The description's tables decode the blocks; the analysers only
// find where each block lies.
#pragma once

#include "plugins/shared/analyser/AnalyzerSkeleton.h"

namespace stilldec {

inline constexpr GUID kStilldecGuid = MakeGuid("923D68A6-4004-43DD-B3C1-5BC55FD2490C");
inline constexpr GUID kStilldecEventGuid = MakeGuid("07A795DB-8A8D-445B-9680-E32886DEC3CD");

// Container header at the start of every block (little-endian): length of the whole block, type
// (1 command, 2 data, 3 response, 4 event) and the operation, response or event code.
struct ContainerHeader {
  std::uint32_t length;
  std::uint16_t type;
  std::uint16_t code;
};
// The header of the transaction's data; false when it holds fewer than eight bytes.
bool ReadContainerHeader(UsbDB::IUsbDbService* service, UsbDB::ITransactionWalker* walker, ContainerHeader* out);

// Both are made only for an empty endpoint range.
class stilldec : public pelmor::analyser::AnalyzerBase {
 public:
  bool Setup(const Param& p) { return SetupBase(p) && EntryCount(p) == 0; }
  // Structure data: the operation's blocks, determined lazily as the chunks are asked for.
  bool Analyze(CmdStructAnalyzeContext* context, bool treeWanted) override;

 protected:
  stilldec() = default;
  ~stilldec() = default;
};

class stilldecEvent : public pelmor::analyser::AnalyzerBase {
 public:
  static constexpr std::uint32_t kMaxLength = 0xFFFFF;
  // Transactions an event block may span.
  static constexpr std::uint32_t kMaxTransactions = 4096;

  bool Setup(const Param& p) { return SetupBase(p) && EntryCount(p) == 0; }
  // Structure data: the event block as one chunk.
  bool Analyze(CmdStructAnalyzeContext* context, bool treeWanted) override;

 protected:
  stilldecEvent() = default;
  ~stilldecEvent() = default;
};

bool CreateStilldec(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
                    ICmdStructAnalyzer** out);
bool CreateStilldecEvent(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
                         ICmdStructAnalyzer** out);

}  // namespace stilldec
