// The plug-in's analyser table: one analyser class in three instances.
#include "plugins/plaindec/Plaindec.h"

namespace pelmor::analyser {

std::span<const AnalyzerTableEntry> AnalyzerTable() {
  static const AnalyzerTableEntry kTable[] = {{plaindec::kBulkOutGuid, &plaindec::CreateBulkOut},
                                              {plaindec::kBulkInGuid, &plaindec::CreateBulkIn},
                                              {plaindec::kInterruptInGuid, &plaindec::CreateInterruptIn}};
  return kTable;
}

}  // namespace pelmor::analyser
