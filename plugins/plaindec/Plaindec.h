// The one-transfer analyser: every transaction on the first endpoint of its transfer type and
// direction is one structure, handed back whole as one chunk.
#pragma once

#include "plugins/shared/analyser/AnalyzerSkeleton.h"

namespace plaindec {

inline constexpr GUID kBulkOutGuid = MakeGuid("C5A3E7C8-BBD6-46ED-A531-E239D3EB6FA0");
inline constexpr GUID kBulkInGuid = MakeGuid("AA2458FE-EFC6-4E0D-801F-4EC606E53785");
inline constexpr GUID kInterruptInGuid = MakeGuid("E69D3656-48B7-4BFE-A37A-D982DB3F5265");

// Made for any endpoint range (it is not looked at).
class CMX_Simple : public pelmor::analyser::AnalyzerBase {
 public:
  struct Kind {
    std::uint32_t transferType;  // 2 bulk, 3 interrupt
    BYTE direction;              // 0 OUT, 1 IN
  };
  bool Setup(const Param& p) { return SetupBase(p); }
  bool Analyze(CmdStructAnalyzeContext* context, bool treeWanted) override;

 protected:
  CMX_Simple() = default;
  ~CMX_Simple() = default;
  Kind kind_{};
};

bool CreateBulkOut(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
                   ICmdStructAnalyzer** out);
bool CreateBulkIn(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
                  ICmdStructAnalyzer** out);
bool CreateInterruptIn(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
                       ICmdStructAnalyzer** out);

}  // namespace plaindec
