/*
 * Picks the name of the decode table for a video-class control request. The request key must be
 * one of the accepted values, then the entity id decides: 0 gets one fixed name, another id is
 * looked up among the units learned for the interface key and named by its subtype. A step that
 * finds no match ends with null.
 */
#include "plugins/motiondec/Motiondec.h"

namespace motiondec {

using pelmor::classdec::RequestEntity;
using pelmor::classdec::RequestKey;

bool IsVideoRequestKey(std::uint16_t key) {
  switch (key) {
    // The high byte is the request code and the low byte the request type: 0x86A1 is GET_INFO
    // (0x86) from an interface (0xA1).
    case 0x0121:  // SET_CUR
    case 0x81A1:  // GET_CUR
    case 0x82A1:  // GET_MIN
    case 0x83A1:  // GET_MAX
    case 0x84A1:  // GET_RES
    case 0x85A1:  // GET_LEN
    case 0x86A1:  // GET_INFO
    case 0x87A1:  // GET_DEF
      return true;
    default:
      return false;
  }
}

namespace VideoClass {

const char* UnitTableName(const TermUnitType& unit, bool getInfo) {
  switch (unit.subtype) {
    case 2:  // input terminal
      if (unit.type == kCameraTerminalType)
        return getInfo ? "ClsReq_VC1_GetInfoCameraTerminal" : "ClsReq_VC1_SetGetCameraTerminal";
      // An input terminal that is not a camera shares the generic names with output terminals.
      [[fallthrough]];
    case 3:  // output terminal
      return getInfo ? "ClsReq_VC1_GetInfoGenericControlRequest" : "ClsReq_VC1_GenericControlRequest";
    case 4:
      return getInfo ? "ClsReq_VC1_GetInfoSelectorUnitControl" : "ClsReq_VC1_SetGetSelectorUnitControl";
    case 5:
      return getInfo ? "ClsReq_VC1_GetInfoProcessingUnit" : "ClsReq_VC1_SetGetProcessingUnit";
    case 6:
      return getInfo ? "ClsReq_VC1_GetInfoExtensionUnit" : "ClsReq_VC1_SetGetExtensionUnit";
    default:
      return nullptr;
  }
}

const char* ExternalInterfaceSSForVideoControl::GetRequestTableName(std::uint32_t interfaceKey,
                                                                    const std::uint8_t* setup) {
  if (!setup) return nullptr;
  const std::uint16_t key = RequestKey(setup);
  if (!IsVideoRequestKey(key)) return nullptr;
  const std::uint8_t entity = RequestEntity(setup);
  if (entity == 0) return "ClsReq_VC1_GetSetInterfaceControlRequest";
  const TermUnitType* unit = Find(interfaceKey, entity);
  return unit ? UnitTableName(*unit, key == kGetInfoKey) : nullptr;
}

}  // namespace VideoClass

bool CreateVideoControlDecoder(pelmor::sdk::IUsbExternalClassDecoder** out) {
  return out && RCObject2<VideoClass::ExternalClassDecoder>::Create(out);
}

}  // namespace motiondec
