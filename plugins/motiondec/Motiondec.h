// The video-control class decoder (class 14, sub-class 1): names a control request by the entity
// it addresses, the interface itself (entity 0) or a learned terminal or unit, with GET_INFO
// getting tables of its own.
#pragma once

#include <cstdint>

#include "plugins/shared/classdec/ClassDecoderFramework.h"

namespace motiondec {

inline constexpr std::uint16_t kGetInfoKey = 0x86A1;
inline constexpr std::uint16_t kCameraTerminalType = 0x0201;

// SET_CUR to an interface and GET_CUR, GET_MIN, GET_MAX, GET_RES, GET_LEN, GET_INFO, GET_DEF from one.
bool IsVideoRequestKey(std::uint16_t key);

namespace VideoClass {

// A terminal or unit; its type is the terminal type of a terminal (0xFFFF for a unit).
using TermUnitType = pelmor::classdec::TermUnitType;

// The table that decodes a request to a learned terminal or unit, or null.
const char* UnitTableName(const TermUnitType& unit, bool getInfo);

// The requests of one interface, named by a copy of its units.
class ExternalInterfaceSSForVideoControl : public pelmor::classdec::UnitRequestDecoderBase {
 public:
  const char* GetRequestTableName(std::uint32_t interfaceKey, const std::uint8_t* setup) override;

 protected:
  ExternalInterfaceSSForVideoControl() = default;
  ~ExternalInterfaceSSForVideoControl() = default;
};

struct DecoderTraits {
  static constexpr pelmor::sdk::ClassTriple kClassCode{14, 1, 0};
  static constexpr const char* kTypeName = "type";
  using RequestDecoder = ExternalInterfaceSSForVideoControl;
};
// Learns the terminals and units of every interface key of the class.
using ExternalClassDecoder = pelmor::classdec::UnitClassDecoder<DecoderTraits>;

}  // namespace VideoClass

// The plug-in's one decoder.
bool CreateVideoControlDecoder(pelmor::sdk::IUsbExternalClassDecoder** out);

}  // namespace motiondec
