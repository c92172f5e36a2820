// Lists (entries numbered from 0) and list maps (entries under numeric keys): a number turned
// into a text. The vendor list is a list map read from "usb.if".
#pragma once

#include <map>
#include <string>

#include "application/winapp/descparse/DescInterfaces.h"
#include "application/winapp/descparse/NetlistParser.h"

namespace DescParse {

inline constexpr const char* kVendorListFileName = "usb.if";
inline constexpr const char* kUndefinedVendorText = "[undefined]";

// Body readers (also used by the inline lists of the macros).
bool ReadListBody(NetlistCursor body, IParseCollection* collection, ComPtr<IListBlock>& out);
bool ReadListMapBody(NetlistCursor body, IParseCollection* collection, ComPtr<IListBlock>& out);

// A list map made from entries (the vendor list and tests use it).
ComPtr<IListBlock> CreateListMap(std::map<uint32_t, std::string> entries, std::string defaultText);

// Reads the vendor list text ("usb.if"): lines ended by LF, CR or CR LF, the last one also
// without a line end; '#' lines and empty lines skipped; "decimal id|name", the first line of
// an id wins. False for a line without '|' or with an id of 0 or none.
bool ParseVendorListText(const std::string& text, std::map<uint32_t, std::string>* entries);

// Root sections.
bool ParseListRootSection(NetlistCursor& cursor, IParseCollection* collection);
bool ParseListMapRootSection(NetlistCursor& cursor, IParseCollection* collection);
bool ParseVendorListRootSection(NetlistCursor& cursor, IParseCollection* collection);

}  // namespace DescParse
