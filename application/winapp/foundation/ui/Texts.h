// Counted immutable texts, string-table formatting and system message texts.
#pragma once

#include <string>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/types.h"

class wxString;

struct IStringEx : IUnknown {
  // The NUL-terminated text, valid while the object lives.
  virtual const char* GetString() = 0;

 protected:
  ~IStringEx() = default;
};

// The static empty text with one more reference; always true.
bool GetNullString(IStringEx** out);
// A new text holding a copy of `text`; true.
bool CreateStringEx(IStringEx** out, const char* text);

// The string-table text `id` formatted printf-style with the further arguments.
std::string FormatResourceString(UINT id, ...);

// The string-table text `id` as it stands (no formatting); empty when there is none.
wxString ResourceWxText(UINT id);

// The label of the Retry button of a question that offers Retry and Cancel.
constexpr unsigned kIdsRetryButton = 64462;

// The system's message text for an error code, without trailing line breaks; empty when the
// code is unknown.
std::string FormatSystemMessage(DWORD code);

