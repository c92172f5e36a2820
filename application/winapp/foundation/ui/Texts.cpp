/*
 * Supplies texts in three forms: counted string objects handed out through an interface pointer,
 * string-table texts taken as they stand or formatted, and fixed English messages for system error
 * codes. A counted text is either a new object with its own copy or the one static empty object
 * that callers share. The other functions return their strings by value, so the caller owns the
 * result.
 */
#include "application/winapp/foundation/ui/Texts.h"

#include <wx/string.h>

#include <cstdarg>

#include "platform/ui/resources.h"

namespace {

class StringEx : public RCObjectRootEx<RCObjectSingleThreadModel>, public IStringEx {
 public:
  bool Setup(const char* text) {
    // A null text is stored as an empty one, so GetString returns a terminated string in both
    // cases.
    text_ = text ? text : "";
    return true;
  }
  const char* GetString() override { return text_.c_str(); }

 private:
  std::string text_;
};

class NullString : public RCObjectRootEx<RCObjectSingleThreadModel>, public IStringEx {
 public:
  const char* GetString() override { return ""; }
};

RCObject2WithoutDeleting<NullString> g_nullString;

// The message texts of the error codes this system's platform layer reports.
struct SystemMessage {
  DWORD code;
  const char* text;
};
// Each code stands here once; with a duplicate, the later entry would win in FormatSystemMessage.
constexpr SystemMessage kSystemMessages[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {14, "Not enough memory resources are available to complete this operation.\r\n"},
    {21, "The device is not ready.\r\n"},
    {29, "The system cannot write to the specified device.\r\n"},
    {30, "The system cannot read from the specified device.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {39, "The disk is full.\r\n"},
    {80, "The file exists.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {121, "The semaphore timeout period has expired.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {1167, "The device is not connected.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
};
}  // namespace

bool GetNullString(IStringEx** out) {
  // The caller gets a reference of its own to release, as with a text from CreateStringEx.
  g_nullString.AddRef();
  *out = &g_nullString;
  return true;
}

bool CreateStringEx(IStringEx** out, const char* text) { return RCObject2<StringEx, const char*>::Create(out, text); }

std::string FormatResourceString(UINT id, ...) {
  // Held in a local because the formatter reads its characters through a bare pointer. The
  // arguments must match the conversions in the string-table text, which the compiler cannot
  // check.
  const std::string format = pelmor::ui::LoadResourceString(id);
  va_list args;
  va_start(args, id);
  std::string s = pelmor::ui::FormatTextV(format.c_str(), args);
  va_end(args);
  return s;
}

wxString ResourceWxText(UINT id) { return wxString::FromUTF8(pelmor::ui::LoadResourceString(id)); }

std::string FormatSystemMessage(DWORD code) {
  // Stays empty when no code matches. For code 5 the 19 characters of "Access is denied.\r\n" are
  // found and the last two taken off, which leaves 17.
  std::string text;
  for (const auto& m : kSystemMessages)
    if (m.code == code) text = m.text;
  while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}
