// The mass-storage bulk-only analyser: a command block wrapper on the bulk OUT endpoint, and with
// the detail tree its data stage and command status wrapper.
#pragma once

#include "plugins/shared/analyser/AnalyzerSkeleton.h"

namespace storagedec {

inline constexpr GUID kStoragedecGuid = MakeGuid("426AFCA3-5A0D-4CF0-AF9F-04A333166457");

// Made only for exactly two endpoint entries (the bulk OUT and bulk IN entries of the class).
class storagedec : public pelmor::analyser::AnalyzerBase {
 public:
  static constexpr std::uint32_t kMaxDataRecords = 1000;

  bool Setup(const Param& p) { return SetupBase(p) && EntryCount(p) == 2; }
  // Structure data: the command wrapper; with the tree also the data stage (when the wrapper
  // announces data) and the status wrapper (when one follows).
  bool Analyze(CmdStructAnalyzeContext* context, bool treeWanted) override;

 protected:
  storagedec() = default;
  ~storagedec() = default;
};

bool CreateStoragedec(UsbDB::IUsbDbService* service, IEndpointType* const* first, IEndpointType* const* last,
                      ICmdStructAnalyzer** out);

}  // namespace storagedec
