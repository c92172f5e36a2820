// The plug-in's analyser table.
#include "plugins/storagedec/Storagedec.h"

namespace pelmor::analyser {

std::span<const AnalyzerTableEntry> AnalyzerTable() {
  static const AnalyzerTableEntry kTable[] = {{storagedec::kStoragedecGuid, &storagedec::CreateStoragedec}};
  return kTable;
}

}  // namespace pelmor::analyser
