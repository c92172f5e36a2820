// Class and vendor definitions, their entries, endpoint types and request holders.
#include "application/winapp/descparse/ClassVendor.h"

#include <cstdio>
#include <map>

#include "application/winapp/descparse/DescMessages.h"
#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/descparse/Keyword.h"
#include "application/winapp/descparse/Tables.h"
#include "platform/com/guid.h"
#include "platform/win/report.h"

namespace DescParse {

namespace {

// Reads the class and vendor sections of a description into definition objects and answers lookups
// on them. ParseClassSection and ParseVendorSection read the key in the head, let ReadBody fill a
// ParseClassVendorSpecBase entry by entry, and register it with the collection only after the
// whole body was read without failure. Later lookups hand out parse tables wrapped in
// RequestParserHolder objects, which run the table on the data. Plug-in objects are fetched
// through g_plugins while the entries are read, so the lookups must be set before parsing.
// Endpoint entries must stand before the commands that name their tags.
PluginLookups g_plugins;

// ---------------------------------------------------------------------------------------------
// Entry objects

class EndpointType : public RCObjectRootEx<RCObjectMultiThreadModel>, public IEndpointType {
 public:
  // Direction 0 is out and 1 is in, the numbers of kEndpointDirections; IsOut relies on this.
  std::string displayName;
  uint8_t direction = 0;
  uint8_t transferType = 0;
  int32_t number = 0;
  const char* GetDisplayName() override { return displayName.c_str(); }
  uint8_t GetAttributes() override { return transferType; }
  bool IsOut() override { return direction == 0; }
};

// Carries one parse table to a caller that runs it later. The result pointer is written only on
// success, and the reference in it then belongs to the caller.
class RequestParserHolder : public RCObjectRootEx<RCObjectMultiThreadModel>, public IRequestParserHolder {
 public:
  static constexpr bool kUseBlockPool = true;
  ComPtr<IParseTable> table;
  bool Run(const DataSegments& segments, StringSource* strings, ContentsNodePtr* tree, IParseResult** result) override {
    return RunWithParent(segments, strings, tree, nullptr, result);
  }
  bool RunWithParent(const DataSegments& segments, StringSource* strings, ContentsNodePtr* tree, IParseResult* parent,
                     IParseResult** result) override {
    // A holder can outlive the moment it was looked up, so the loaded state is tested again on
    // each run and not only when the holder is made.
    if (!IsDescriptionLoaded() || !table) return false;
    ComPtr<IParseResult> r;
    if (!RunTable(table.Get(), segments, strings, tree, parent, &r)) return false;
    // The caller may pass null when it wants only the tree; the result is then released here with
    // `r`.
    if (result) *result = r.Detach();
    return true;
  }
};

// An analyser of a command entry written with segment items: it recognises nothing.
class CmdStructAnalyzer : public RCObjectRootEx<RCObjectMultiThreadModel>, public ICmdStructAnalyzer {
 public:
  bool Analyze(CmdStructAnalyzeContext*, bool) override { return false; }
};

// The reader stays empty when the entry gave no GUID. GetRequestReader then returns false for the
// key while GetRequestParser still finds the table.
struct RequestEntry {
  ComPtr<IParseTable> table;
  ComPtr<pelmor::sdk::IRequestReaderEx> reader;
};
// The chain holds the leading bytes to compare, with -1 for a byte that may have any value. The
// elements are 16 bits wide because 0 to 255 and -1 do not fit together in 8 bits.
struct DescriptorEntry {
  std::vector<int16_t> chain;
  ComPtr<IParseTable> table;
};
// The analyser is empty when the command body had no items; AnalyzeCommand passes over such an
// entry.
struct CommandEntry {
  ComPtr<ICmdStructAnalyzer> analyzer;
  ComPtr<IParseTable> table;
};

// Gives the caller a raw pointer with one reference to take over, for example with ComPtr::Attach.
// A null table gives false and leaves `*out` untouched.
bool MakeHolder(IParseTable* table, IRequestParserHolder** out) {
  RequestParserHolder* h = nullptr;
  if (!table || !RCObject2<RequestParserHolder>::Create(&h)) return false;
  h->table = table;
  *out = h;
  return true;
}

// One definition as read from the description. ReadBody fills the containers, and afterwards the
// lookup methods only read them. Requests are found by exact key, descriptors and commands by the
// first entry in file order that fits, endpoint types by tag.
class ParseClassVendorSpecBase : public RCObjectRootEx<RCObjectMultiThreadModel>, public IClassVendorSpecific {
 public:
  std::string name;
  std::string secondText;
  std::map<RequestKey, RequestEntry> requests;
  std::vector<DescriptorEntry> descriptors;
  std::vector<CommandEntry> commands;
  std::map<std::string, ComPtr<IEndpointType>> endpointTypes;
  SpecKey key;

