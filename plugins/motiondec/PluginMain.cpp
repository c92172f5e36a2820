// The plug-in's one decoder: video control.
#include "plugins/motiondec/Motiondec.h"

namespace pelmor::classdec {

std::span<const DecoderCreator> ClassDecoderTable() {
  static constexpr DecoderCreator kTable[] = {&motiondec::CreateVideoControlDecoder};
  return kTable;
}

}  // namespace pelmor::classdec
