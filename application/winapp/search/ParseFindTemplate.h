// Reading search templates: the text of one template file into a template list, and every
// "*.find_template" file of a folder into one list.
#pragma once

#include <cstdint>
#include <string>

#include "application/winapp/search/FindTemplateInterfaces.h"

namespace search {

// The variation index that selects the second alternative of every value; any other index
// (0xFFFF in use) selects the first.
inline constexpr std::uint16_t kVariationSecond = 1;
inline constexpr std::uint16_t kVariationFirst = 0xFFFF;

// Parses the bytes up to the first NUL. True with a new list of the groups the text defines
// (possibly none); false, with *out untouched, on a lexical error or a pattern or group that
// cannot be made. Syntax errors are reported on stderr ("<arguments>:line:column: message")
// and the parse goes on after them. One parse at a time (UI thread).
bool ParseFindTemplate(const char* text, std::uint16_t variation, IFindTemplateList** out);

// Reads one file whole and parses it; false when the file cannot be read or does not parse.
bool LoadTemplateFile(const std::string& path, std::uint16_t variation, IFindTemplateList** out);

// Every "*.find_template" file of the folder, sorted by name, joined into one list (files that
// cannot be read or parsed are left out). False when no file gave a list.
bool LoadFindTemplates(const std::string& folder, std::uint16_t variation, IFindTemplateList** out);

}  // namespace search
