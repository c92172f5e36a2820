// The plug-in's analyser table.
#include "plugins/ncmdec/Ncmdec.h"

namespace pelmor::analyser {

std::span<const AnalyzerTableEntry> AnalyzerTable() {
  static const AnalyzerTableEntry kTable[] = {{ncmdec::kTransferBlockGuid, &ncmdec::CreateTransferBlock}};
  return kTable;
}

}  // namespace pelmor::analyser
