// The plug-in's analyser table.
#include "plugins/stilldec/Stilldec.h"

namespace pelmor::analyser {

std::span<const AnalyzerTableEntry> AnalyzerTable() {
  // The array is static because the returned span only points at it and must stay valid after the
  // call.
  static const AnalyzerTableEntry kTable[] = {{stilldec::kStilldecGuid, &stilldec::CreateStilldec},
                                              {stilldec::kStilldecEventGuid, &stilldec::CreateStilldecEvent}};
  return kTable;
}

}  // namespace pelmor::analyser
