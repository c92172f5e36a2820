// What the decoding plug-ins may ask of the device model: the endpoints of a device and of one
// interface, one endpoint's address and description, and the request decoder an external class
// decoder makes for one interface. The objects behind these interfaces belong to the core; they
// are reached through the getters of their owners, never through QueryInterface.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"

// One endpoint's description. Transfer types: 0 control, 1 isochronous, 2 bulk, 3 interrupt,
// 4 not known.
struct IEndpointDesc : IUnknown {
  virtual std::int32_t GetAttributes() = 0;
  // 1 to 3.
  virtual std::uint16_t GetTransactionsPerMicroframe() = 0;

 protected:
  ~IEndpointDesc() = default;
};

// One endpoint of an interface.
struct IUsbEndpointInfo : IUnknown {
  // Writes the endpoint address (bit 7 set for IN) and gives the pointer back.
  virtual std::uint8_t* GetAddress(std::uint8_t* out) = 0;

 protected:
  ~IUsbEndpointInfo() = default;
};

// The endpoints of one interface (or of a device declared without interfaces).
struct IUsbInterfaceInfo : IUnknown {
  // The first endpoint, in the interface's order, whose direction bit (address bit 7) equals
  // `in` (1 IN, 0 OUT) and whose transfer type equals `type`; false when none.
  virtual bool FindEndpoint(std::int32_t in, std::int32_t type, IUsbEndpointInfo** out) = 0;
  // The transfer type of the endpoint with the same number and direction; 4 when none.
  virtual std::int32_t GetEndpointAttributes(std::uint8_t address) = 0;

 protected:
  ~IUsbInterfaceInfo() = default;
};

// The endpoints a device has in use, by number.
struct IEndpointCollection : IUnknown {
  // The lowest endpoint number 0 to 15 of that direction (1 IN, any other value OUT) and
  // transfer type; 0 when none.
  virtual std::uint8_t FindEndpointNumber(std::int32_t in, std::int32_t type) = 0;

 protected:
  ~IEndpointCollection() = default;
};

// The class requests of one interface as an external class decoder understands them.
struct IExternalRequstDecoder : IUnknown {
  // The name of the description table that decodes this request (8 setup bytes), or null when
  // the decoder does not know it.
  virtual const char* GetRequestTableName(std::uint32_t interfaceKey, const std::uint8_t* setup) = 0;

 protected:
  ~IExternalRequstDecoder() = default;
};
