// The plug-in's decoders: audio control, then audio streaming.
#include "plugins/sounddec/Sounddec.h"

namespace pelmor::classdec {

std::span<const DecoderCreator> ClassDecoderTable() {
  static constexpr DecoderCreator kTable[] = {&sounddec::CreateAudioControlDecoder,
                                              &sounddec::CreateAudioStreamingDecoder};
  return kTable;
}

}  // namespace pelmor::classdec
