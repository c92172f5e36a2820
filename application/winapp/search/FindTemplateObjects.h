// The classes behind the template interfaces and their creators.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "application/winapp/search/FindTemplateInterfaces.h"

namespace search {

// Creation parameter of the container classes: the elements [first, last), each appended with
// a reference of its own.
template <class I>
struct SetupParam_Templ {
  I* const* first = nullptr;
  I* const* last = nullptr;
};

bool CreateStringX(IString** out, const char* text);
bool CreateFindTemplateList(IFindTemplateList** out, const SetupParam_Templ<IFindGroup>& groups);
bool CreateFindGroup(IFindGroup** out, const char* label, const SetupParam_Templ<IFindPattern>& patterns);
// Setup expands the transaction code into the shape-code list; false when the code cannot be
// read.
bool CreateFindPattern(IFindPattern** out, const char* label, const AddrEndpBitmap& endpoints, const char* code,
                       bool anchored, const SetupParam_Templ<IFindPatternUnit>& units);

// The shape-code list of a three-letter transaction code (token S, O, I or "*"; data D or "*";
// handshake A, E, N, S, Y, "-" or "*"); bytes after the third are ignored. False when a byte
// is missing or not allowed.
bool ParseTransactionCode(std::string_view code, std::string* list);

}  // namespace search
