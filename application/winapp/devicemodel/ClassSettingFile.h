// Class-setting files (".ucs"): the class setting of one device as an XML document.
//
//   QRX-ClassSetting
//    Device
//     ClassCode, CompositeDevice, ProductID, ProtocolCode, ReleaseNumber, SimpleDevice,
//     SubclassCode, VendorID                     (written in this order, every one present)
//     SimpleDevice    / EndpointNumber number="address" / EndpointName  (class code not 0)
//     CompositeDevice / InterfaceNumber number="n"      / the six codes, EndpointNumber ...
//
// The six codes are the key of the definition (a class definition writes 65535 as
// vendor, product and release, a vendor definition 255 as the three class codes); endpoint
// types are stored by their display names. Numbers are decimal. Reading resolves the codes
// against lists of definitions (the first equal key wins) and the names against the
// definition's endpoint types (byte for byte); an unknown name is skipped.
//
// An import builds the device afresh and replaces the model's device content only when the
// whole file was read: a failed import leaves the model as it was. A file that is not such a
// document (another root, an element this format does not have, a key attribute missing, a
// number beyond 32 bits, more than kMaxClassSettingFileSize bytes) fails with a message.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "application/winapp/descparse/DescInterfaces.h"
#include "application/winapp/devicemodel/ClassInfo.h"
#include "platform/com/comptr.h"

namespace UsbDB {

// The definitions a file's codes are resolved against, in the order offered to the user.
using SpecificList = std::span<const ComPtr<DescParse::IClassVendorSpecific>>;

inline constexpr std::size_t kMaxClassSettingFileSize = 4u << 20;

// The first definition of the list whose key equals the key (SpecKeyEquals).
bool FindListedSpecific(SpecificList list, const DescParse::SpecKey& key, DescParse::IClassVendorSpecific** out);
// The first endpoint type of the definition whose display name equals the text byte for byte.
bool FindEndpointTypeByName(DescParse::IClassVendorSpecific* specific, std::string_view name, ::IEndpointType** out);

// Writes the device's setting as a document text. False, with *error, when the model cannot be
// read (a conjunction with candidates but none selected, a definition without a key).
bool ExportClassSettingText(IClassInfo_Device* device, std::string* text, std::string* error = nullptr);
// Writes the document to the path (replaced atomically; nothing written on failure).
bool ExportClassSetting(IClassInfo_Device* device, const std::filesystem::path& path, std::string* error = nullptr);

// Reads a document into the device: the device-level codes are resolved in deviceList, the
// codes of each interface in interfaceList. On false the device is unchanged and *error says why.
bool ImportClassSettingText(IClassInfo_Device* device, std::string_view text, SpecificList deviceList,
                            SpecificList interfaceList, std::string* error = nullptr);
bool ImportClassSetting(IClassInfo_Device* device, const std::filesystem::path& path, SpecificList deviceList,
                        SpecificList interfaceList, std::string* error = nullptr);

}  // namespace UsbDB
