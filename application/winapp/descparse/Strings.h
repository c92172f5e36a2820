// String sets: texts written with one literal per user-interface language; the literal of the
// loaded language column is chosen when the description is read.
#pragma once

#include "application/winapp/descparse/DescInterfaces.h"

namespace DescParse {

ComPtr<IStrings> CreateParseStrings();

// The root section "strings" (fills the collection's default strings set).
bool ParseStringsRootSection(NetlistCursor& cursor, IParseCollection* collection);

}  // namespace DescParse
