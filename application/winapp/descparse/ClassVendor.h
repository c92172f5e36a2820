// Class and vendor definitions of the description: requests, descriptors, command
// structures and endpoint types of one device class or vendor product.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "application/winapp/descparse/DescInterfaces.h"

namespace DescParse {

// Longest byte chain a descriptor entry may compare; longer entries are refused when read.
inline constexpr size_t kMaxDescriptorChain = 102;

// The found definition in front of the generic one.
bool MakeChainedSpecific(IClassVendorSpecific* found, IClassVendorSpecific* generic, IClassVendorSpecific** out);

bool CreateEndpointType(const std::string& displayName, uint8_t direction, uint8_t transferType, int32_t number,
                        ComPtr<IEndpointType>* out);
bool CreateRequestParserHolder(IParseTable* table, ComPtr<IRequestParserHolder>* out);

}  // namespace DescParse
