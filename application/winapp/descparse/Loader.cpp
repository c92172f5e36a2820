// Loading the description: catalogue check, source text, root sections, binding, and the
// process-wide loaded collection.
#include <cstring>
#include <vector>

#include "application/winapp/descparse/Catalog.h"
#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/descparse/Keyword.h"
#include "application/winapp/descparse/Lists.h"
#include "application/winapp/descparse/Strings.h"
#include "application/winapp/descparse/Tables.h"
#include "application/winapp/descparse/Variables.h"

namespace DescParse {

namespace {

// The state shared by loading and by the accessors below. Call statements collect here while
// sections are read and are drained by BindCallStatements; the release hooks stay registered for
// the life of the process.
struct LoaderState {
  ComPtr<IParseCollection> loaded;
  std::string directory;
  uint16_t languageColumn = kLanguageDefault;
  std::vector<ComPtr<ICallStatement>> calls;
  std::vector<void (*)()> releaseHooks;
  CatalogCheck catalogCheck;
};

LoaderState& State() {
  // A local static is constructed on first use, so code that runs during static initialisation can
  // already call the functions that rely on it.
  static LoaderState state;
  return state;
}

// The section keyword table, in lookup order.
const KeywordEntry kSectionKeywords[] = {
    {"table", static_cast<int32_t>(SectionKind::Table)},
    {"sub", static_cast<int32_t>(SectionKind::Sub)},
    {"list", static_cast<int32_t>(SectionKind::List)},
    {"list_map", static_cast<int32_t>(SectionKind::ListMap)},
    {"vendor_list", static_cast<int32_t>(SectionKind::VendorList)},
    {"strings", static_cast<int32_t>(SectionKind::Strings)},
    {"word", static_cast<int32_t>(SectionKind::Word)},
    {"struct", static_cast<int32_t>(SectionKind::Struct)},
    {"class", static_cast<int32_t>(SectionKind::Class)},
    {"vendor", static_cast<int32_t>(SectionKind::Vendor)},
};
// Sizes the parser array and also serves as the length of the keyword table, so a new section kind
// needs an entry in both.
constexpr int kSectionCount = static_cast<int>(SectionKind::Count);

// Indexed by the SectionKind value that the keyword lookup returns, so the order must follow the
// enumeration and not merely the keyword table.
SectionParser g_sectionParsers[kSectionCount] = {
    ParseTableSection,          // table
    ParseSubSection,            // sub
    ParseListRootSection,       // list
    ParseListMapRootSection,    // list_map
    ParseVendorListRootSection, // vendor_list
    ParseStringsRootSection,    // strings
    ParseWordSection,           // word
    ParseStructSection,         // struct
    ParseClassSection,          // class
    ParseVendorSection,         // vendor
};

// Passes over a section that cannot be read: an optional name, then its blocks and the ':'
// before an options block.
void SkipSection(NetlistCursor& c) {
  // The name is thrown away; what counts is to leave the cursor where the next section keyword can
  // stand.
  c.ReadIdentifier(nullptr);
  while (const NetlistNode* n = c.Current()) {
    if (n->kind == NetlistNodeKind::Block || (n->kind == NetlistNodeKind::Punct && n->byte == ':'))
      c.Advance();
    else
      break;
  }
}

}  // namespace

// A null parser is accepted and marks the kind as unreadable: ParseRootSections then reports such
// a section and skips it. Kinds out of range are ignored.
void SetSectionParser(SectionKind kind, SectionParser parser) {
  const int i = static_cast<int>(kind);
  if (i >= 0 && i < kSectionCount) g_sectionParsers[i] = parser;
}

uint16_t GetLanguageColumn() { return State().languageColumn; }
void SetLanguageColumn(uint16_t column) { State().languageColumn = column; }
const std::string& GetDescriptionDirectory() { return State().directory; }
void SetDescriptionDirectory(const std::string& directory) { State().directory = directory; }

// Calls are queued rather than bound at once because the section they refer to may come later in
// the text.
void QueueCallStatement(ICallStatement* call) {
  if (call) State().calls.emplace_back(call);
}

size_t QueuedCallStatementCount() { return State().calls.size(); }

bool BindCallStatements(IParseCollection* collection) {
  bool ok = true;
  std::vector<ComPtr<ICallStatement>> calls;
  // Taking the queue out first keeps the loop valid if binding queues further calls, which would
  // otherwise grow the vector being walked.
  calls.swap(State().calls);
  // Goes on after a failure, so the remaining calls are bound too and can report their own errors.
  for (const auto& call : calls)
    if (!call->BindCall(collection)) ok = false;
  return ok;
}

void AddReleaseHook(void (*hook)()) {
  if (hook) State().releaseHooks.push_back(hook);
}

// Reads the whole text in one pass, then binds the calls, then runs the late binders. Most errors
// only set the failed flag so that one load can report several problems.
bool ParseRootSections(const char* text, IParseCollection* collection) {
  Netlist netlist;
  if (!ParseTextToNetlist(text, netlist)) return false;

  ComPtr<IVariable> cur = GetSystemVariable(kSysCur);
  ComPtr<IVariable> speed = GetSystemVariable(kSysSpeed);
  if (!cur || !speed) return false;
  speed->SetValue(Variant(1u));

  bool failed = false;
  NetlistCursor c(netlist);
  while (true) {
    c.SkipSeparators();
    const NetlistNode* n = c.Current();
    if (!n) break;
    ScopedParsePosition at(n->start, n->end);
    if (n->kind != NetlistNodeKind::Identifier) {
      ReportParseError(2112, "Invalid root element. '%s'.", RenderNodeText(*n).c_str());
      failed = true;
      // Without a keyword there is no telling where the next section begins, so reading stops here
      // instead of skipping.
      break;
    }
    // Steps past the keyword before the lookup, since both the section parsers and SkipSection
    // start at the node after it.
    c.Advance();
    int32_t value = -1;
    // Abbreviations work here: "stru" selects struct, while "str" fits strings and struct equally
    // and selects strings, the earlier entry.
    const int index = LookupKeyword(kSectionKeywords, kSectionCount, n->text.c_str(), true, &value);
    if (index < 0) {
      ReportParseError(2109, "Unknown section type '%s'.", n->text.c_str());
      failed = true;
      SkipSection(c);
      continue;
    }
    SectionParser parser = g_sectionParsers[value];
    if (!parser) {
      ReportParseError(2109, "Section type '%s' cannot be read by this program.", kSectionKeywords[index].name);
      failed = true;
      SkipSection(c);
      continue;
    }
    if (!parser(c, collection)) failed = true;
  }
  // Binding has to wait until the loop is done, when the sections that could be read are in the
  // collection.
  if (!BindCallStatements(collection)) failed = true;
  if (!collection->RunLateBinders()) failed = true;
  if (failed) {
    // Drops calls queued during binding, so that they cannot leak into the next load.
    State().calls.clear();
    return false;
  }
  return true;
}

// Checks the catalogue, reads the source text and parses it into a fresh collection. That
// collection becomes the loaded one only on success; after a failure the previously loaded one
// stays in place.
bool LoadDescription(const std::string& directory, uint16_t languageColumn, const std::string& rootName) {
  if (!VerifyCatalogFiles(directory, &State().catalogCheck)) {
    ResetMessageBudget();
    QueueDescriptionMessage(kMessageCatalogCheckFailed, -1, -1, "%s\n",
                            CatalogFailureText(State().catalogCheck).c_str());
    FlushDescriptionMessages();
    return false;
  }
  ComPtr<IParseCollection> collection = CreateParseCollection();
  if (!collection) return false;
  ResetMessageBudget();
  LoaderState& s = State();
  // Set before parsing because section parsers read them through the accessors; the vendor list
  // takes its path from the directory.
  s.languageColumn = languageColumn;
  s.directory = directory;

  bool ok = LoadSourceText(directory, rootName);
  if (ok) {
    // Reading shares the process-wide state of runs (positions, system variables, macro data).
    pelmor::win::CriticalSectionLock lock(DecodingLock());
    ok = ParseRootSections(GetSourceText(), collection.Get());
  }
  if (!ok) FlushDescriptionMessages();
  // Done on both outcomes, and only after the flush, so the source text still exists while
  // messages are written out.
  ClearSourceText();
  if (ok) s.loaded = collection;
  return ok;
}

CatalogCheck LastCatalogCheck() { return State().catalogCheck; }

bool IsDescriptionLoaded() { return State().loaded != nullptr; }

// Returns a counted reference, so a caller can go on using the collection after
// ReleaseDescription.
ComPtr<IParseCollection> GetLoadedCollection() { return State().loaded; }

void ReleaseDescription() {
  // The loaded collection is dropped before the hooks run, so a hook already sees
  // IsDescriptionLoaded as false.
  State().loaded = nullptr;
  for (auto hook : State().releaseHooks) hook();
}

}  // namespace DescParse
