// The plug-in's analyser table.
#include "plugins/framedec/Framedec.h"

namespace pelmor::analyser {

std::span<const AnalyzerTableEntry> AnalyzerTable() {
  static const AnalyzerTableEntry kTable[] = {{framedec::kVideoStreamGuid, &framedec::CreateVideoStream}};
  return kTable;
}

}  // namespace pelmor::analyser
