// Entry points of the description language: loading and releasing the description, the
// process-wide loaded collection, and the root-section dispatch.
#pragma once

#include <cstdint>
#include <string>

#include "application/winapp/descparse/Catalog.h"
#include "application/winapp/descparse/DescInterfaces.h"
#include "application/winapp/descparse/DescMessages.h"
#include "application/winapp/descparse/Expression.h"
#include "application/winapp/descparse/NetlistParser.h"

namespace DescParse {

inline constexpr uint16_t kLanguageJapanese = 1;
inline constexpr uint16_t kLanguageDefault = 0xFFFF;
inline constexpr const char* kRootDescriptionName = "parser.zuz";

// SetMessageCallback (DescMessages.h) and SetStackDumpSink (Expression.h) are installed by the
// application before loading when its description log window is open.

// Checks the catalogue, reads the root file with its includes and its root sections into a
// new collection and makes it the loaded one. On failure the previous one stays.
// A failed catalogue check also queues and delivers a description message naming the file.
bool LoadDescription(const std::string& directory, uint16_t languageColumn, const std::string& rootName);
// The catalogue check of the last LoadDescription call (its failure None when it passed).
CatalogCheck LastCatalogCheck();
bool IsDescriptionLoaded();
void ReleaseDescription();
// The loaded collection, or none.
ComPtr<IParseCollection> GetLoadedCollection();

// Values of the last LoadDescription call.
uint16_t GetLanguageColumn();
void SetLanguageColumn(uint16_t column);
const std::string& GetDescriptionDirectory();
void SetDescriptionDirectory(const std::string& directory);

// A new, empty collection.
ComPtr<IParseCollection> CreateParseCollection();

// Reads the root sections of a NUL-terminated text into a collection.
bool ParseRootSections(const char* text, IParseCollection* collection);

// Root sections. A parser reads its section from the cursor (standing after the keyword) and
// leaves the cursor after it.
using SectionParser = bool (*)(NetlistCursor& cursor, IParseCollection* collection);
enum class SectionKind { Table, Sub, List, ListMap, VendorList, Strings, Word, Struct, Class, Vendor, Count };
// Installs the parser of a section kind. A kind without a parser reports that the section
// cannot be read, fails the load and skips to the next section keyword.
void SetSectionParser(SectionKind kind, SectionParser parser);

// Call statements queued while sections are read; bound after every section was read.
void QueueCallStatement(ICallStatement* call);
bool BindCallStatements(IParseCollection* collection);
size_t QueuedCallStatementCount();

// Hooks run by ReleaseDescription after the collection is released (process-wide singletons
// of the macros that hold description objects).
void AddReleaseHook(void (*hook)());

// The chained definition of a found one and the generic one (made by the definition
// sections); without a maker the found definition is answered as it is.
using ChainedSpecMaker = bool (*)(IClassVendorSpecific* found, IClassVendorSpecific* generic,
                                  IClassVendorSpecific** out);
void SetChainedSpecMaker(ChainedSpecMaker maker);

// Lookups in the plug-in registries of the application (installed at start-up; without them
// a description that names a plug-in drops that entry with its message).
struct PluginLookups {
  bool (*findRequestReader)(const GUID& id, pelmor::sdk::IRequestReaderEx** out) = nullptr;
  bool (*createBuiltinAnalyzer)(const GUID& id, IEndpointType* const* first, IEndpointType* const* last,
                                ICmdStructAnalyzer** out) = nullptr;
  bool (*findObjectViewer)(const GUID& id, pelmor::sdk::IObjectViewer** out) = nullptr;
};
void SetPluginLookups(const PluginLookups& lookups);
const PluginLookups& GetPluginLookups();

}  // namespace DescParse
