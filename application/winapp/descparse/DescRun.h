// Decoding with the loaded description: table runs over data segments and their results, runs
// by name, small expression texts for display strings, and the definition lookups.
#pragma once

#include <cstdint>
#include <string>

#include "application/winapp/descparse/DescInterfaces.h"
#include "application/winapp/descparse/RunData.h"
#include "platform/win/sync.h"

namespace DescParse {

// Held by every table run and every value read of a result.
pelmor::win::CriticalSection& DecodingLock();

// Runs the table over the segments (the caller's segment position does not move; the cursors
// are shared). `tree` null: no contents tree wanted. With a parent, the new result's frame is
// attached under the parent's. False, with nothing handed out, when the run fails.
bool RunTable(IParseTable* table, const DataSegments& segments, StringSource* strings, ContentsNodePtr* tree,
              IParseResult* parent, IParseResult** result);
bool RunTableByName(const char* name, const DataSegments& segments, StringSource* strings, ContentsNodePtr* tree,
                    IParseResult** result);

// A table looked up once and kept by the caller; looked up again after the description was
// loaded anew.
struct CachedTable {
  ComPtr<IParseTable> table;
  uint64_t generation = 0;
};
bool RunTableByCachedName(const char* name, CachedTable* cache, const DataSegments& segments, StringSource* strings,
                          ContentsNodePtr* tree, IParseResult** result);

// Evaluates an expression text with one or two numbers pushed (the second on top) and gives
// its string. The text sees the system variables and the loaded description's words, lists and
// strings; a name it does not know is an error.
bool EvaluateExpressionWithArg(std::string* out, const char* expression, uint32_t number);
bool EvaluateExpressionWithArgs(std::string* out, const char* expression, uint32_t first, uint32_t second);

bool FindClassSpecific(const uint8_t* key, IClassVendorSpecific** out);
bool FindVendorSpecific(const uint16_t* key, IClassVendorSpecific** out);
bool GetSupportedClasses(IEnumSupportedClasses** out);

// The named value of a result as one byte or one 16-bit word, or the default.
uint8_t GetResultByte(IParseResult* result, const char* name, uint8_t defaultValue);
uint16_t GetResultWord(IParseResult* result, const char* name, uint16_t defaultValue);

// Where the device model hands the command-structure data an analyser recognised (its record
// layout belongs to the device model).
using CommandDataReader = bool (*)(CmdStructAnalyzeContext* context, DataSegments* out);
void SetCommandDataReader(CommandDataReader reader);
CommandDataReader GetCommandDataReader();

}  // namespace DescParse