  bool GetSpecKey(SpecKey* out) override {
    *out = key;
    return true;
  }
  const char* GetName() override { return name.c_str(); }
  bool GetRequestReader(const RequestKey* k, pelmor::sdk::IRequestReaderEx** out) override {
    // A null key is treated like a key that is not listed.
    auto it = k ? requests.find(*k) : requests.end();
    if (it == requests.end() || !it->second.reader) return false;
    *out = it->second.reader.Get();
    (*out)->AddRef();
    return true;
  }
  bool GetRequestParser(const RequestKey* k, IRequestParserHolder** out) override {
    auto it = k ? requests.find(*k) : requests.end();
    if (it == requests.end()) return false;
    return MakeHolder(it->second.table.Get(), out);
  }
  // Compares the start of the descriptor with each chain in file order, and the first match wins,
  // so special chains must stand before general ones. The chain {-1, 0x24, 0x01} accepts the bytes
  // 09 24 01 but not 09 24 02. An entry without numbers has an empty chain and matches every
  // descriptor.
  bool FindDescriptorParser(const DataCursor& descriptor, IRequestParserHolder** out) override {
    // ReadDescriptorEntry refuses chains longer than kMaxDescriptorChain, which keeps the reads
    // below inside this buffer. Code that adds entries in another way must keep the same limit.
    uint8_t buffer[kMaxDescriptorChain];
    size_t read = 0;
    // The bytes read so far are shared by all entries: `read` only grows, and a longer chain
    // fetches just the bytes still lacking.
    for (const DescriptorEntry& e : descriptors) {
      while (read < e.chain.size() && descriptor.PeekAt(static_cast<uint32_t>(read), &buffer[read])) ++read;
      // The descriptor ended before the chain did. With 4 bytes available, a chain of 5 cannot
      // match, even if its last element is -1.
      if (e.chain.size() > read) continue;
      bool match = true;
      for (size_t i = 0; i < e.chain.size() && match; ++i)
        if (e.chain[i] != -1 && e.chain[i] != buffer[i]) match = false;
      if (match) return MakeHolder(e.table.Get(), out);
    }
    return false;
  }
  // The first entry whose analyser accepts the context decides the outcome. If fetching its data
  // or running its table then fails, the method returns false without trying later entries.
  bool AnalyzeCommand(CmdStructAnalyzeContext* context, StringSource* strings, ContentsNodePtr* tree,
                      IParseResult** result) override {
    for (const CommandEntry& e : commands) {
      // The second argument tells the analyser whether the caller wants a tree.
      if (!e.analyzer || !e.analyzer->Analyze(context, tree != nullptr)) continue;
      DataSegments segments;
      // The data of the command comes from a reader function registered elsewhere; without one no
      // command can be decoded, even when an analyser accepted it.
      CommandDataReader reader = GetCommandDataReader();
      if (!reader || !reader(context, &segments)) return false;
      ComPtr<IParseResult> r;
      if (!RunTable(e.table.Get(), segments, strings, tree, nullptr, &r)) return false;
      if (result) *result = r.Detach();
      return true;
    }
    return false;
  }
  bool EnumEndpointTypes(std::vector<ComPtr<IEndpointType>>* out) override {
    // The map is sorted by tag, so the types come out in tag order and not in file order. They are
    // appended, and what `out` already holds stays.
    for (const auto& [tag, type] : endpointTypes) out->push_back(type);
    return true;
  }
  bool FindEndpointType(const char* tag, IEndpointType** out) override {
    auto it = tag ? endpointTypes.find(tag) : endpointTypes.end();
    if (it == endpointTypes.end()) return false;
    *out = it->second.Get();
    (*out)->AddRef();
    return true;
  }
};

// A found class definition in front of the generic one.
class ChainedClassVendorSpecific : public ParseClassVendorSpecBase {
 public:
  std::vector<ComPtr<IClassVendorSpecific>> members;

