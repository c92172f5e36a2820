// The audio class decoders: audio control (class 1, sub-class 1) names a control request by the
// terminal or unit it addresses; audio streaming (class 1, sub-class 2) by the format of the
// interface's stream.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "plugins/shared/classdec/ClassDecoderFramework.h"

namespace sounddec {

using pelmor::classdec::TermUnitType;

// SET_CUR ... SET_MEM to an interface and GET_CUR ... GET_MEM from one.
bool IsAudioRequestKey(std::uint16_t key);

// The table that decodes a request to a learned terminal or unit, or null.
const char* AudioControlTableName(const TermUnitType& unit, std::uint8_t controlSelector);

namespace AudioControlClass {

// The requests of one interface, named by a copy of its units.
class ExternalInterfaceSSForAudioControl : public pelmor::classdec::UnitRequestDecoderBase {
 public:
  const char* GetRequestTableName(std::uint32_t interfaceKey, const std::uint8_t* setup) override;

 protected:
  ExternalInterfaceSSForAudioControl() = default;
  ~ExternalInterfaceSSForAudioControl() = default;
};

struct DecoderTraits {
  static constexpr pelmor::sdk::ClassTriple kClassCode{1, 1, 0};
  static constexpr const char* kTypeName = "wProcessType";
  using RequestDecoder = ExternalInterfaceSSForAudioControl;
};
// Learns the terminals and units of every interface key of the class.
using ExternalClassDecoder = pelmor::classdec::UnitClassDecoder<DecoderTraits>;

}  // namespace AudioControlClass

namespace AudioStreamingClass {

// The format tag of a stream before any format descriptor was learned.
inline constexpr std::uint16_t kNoFormatTag = 0x1000;
inline constexpr std::uint16_t kMpegFormatTag = 0x1001;
inline constexpr std::uint16_t kAc3FormatTag = 0x1002;

// Learns the format tag of every audio-streaming interface key (the last one learned wins).
class ExternalClassDecoder : public RCObjectRootEx<RCObjectMultiThreadModel>,
                             public pelmor::sdk::IUsbExternalClassDecoder {
 public:
  bool GetClassCode(pelmor::sdk::ClassTriple* out) override;
  bool LearnDescriptor(std::uint32_t interfaceKey, IDescriptorChunk* descriptor, IDescriptorParser* parser) override;
  bool CreateRequestDecoder(std::uint32_t interfaceKey, std::uint8_t unused, IExternalRequstDecoder** out) override;

 protected:
  ExternalClassDecoder() = default;
  ~ExternalClassDecoder() = default;

 private:
  std::mutex lock_;
  std::map<std::uint32_t, std::uint16_t> formatTags_;
};

// The requests of one interface, named by the format tag it had when it was built.
class ExternalInterfaceSSForAudioStreaming : public RCObjectRootEx<RCObjectMultiThreadModel>,
                                             public IExternalRequstDecoder {
 public:
  bool Setup(std::uint16_t formatTag) {
    formatTag_ = formatTag;
    return true;
  }
  const char* GetRequestTableName(std::uint32_t interfaceKey, const std::uint8_t* setup) override;

 protected:
  ExternalInterfaceSSForAudioStreaming() = default;
  ~ExternalInterfaceSSForAudioStreaming() = default;

 private:
  std::uint16_t formatTag_ = kNoFormatTag;
};

}  // namespace AudioStreamingClass

// The plug-in's decoders: index 0 audio control, index 1 audio streaming.
bool CreateAudioControlDecoder(pelmor::sdk::IUsbExternalClassDecoder** out);
bool CreateAudioStreamingDecoder(pelmor::sdk::IUsbExternalClassDecoder** out);

}  // namespace sounddec
