/*
 * Finds the name of the table that decodes a USB audio class request, or null when there is none.
 * Descriptors are learned first: the shared framework keeps the terminals and units for audio
 * control, while LearnDescriptor here keeps one format tag per streaming interface key.
 * CreateRequestDecoder then builds a decoder whose GetRequestTableName filters requests with
 * IsAudioRequestKey before it picks a table. lock_ guards the tag map, which learning and creation
 * share; a finished streaming decoder no longer needs it.
 */
#include "plugins/sounddec/Sounddec.h"

namespace sounddec {

using pelmor::classdec::ControlSelector;
using pelmor::classdec::RequestEntity;
using pelmor::classdec::RequestKey;

// The low byte of the key is the request type, the high byte the request code, and their
// directions must agree. 0x81A1 passes as a read, while 0x8121 fails because type 0x21 takes only
// the codes 0x01 to 0x05.
bool IsAudioRequestKey(std::uint16_t key) {
  const std::uint8_t type = key & 0xFF, request = key >> 8;
  if (type == 0x21) return request >= 0x01 && request <= 0x05;
  if (type == 0xA1) return request >= 0x81 && request <= 0x85;
  return false;
}

namespace {

const char* FeatureUnitTable(std::uint8_t controlSelector) {
  switch (controlSelector) {
    case 1: return "ClsReq_AC1_SetGetFeatureUnit_MuteControl";
    case 2: return "ClsReq_AC1_SetGetFeatureUnit_VolumeControl";
    case 3:
    case 4:
    case 5: return "ClsReq_AC1_SetGetFeatureUnit_BassMidTrebleControl";
    case 6: return "ClsReq_AC1_SetGetFeatureUnit_GEQControl";
    case 7: return "ClsReq_AC1_SetGetFeatureUnit_AGCControl";
    case 8: return "ClsReq_AC1_SetGetFeatureUnit_DelayControl";
    case 9: return "ClsReq_AC1_SetGetFeatureUnit_BassBoostControl";
    case 10: return "ClsReq_AC1_SetGetFeatureUnit_LoudnessControl";
    default: return nullptr;
  }
}

const char* ProcessingUnitTable(std::uint16_t processType) {
  switch (processType) {
    case 1: return "ClsReq_AC1_SetGetProcessingUnit_UpDownMixer";
    case 2: return "ClsReq_AC1_SetGetProcessingUnit_DolbyPrologic";
    case 3: return "ClsReq_AC1_SetGetProcessingUnit_StereoExtension";
    case 4: return "ClsReq_AC1_SetGetProcessingUnit_Reverberation";
    case 5: return "ClsReq_AC1_SetGetProcessingUnit_Chorus";
    case 6: return "ClsReq_AC1_SetGetProcessingUnit_DynRangeCompressor";
    default: return nullptr;
  }
}

}  // namespace

// The selector counts only for feature units and unit.type only for processing units. A subtype 6
// unit with selector 4 gets the bass, mid and treble table, with selector 11 null.
const char* AudioControlTableName(const TermUnitType& unit, std::uint8_t controlSelector) {
  switch (unit.subtype) {
    case 2:  // input terminal
    case 3:  // output terminal
      return "ClsReq_AC1_CopyProtectControl";
    case 4: return "ClsReq_AC1_SetGetMixerUnitControl";
    case 5: return "ClsReq_AC1_SetGetSelectorUnitControl";
    case 6: return FeatureUnitTable(controlSelector);
    case 7: return ProcessingUnitTable(unit.type);
    case 8: return "ClsReq_AC1_SetGetExtensionUnit";
    default: return nullptr;
  }
}

namespace AudioControlClass {

const char* ExternalInterfaceSSForAudioControl::GetRequestTableName(std::uint32_t interfaceKey,
                                                                    const std::uint8_t* setup) {
  if (!setup || !IsAudioRequestKey(RequestKey(setup))) return nullptr;
  // A request to an entity that was not learned for this interface key gets no table name.
  const TermUnitType* unit = Find(interfaceKey, RequestEntity(setup));
  return unit ? AudioControlTableName(*unit, ControlSelector(setup)) : nullptr;
}

}  // namespace AudioControlClass

namespace AudioStreamingClass {

bool ExternalClassDecoder::GetClassCode(pelmor::sdk::ClassTriple* out) {
  if (!out) return false;
  *out = {1, 2, 0};
  return true;
}

bool ExternalClassDecoder::LearnDescriptor(std::uint32_t interfaceKey, IDescriptorChunk* descriptor,
                                           IDescriptorParser* parser) {
  ComPtr<DescParse::IParseResult> result;
  if (!pelmor::classdec::ParseDescriptor(descriptor, parser, result.ReleaseAndGetAddressOf())) return false;
  std::uint32_t tag = 0;
  // A descriptor without this field is no failure; a tag learned earlier stays as it was.
  if (!result->GetValue("wFormatTag", &tag)) return true;
  try {
    std::lock_guard lock(lock_);
    formatTags_[interfaceKey] = static_cast<std::uint16_t>(tag);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// An interface key without a learned tag still gets a decoder, which then names no table. The tag
// is copied out under the lock, so descriptors learned later do not change a decoder that already
// exists.
bool ExternalClassDecoder::CreateRequestDecoder(std::uint32_t interfaceKey, std::uint8_t, IExternalRequstDecoder** out) {
  if (!out) return false;
  std::uint16_t tag = kNoFormatTag;
  {
    std::lock_guard lock(lock_);
    const auto it = formatTags_.find(interfaceKey);
    if (it != formatTags_.end()) tag = it->second;
  }
  return RCObject2<ExternalInterfaceSSForAudioStreaming, std::uint16_t>::Create(out, tag);
}

const char* ExternalInterfaceSSForAudioStreaming::GetRequestTableName(std::uint32_t, const std::uint8_t* setup) {
  if (!setup || !IsAudioRequestKey(RequestKey(setup))) return nullptr;
  switch (formatTag_) {
    case kMpegFormatTag: return "ClsReq_AS1_SetGetMPEGControlRequest";
    case kAc3FormatTag: return "ClsReq_AS1_SetGetAC3ControlRequest";
    default: return nullptr;
  }
}

}  // namespace AudioStreamingClass

bool CreateAudioControlDecoder(pelmor::sdk::IUsbExternalClassDecoder** out) {
  return out && RCObject2<AudioControlClass::ExternalClassDecoder>::Create(out);
}

bool CreateAudioStreamingDecoder(pelmor::sdk::IUsbExternalClassDecoder** out) {
  return out && RCObject2<AudioStreamingClass::ExternalClassDecoder>::Create(out);
}

}  // namespace sounddec