  // The key is that of the first member. The list must not be empty here, which
  // MakeChainedSpecific ensures by adding both members before it hands the object out.
  bool GetSpecKey(SpecKey* out) override { return members.front()->GetSpecKey(out); }
  bool GetRequestReader(const RequestKey* k, pelmor::sdk::IRequestReaderEx** out) override {
    for (auto& m : members)
      if (m->GetRequestReader(k, out)) return true;
    return false;
  }
  bool GetRequestParser(const RequestKey* k, IRequestParserHolder** out) override {
    for (auto& m : members)
      if (m->GetRequestParser(k, out)) return true;
    return false;
  }
  bool FindDescriptorParser(const DataCursor& descriptor, IRequestParserHolder** out) override {
    for (auto& m : members)
      if (m->FindDescriptorParser(descriptor, out)) return true;
    return false;
  }
  bool AnalyzeCommand(CmdStructAnalyzeContext* context, StringSource* strings, ContentsNodePtr* tree,
                      IParseResult** result) override {
    // A member also returns false when its analyser accepted but its table failed, so the next
    // member still gets a try in that case.
    for (auto& m : members)
      if (m->AnalyzeCommand(context, strings, tree, result)) return true;
    return false;
  }
  bool EnumEndpointTypes(std::vector<ComPtr<IEndpointType>>* out) override {
    // The lists are joined without removing doubles: a tag defined in both members gives two types
    // here, while FindEndpointType returns the one of the first member.
    for (auto& m : members) m->EnumEndpointTypes(out);
    return true;
  }
  bool FindEndpointType(const char* tag, IEndpointType** out) override {
    for (auto& m : members)
      if (m->FindEndpointType(tag, out)) return true;
    return false;
  }
};

// ---------------------------------------------------------------------------------------------
// Reading

const KeywordEntry kTags[] = {{"descriptor", 0}, {"request", 1}, {"command", 2}, {"endpoint", 3}};
// The numbers of this table and the next two are the direction, type and recipient fields of a USB
// request type byte. They go into MakeRequestKey unchanged, so they must stay as they are.
const KeywordEntry kDirections[] = {{"host2device\nh2d", 0}, {"device2host\nd2h", 1}};
const KeywordEntry kTypes[] = {{"standard\nstd", 0}, {"class\ncls", 1}, {"vendor", 2}, {"reserved\nrsv", 3}};
const KeywordEntry kRecipients[] = {{"device", 0}, {"interface\nif", 1}, {"endpoint\nep", 2}, {"other", 3}};
const KeywordEntry kCommandItems[] = {{"segment", 0}, {"builtin", 1}};
const KeywordEntry kEndpointDirections[] = {{"in", 1}, {"out", 0}};
// The numbers are the USB transfer type codes, which EndpointType returns as its attributes.
const KeywordEntry kTransferTypes[] = {{"control", 0}, {"isochronous", 1}, {"bulk", 2}, {"interrupt", 3}};

// Takes the table size from the array type, so a table can grow without a separate count. `value`
// receives the number of the entry, not its index.
template <size_t N>
bool Lookup(const KeywordEntry (&table)[N], const std::string& word, int32_t* value) {
  return LookupKeyword(table, static_cast<int>(N), word.c_str(), true, value) >= 0;
}

// A number, or '*' for any (-1).
bool ReadKeyNumber(NetlistCursor& c, int32_t* value) {
  c.SkipSeparators();
  uint8_t punct;
  if (PeekPunctSkip(c, &punct) && punct == '*') {
    c.Advance();
    *value = -1;
    return true;
  }
  return c.ReadNumber(value);
}

// Uses up the next punctuation even when it is not a comma, so after false the cursor may stand
// one token further on.
bool ExpectComma(NetlistCursor& c) {
  uint8_t punct;
  return ReadPunctSkip(c, &punct) && punct == ',';
}

// Reads an entry such as (9, 0x24, *, SomeTable): numbers or stars to compare, then the name of
// the parse table as the last item. The cursor is a copy, since the caller has already moved past
// the block.
bool ReadDescriptorEntry(NetlistCursor inner, IParseCollection* collection, ParseClassVendorSpecBase& classDef) {
  DescriptorEntry entry;
  std::string tableName;
  int32_t nameStart = 0, nameEnd = 0;
  bool lastWasWord = false;
  bool first = true;
  while (true) {
    inner.SkipSeparators();
    const NetlistNode* n = inner.Current();
    if (!n) break;
    ScopedParsePosition at(n->start, n->end);
    if (!first && !ExpectComma(inner)) {
      ReportParseError(2112, "Camma should placed here");
      return false;
    }
    first = false;
    inner.SkipSeparators();
    n = inner.Current();
    // A comma with nothing after it, as in (9, 4, ), ends here.
    if (!n) return false;
    int32_t value;
    if (ReadKeyNumber(inner, &value)) {
      if (entry.chain.size() >= kMaxDescriptorChain) {
        ReportParseError(2112, "A descriptor entry may compare at most %zu bytes.", kMaxDescriptorChain);
        return false;
      }
      // Values are cut to a byte, so 0x124 compares as 0x24, and negative ones become the "any"
      // mark -1.
      entry.chain.push_back(static_cast<int16_t>(value < 0 ? -1 : (value & 0xFF)));
      lastWasWord = false;
    } else if (n->kind == NetlistNodeKind::Identifier) {
      inner.Advance();
      tableName = n->text;
      nameStart = n->start;
      nameEnd = n->end;
      lastWasWord = true;
    } else {
      ReportParseError(2112, "Unexpected token");
      return false;
    }
  }
  // The table name must come last. This refuses an empty block, a list of numbers alone and a
  // number after the name.
  if (!lastWasWord) return false;
  if (!BindTableReference(tableName, nameStart, nameEnd, collection, entry.table)) return false;
  classDef.descriptors.push_back(std::move(entry));
  return true;
}

// Reads direction, type, recipient, request number and table name, then an optional GUID string of
// a request reader. The entry (d2h, std, device, 6, SomeTable) is stored under the key made from
// 1, 0, 0 and 6.
bool ReadRequestEntry(NetlistCursor inner, IParseCollection* collection, ParseClassVendorSpecBase& classDef) {
  std::string words[3], tableName;
  int32_t request = 0;
  int32_t nameStart = 0, nameEnd = 0;
  for (int i = 0; i < 5; ++i) {
    inner.SkipSeparators();
    const NetlistNode* n = inner.Current();
    ScopedParsePosition at(n ? n->start : 0, n ? n->end : 0);
    if (i > 0 && !ExpectComma(inner)) {
      ReportParseError(2112);
      return false;
    }
    // The node is fetched again after the comma, so that the positions kept for the table name are
    // those of the name itself.
    inner.SkipSeparators();
    n = inner.Current();
    bool ok;
    if (i < 3) {
      ok = inner.ReadIdentifier(&words[i]);
    } else if (i == 3) {
      ok = inner.ReadNumber(&request);
    } else {
      ok = inner.ReadIdentifier(&tableName);
      if (ok) {
        nameStart = n->start;
        nameEnd = n->end;
      }
    }
    if (!ok) {
      ReportParseError(2112);
      return false;
    }
  }
  GUID readerGuid{};
  bool hasGuid = false;
  std::string guidText;
  uint8_t punct;
  if (PeekPunctSkip(inner, &punct)) {
    inner.Advance();
    if (punct != ',' || !inner.ReadString(&guidText)) return false;
    auto g = ::GuidFromString(guidText);
    if (!g) return false;
    readerGuid = *g;
    // A GUID of zeros counts as no reader, the same as leaving the string out.
    hasGuid = readerGuid != GUID{};
  }
  int32_t direction, type, recipient;
  if (!Lookup(kDirections, words[0], &direction) || !Lookup(kTypes, words[1], &type) ||
      !Lookup(kRecipients, words[2], &recipient))
    return false;
  RequestEntry entry;
  // The table is bound before the reader is looked up, so a wrong table name fails the entry even
  // when its plug-in is absent too.
  if (!BindTableReference(tableName, nameStart, nameEnd, collection, entry.table)) return false;
  if (hasGuid) {
    pelmor::sdk::IRequestReaderEx* reader = nullptr;
    if (!g_plugins.findRequestReader || !g_plugins.findRequestReader(readerGuid, &reader) || !reader) {
      // Only this entry is dropped: one missing plug-in must not switch off all decoding.
      ScopedParsePosition at(nameStart, nameEnd);
      ReportParseError(2112, "No request reader is registered for '%s'; the entry is left out.", guidText.c_str());
      return true;
    }
    // The lookup hands over a reference, which the entry now owns.
    entry.reader = ComPtr<pelmor::sdk::IRequestReaderEx>::Attach(reader);
  }
  // A second entry with the same key replaces the first. The request number is cut to 8 bits, so
  // 0x106 is stored as 6.
  classDef.requests[MakeRequestKey(static_cast<uint8_t>(direction), static_cast<uint8_t>(type),
                               static_cast<uint8_t>(recipient), static_cast<uint8_t>(request))] = entry;
  return true;
}

// Reads a tag, a display name in quotes, a direction and a transfer type, then an optional number
// that is 0 when left out, as in (data, "Data in", in, bulk, 1).
bool ReadEndpointEntry(NetlistCursor inner, ParseClassVendorSpecBase& classDef) {
  std::string tag, displayName, dirWord, typeWord;
  if (!inner.ReadIdentifier(&tag) || !ExpectComma(inner) || !inner.ReadString(&displayName) || !ExpectComma(inner) ||
      !inner.ReadIdentifier(&dirWord) || !ExpectComma(inner) || !inner.ReadIdentifier(&typeWord))
    return false;
  int32_t number = 0;
  uint8_t punct;
  if (ReadPunctSkip(inner, &punct) && !inner.ReadNumber(&number)) return false;
  int32_t direction, type;
  if (!Lookup(kEndpointDirections, dirWord, &direction) || !Lookup(kTransferTypes, typeWord, &type)) return false;
  EndpointType* e = nullptr;
  if (!RCObject2<EndpointType>::Create(&e)) return false;
  // Ownership is taken before the fields are set; `e` stays valid because `keep` holds the object.
  ComPtr<IEndpointType> keep = ComPtr<IEndpointType>::Attach(e);
  e->displayName = displayName;
  e->direction = static_cast<uint8_t>(direction);
  e->transferType = static_cast<uint8_t>(type);
  e->number = number;
  // A repeated tag replaces the earlier type for commands that follow. A command read before keeps
  // the type it was given.
  classDef.endpointTypes[tag] = keep;
  return true;
}

// Reads a command entry; `dropped` tells that a missing plug-in left only this entry out.
bool ReadCommandEntry(NetlistCursor& c, IParseCollection* collection, ParseClassVendorSpecBase& classDef) {
  NetlistCursor head, body;
  uint8_t bracket;
  std::string tableName;
  if (!c.EnterBlock(&bracket, &head) || bracket != '(') return false;
  head.SkipSeparators();
  const NetlistNode* nameNode = head.Current();
  if (!head.ReadIdentifier(&tableName)) return false;
  CommandEntry entry;
  // A failed binding is only noted, so that the body is still read: its errors get reported too,
  // and the cursor ends up behind it.
  bool failed = !BindTableReference(tableName, nameNode->start, nameNode->end, collection, entry.table);
  if (!c.EnterBlock(&bracket, &body) || bracket != '{') return false;
  bool segments = false;
  bool missingPlugin = false;
  ComPtr<ICmdStructAnalyzer> builtin;
  while (true) {
    body.SkipSeparators();
    const NetlistNode* n = body.Current();
    if (!n) break;
    ScopedParsePosition at(n->start, n->end);
    std::string word;
    NetlistCursor item;
    // Without a word followed by a block the place in the list is lost, so reading the items stops
    // here.
    if (!body.ReadIdentifier(&word) || !body.EnterBlock(&bracket, &item)) {
      failed = true;
      break;
    }
    int32_t kind;
    if (!Lookup(kCommandItems, word, &kind)) {
      failed = true;
      continue;
    }
    if (kind == 0) {
      // Only the presence of a segment item is recorded; its content is not read.
      segments = true;
      continue;
    }
    std::string guidText;
    if (!item.ReadString(&guidText)) {
      ReportParseError(2112, "GUID must be specified.");
      failed = true;
      continue;
    }
    std::vector<ComPtr<IEndpointType>> types;
    bool itemFailed = false;
    uint8_t punct;
    while (ReadPunctSkip(item, &punct)) {
      std::string tag;
      if (!item.ReadIdentifier(&tag)) {
        ReportParseError(2112, "an endpoint tag must be placed here.");
        itemFailed = true;
        break;
      }
      ComPtr<IEndpointType> type;
      // Tags are searched among the endpoint entries read so far in this same body. After an
      // unknown tag the rest are still checked, so one pass reports all of them.
      if (!classDef.FindEndpointType(tag.c_str(), &type)) {
        ReportParseError(2112, "An endpoint tag doesn't match.");
        itemFailed = true;
        continue;
      }
      types.push_back(type);
    }
    if (itemFailed) {
      failed = true;
      continue;
    }
    // The factory takes a plain pointer range. `types` keeps the references, so the pointers stay
    // valid during the call.
    std::vector<IEndpointType*> raw;
    for (auto& t : types) raw.push_back(t.Get());
    auto guid = ::GuidFromString(guidText);
    ICmdStructAnalyzer* analyzer = nullptr;
    if (!guid || !g_plugins.createBuiltinAnalyzer ||
        !g_plugins.createBuiltinAnalyzer(*guid, raw.data(), raw.data() + raw.size(), &analyzer) || !analyzer) {
      ReportParseError(2112, "GUID for built-in segment analyzer is invalid or not implemented('%s').",
                       guidText.c_str());
      // Also reached when the GUID text cannot be parsed. The remaining items are still read for
      // errors.
      missingPlugin = true;
      continue;
    }
    if (builtin) ReportParseError(2112, "Only one built-in segment analyzer can be specified in each 'command' section.");
    builtin = ComPtr<ICmdStructAnalyzer>::Attach(analyzer);
  }
  // Errors in the text are tested before the missing plug-in, so a command with both fails instead
  // of being quietly left out.
  if (failed) return false;
  if (missingPlugin) return true;  // only this entry is left out
  if (segments) {
    if (builtin) {
      ReportParseError(2112, "Segment and builtin segment analyzers cannot be specified at same time.");
      return false;
    }
    // Stands in for the analyser so that the entry is complete; as it accepts nothing,
    // AnalyzeCommand goes on to the next entry.
    CmdStructAnalyzer* a = nullptr;
    if (!RCObject2<CmdStructAnalyzer>::Create(&a)) return false;
    builtin = ComPtr<ICmdStructAnalyzer>::Attach(a);
  }
  entry.analyzer = builtin;
  classDef.commands.push_back(entry);
  return true;
}

// Reads tagged entries until the block ends. A failed entry makes the result false, but the
// entries after it are still read so that their errors show up in the same run. The definition may
// then be half filled, and both callers drop it.
bool ReadBody(NetlistCursor& c, IParseCollection* collection, ParseClassVendorSpecBase& classDef) {
  NetlistCursor body;
  uint8_t bracket;
  if (!c.EnterBlock(&bracket, &body)) return false;
  bool ok = true;
  while (true) {
    body.SkipSeparators();
    const NetlistNode* n = body.Current();
    if (!n) break;
    ScopedParsePosition at(n->start, n->end);
    std::string word;
    if (!body.ReadIdentifier(&word)) return false;
    int32_t tag;
    if (!Lookup(kTags, word, &tag)) {
      ReportParseError(2112, "Unknown class tag '%s'\n", word.c_str());
      ok = false;
      continue;
    }
    bool entryOk;
    if (tag == 2) {
      // ReadCommandEntry gets the body cursor itself, because it has to enter two blocks one after
      // the other.
      entryOk = ReadCommandEntry(body, collection, classDef);
    } else {
      NetlistCursor inner;
      if (!body.EnterBlock(&bracket, &inner)) {
        ok = false;
        continue;
      }
      entryOk = tag == 0   ? ReadDescriptorEntry(inner, collection, classDef)
                : tag == 1 ? ReadRequestEntry(inner, collection, classDef)
                           : ReadEndpointEntry(inner, classDef);
    }
    if (!entryOk) ok = false;
  }
  return ok;
}

// Returns an object holding its one reference, or an empty pointer when it cannot be created.
template <class T>
ComPtr<T> MakeSpec() {
  T* s = nullptr;
  if (!RCObject2<T>::Create(&s)) return nullptr;
  return ComPtr<T>::Attach(s);
}

// Builds a name from the key when the section gives none. The first part is always written, the
// others only when they differ from `any`: the class key 3, *, 1 gives "Class=03h/Protocol=01h".
std::string KeyName(const char* first, const char* second, const char* third, const char* format, int32_t a,
                    int32_t b, int32_t c, int32_t any) {
  char buffer[128];
  std::string name;
  std::snprintf(buffer, sizeof buffer, first, static_cast<unsigned>(a));
  name = buffer;
  (void)format;
  if (b != any) {
    std::snprintf(buffer, sizeof buffer, second, static_cast<unsigned>(b));
    name += buffer;
  }
  if (c != any) {
    std::snprintf(buffer, sizeof buffer, third, static_cast<unsigned>(c));
    name += buffer;
  }
  return name;
}

}  // namespace

// Replaces the whole set of lookups. Entries already read keep the readers and analysers they were
// given, as those are stored in the entries.
void SetPluginLookups(const PluginLookups& lookups) { g_plugins = lookups; }
const PluginLookups& GetPluginLookups() { return g_plugins; }

bool FindObjectViewerByText(const std::string& text, ComPtr<IUnknown>* out) {
  auto guid = ::GuidFromString(text);
  pelmor::sdk::IObjectViewer* viewer = nullptr;
  // The length of 36 admits just the plain form of a GUID, 32 digits and 4 hyphens, without
  // braces. `*out` is left alone on failure.
  if (text.size() != 36 || !guid || !g_plugins.findObjectViewer || !g_plugins.findObjectViewer(*guid, &viewer) ||
      !viewer)
    return false;
  *out = ComPtr<IUnknown>::Attach(viewer);
  return true;
}

bool MakeChainedSpecific(IClassVendorSpecific* found, IClassVendorSpecific* generic, IClassVendorSpecific** out) {
  auto chained = MakeSpec<ChainedClassVendorSpecific>();
  if (!chained || !found || !generic) return false;
  // The order sets the priority: the found definition is asked before the generic one.
  chained->members.emplace_back(found);
  chained->members.emplace_back(generic);
  // The name is copied, so the chain shows the name of the found definition; a null name becomes
  // empty.
  chained->name = found->GetName() ? found->GetName() : "";
  *out = chained.Detach();
  return true;
}

// Makes a type from plain values instead of a description entry. The numbers are those of
// kEndpointDirections and kTransferTypes and are not checked here.
bool CreateEndpointType(const std::string& displayName, uint8_t direction, uint8_t transferType, int32_t number,
                        ComPtr<IEndpointType>* out) {
  EndpointType* e = nullptr;
  if (!RCObject2<EndpointType>::Create(&e)) return false;
  *out = ComPtr<IEndpointType>::Attach(e);
  e->displayName = displayName;
  e->direction = direction;
  e->transferType = transferType;
  e->number = number;
  return true;
}

bool CreateRequestParserHolder(IParseTable* table, ComPtr<IRequestParserHolder>* out) {
  IRequestParserHolder* h = nullptr;
  if (!MakeHolder(table, &h)) return false;
  *out = ComPtr<IRequestParserHolder>::Attach(h);
  return true;
}

// Reads (class, sub-class, protocol, "name", "second text") and the body block; both texts are
// optional. The word standard in place of the three numbers means the key 0, 0, 0.
bool ParseClassSection(NetlistCursor& c, IParseCollection* collection) {
  c.SkipSeparators();
  const NetlistNode* at = c.Current();
  ScopedParsePosition position(at ? at->start : 0, at ? at->end : 0);
  NetlistCursor head;
  uint8_t bracket;
  if (!c.EnterBlock(&bracket, &head) || bracket != '(') return false;
  int32_t key[3];
  std::string word;
  // The word is tried on a copy, so when it is not "standard" the numbers are read from the
  // untouched start of the head.
  NetlistCursor probe = head;
  if (probe.ReadIdentifier(&word) && word == "standard") {
    head = probe;
    key[0] = key[1] = key[2] = 0;
  } else if (!ReadKeyNumber(head, &key[0]) || !ExpectComma(head) || !ReadKeyNumber(head, &key[1]) ||
             !ExpectComma(head) || !ReadKeyNumber(head, &key[2])) {
    return false;
  }
  auto classDef = MakeSpec<ParseClassVendorSpecBase>();
  if (!classDef) return false;
  std::string name;
  bool named = false;
  if (ExpectComma(head) && head.ReadString(&name)) {
    named = true;
    std::string second;
    if (ExpectComma(head) && head.ReadString(&second)) classDef->secondText = second;
  }
  classDef->name = named ? name
                     : KeyName("Class=%02Xh", "/Sub-class=%02Xh", "/Protocol=%02Xh", nullptr, key[0], key[1], key[2],
                               -1);
  // Numbers are cut to a byte, but -1 must survive as the mark for "any".
  for (int32_t& k : key)
    if (k != -1) k &= 0xFF;
  // In these 8-bit fields "any" becomes 0xFF. AddClassSpec below gets the wider numbers, where -1
  // and 0xFF are still different.
  classDef->key.classCode = static_cast<uint8_t>(key[0]);
  classDef->key.subClass = static_cast<uint8_t>(key[1]);
  classDef->key.protocol = static_cast<uint8_t>(key[2]);
  if (!ReadBody(c, collection, *classDef)) return false;
  if (!collection->AddClassSpec(key[0], key[1], key[2], classDef.Get())) {
    ReportParseError(2112,
                     "Cannot add a class-specific definition because the same class ID is already registered or "
                     "unknown errors happen.");
    return false;
  }
  return true;
}

bool ParseVendorSection(NetlistCursor& c, IParseCollection* collection) {
  NetlistCursor head;
  uint8_t bracket;
  if (!c.EnterBlock(&bracket, &head)) return false;
  int32_t key[3];
  if (!ReadKeyNumber(head, &key[0]) || !ExpectComma(head) || !ReadKeyNumber(head, &key[1]) || !ExpectComma(head) ||
      !ReadKeyNumber(head, &key[2]))
    return false;
  // Here "any" is 0xFFFF, so a star and a written 0xFFFF mean the same. The key 0x1234, *, *
  // becomes 1234h, FFFFh, FFFFh and, without a name, is called "Vendor=1234h".
  for (int32_t& k : key) k = k == -1 ? 0xFFFF : (k & 0xFFFF);
  auto classDef = MakeSpec<ParseClassVendorSpecBase>();
  if (!classDef) return false;
  std::string name;
  if (ExpectComma(head) && head.ReadString(&name))
    classDef->name = name;
  else
    classDef->name = KeyName("Vendor=%04Xh", "/Product-ID=%04Xh", "/Device-release=%04Xh", nullptr, key[0], key[1],
                         key[2], 0xFFFF);
  classDef->key.vendorId = static_cast<uint16_t>(key[0]);
  classDef->key.productId = static_cast<uint16_t>(key[1]);
  classDef->key.deviceRelease = static_cast<uint16_t>(key[2]);
  if (!ReadBody(c, collection, *classDef)) return false;
  return collection->AddVendorSpec(static_cast<uint16_t>(key[0]), static_cast<uint16_t>(key[1]),
                                   static_cast<uint16_t>(key[2]), classDef.Get());
}

}  // namespace DescParse
