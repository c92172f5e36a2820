/*
 * Reads list sections, list map sections and the vendor list file, and turns each into an
 * IListBlock that answers a number with a text. The two body readers walk a netlist cursor entry
 * by entry, taking texts from literals or from the collection's strings, and also serve inline
 * lists. The root section functions read the name block first, then build the block and register
 * it under that name in the collection. Plain lists hold expressions that are evaluated on
 * request, whereas maps hold finished texts. A reader that fails returns false, and nothing is
 * registered.
 */
#include "application/winapp/descparse/Lists.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/Expression.h"
#include "application/winapp/foundation/RCObject.h"

namespace DescParse {

namespace {

// Entries are addressed by position, and the last one doubles as the fallback for numbers past the
// end.
class ParseList : public RCObjectRootEx<RCObjectMultiThreadModel>, public IListBlock {
 public:
  void Add(ComPtr<IExpression> e) { entries_.push_back(std::move(e)); }
  uint32_t GetCount() override { return static_cast<uint32_t>(entries_.size()); }
  void GetText(std::string* out, uint32_t value) override {
    out->clear();
    if (entries_.empty()) return;  // a list with no entries answers an empty text
    // With 3 entries, the value 7 selects index 2.
    const size_t index = value >= entries_.size() ? entries_.size() - 1 : value;
    if (!EvaluateText(entries_[index].Get(), out)) {
      ReportParseError(2095);
      // Cleared again because the failed evaluation may have left part of a text in the output.
      out->clear();
    }
  }

 private:
  std::vector<ComPtr<IExpression>> entries_;
};

// Texts by key; a key that is not in the map gets the default text instead of the nearest entry.
class ParseListMap : public RCObjectRootEx<RCObjectMultiThreadModel>, public IListBlock {
 public:
  void Set(std::map<uint32_t, std::string> entries, std::string defaultText) {
    map_ = std::move(entries);
    default_ = std::move(defaultText);
  }
  uint32_t GetCount() override { return static_cast<uint32_t>(map_.size()); }
  void GetText(std::string* out, uint32_t value) override {
    auto it = map_.find(value);
    *out = it != map_.end() ? it->second : default_;
  }

 private:
  std::map<uint32_t, std::string> map_;
  std::string default_;
};

bool IsPunct(const NetlistNode* n, uint8_t b) { return n && n->kind == NetlistNodeKind::Punct && n->byte == b; }

// The cursor from the current node up to (not including) the next ';' Punct.
NetlistCursor UpToSemicolon(const NetlistCursor& c) {
  // A nested block is a single node here, so a ';' inside it does not end the span. Callers
  // continue from the returned EndPosition, which is the ';' itself or the end of the enclosing
  // cursor.
  size_t end = c.Position();
  while (end < c.EndPosition() && !IsPunct(&(*c.List())[end], ';')) ++end;
  return NetlistCursor(*c.List(), c.Position(), end);
}

// The collection must already have its strings object; a missing one is reported as an internal
// error, not as a mistake in the description.
bool DefaultStrings(IParseCollection* collection, ComPtr<IStrings>& strings) {
  if (!collection || !collection->GetStrings(&strings) || !strings) {
    PELMOR_REPORT_INTERNAL_ERROR();
    return false;
  }
  return true;
}

// Reads the name block of a section: a Block whose first node is an Identifier.
bool ReadSectionName(NetlistCursor& cursor, std::string* name) {
  cursor.SkipSeparators();
  uint8_t bracket;
  NetlistCursor head;
  if (!cursor.EnterBlock(&bracket, &head)) return false;
  // Only the name block is consumed here, so the cursor is left in front of whatever follows it,
  // such as the body block.
  return head.ReadIdentifier(name);
}

}  // namespace

// Reads entries until the cursor ends. An entry is a lone string, a string followed by
// alternatives, or '$' with the name of a string item that must already be defined. The cursor is
// taken by value, so the caller's position does not move, and out is assigned only on success.
bool ReadListBody(NetlistCursor body, IParseCollection* collection, ComPtr<IListBlock>& out) {
  ComPtr<IStrings> strings;
  if (!DefaultStrings(collection, strings)) return false;
  ParseList* list = nullptr;
  if (!RCObject2<ParseList>::Create(&list)) return false;
  // Holds the list from here on, so each early return below releases it; the raw pointer is kept
  // only to reach Add.
  ComPtr<IListBlock> keep = ComPtr<IListBlock>::Attach(list);
  while (true) {
    body.SkipSeparators();
    uint8_t p;
    while (body.PeekPunct(&p) && p == ',') {
      body.Advance();
      body.SkipSeparators();
    }
    const NetlistNode* n = body.Current();
    if (!n) break;
    // Errors reported while this entry is read are tied to its first node; the scope ends with
    // each pass of the loop.
    ScopedParsePosition at(n->start, n->end);
    if (n->kind == NetlistNodeKind::String) {
      const NetlistNode* next = body.Peek(1);
      // A string directly before ';' or at the end stands alone and becomes a constant. Followed
      // by something else, the nodes up to the ';' are handed over together as one unnamed string
      // item.
      if (!next || IsPunct(next, ';')) {
        list->Add(MakeStringConstant(n->text, n->start));
        body.Advance();
        if (next) body.Advance();
        continue;
      }
      NetlistCursor alternatives = UpToSemicolon(body);
      ComPtr<IStringItem> item;
      if (!strings->ParseUnnamedString(alternatives, &item) || !item) return false;
      list->Add(MakeStringElement(item.Get(), n->start));
      body.SetPosition(alternatives.EndPosition());
      if (!body.AtEnd()) body.Advance();  // the ';'
      continue;
    }
    if (IsPunct(n, '$')) {
      const NetlistNode* id = body.Peek(1);
      if (!id || id->kind != NetlistNodeKind::Identifier) {
        ReportParseError(2094);
        return false;
      }
      ComPtr<IStringItem> item;
      if (!strings->FindStringItem(id->text.c_str(), &item) || !item) {
        ScopedParsePosition name(id->start, id->end);
        ReportParseError(2112, "Undefined string '%s' is referred.", id->text.c_str());
        return false;
      }
      body.Advance();
      // Two steps, one over the '$' and one over the identifier.
      body.Advance();
      body.SkipSeparators();
      uint8_t semicolon;
      // The ';' is required after a reference, even for the last entry, while a literal string may
      // end the body without it.
      if (!body.ReadPunct(&semicolon) || semicolon != ';') return false;
      // The item is stored rather than its text, so the text is looked up when the list is asked.
      list->Add(MakeStringElement(item.Get(), n->start));
      continue;
    }
    ReportParseError(2094);
    return false;
  }
  out = keep;
  return true;
}

// Reads pairs of a numeric key and a text until the cursor ends. The text of the last pair also
// becomes the default: with 1:"a"; 2:"b"; the key 9 yields "b". An empty body gives an empty map
// with an empty default.
bool ReadListMapBody(NetlistCursor body, IParseCollection* collection, ComPtr<IListBlock>& out) {
  ComPtr<IStrings> strings;
  if (!DefaultStrings(collection, strings)) return false;
  std::map<uint32_t, std::string> entries;
  std::string last;
  while (true) {
    body.SkipSeparators();
    if (body.AtEnd()) break;
    int32_t key;
    if (!body.ReadNumber(&key)) return false;
    body.SkipSeparators();
    uint8_t p;
    body.ReadPunct(&p);  // the separator between key and text, usually ':'
    body.SkipSeparators();
    const NetlistNode* n = body.Current();
    if (!n) {
      ReportParseError(2094);
      return false;
    }
    ScopedParsePosition at(n->start, n->end);
    std::string text;
    if (n->kind == NetlistNodeKind::String) {
      const NetlistNode* next = body.Peek(1);
      if (!next || IsPunct(next, ';')) {
        text = n->text;
        body.Advance();
        if (next) body.Advance();
      } else {
        NetlistCursor alternatives = UpToSemicolon(body);
        ComPtr<IStringItem> item;
        if (!strings->ParseUnnamedString(alternatives, &item) || !item) return false;
        // Unlike a plain list, the map takes the text now, so it stays as it was at reading time.
        text = item->GetText();
        body.SetPosition(alternatives.EndPosition());
        if (!body.AtEnd()) body.Advance();
      }
    } else if (IsPunct(n, '$') && body.Peek(1) && body.Peek(1)->kind == NetlistNodeKind::Identifier) {
      ComPtr<IStringItem> item;
      if (!strings->FindStringItem(body.Peek(1)->text.c_str(), &item) || !item) return false;
      text = item->GetText();
      body.Advance();
      body.Advance();
      body.SkipSeparators();
      uint8_t semicolon;
      if (!body.ReadPunct(&semicolon) || semicolon != ';') return false;
    } else {
      ReportParseError(2094);
      return false;
    }
    // A repeated key overwrites the earlier text. The copy has to come before the move in the next
    // statement, which empties text.
    entries[static_cast<uint32_t>(key)] = text;
    last = std::move(text);
  }
  out = CreateListMap(std::move(entries), std::move(last));
  return out != nullptr;
}

// Returns null when the object cannot be created, which callers check.
ComPtr<IListBlock> CreateListMap(std::map<uint32_t, std::string> entries, std::string defaultText) {
  ParseListMap* map = nullptr;
  if (!RCObject2<ParseListMap>::Create(&map)) return nullptr;
  map->Set(std::move(entries), std::move(defaultText));
  return ComPtr<IListBlock>::Attach(map);
}

namespace {

// Shared path of both list sections: a name block, a body block, then registration. The reader
// decides how the body is understood.
template <class Reader>
bool ParseNamedListSection(NetlistCursor& cursor, IParseCollection* collection, Reader reader) {
  std::string name;
  if (!ReadSectionName(cursor, &name)) return false;
  cursor.SkipSeparators();
  uint8_t bracket;
  NetlistCursor body;
  if (!cursor.EnterBlock(&bracket, &body)) return false;
  ComPtr<IListBlock> list;
  if (!reader(body, collection, list) || !list) return false;
  return collection->AddList(name.c_str(), list.Get());
}

}  // namespace

bool ParseListRootSection(NetlistCursor& cursor, IParseCollection* collection) {
  return ParseNamedListSection(cursor, collection, ReadListBody);
}

bool ParseListMapRootSection(NetlistCursor& cursor, IParseCollection* collection) {
  return ParseNamedListSection(cursor, collection, ReadListMapBody);
}

// Entries read before a faulty line stay in the map when false is returned, so the result is to be
// used only on success.
bool ParseVendorListText(const std::string& text, std::map<uint32_t, std::string>* entries) {
  size_t p = 0;
  const size_t n = text.size();
  while (p < n) {
    size_t q = p;
    while (q < n && text[q] != '\r' && text[q] != '\n') ++q;
    const std::string line = text.substr(p, q - p);
    p = q;
    // CR LF counts as one line end and a lone CR as one too.
    if (p < n && text[p] == '\r') {
      ++p;
      if (p < n && text[p] == '\n') ++p;
    } else if (p < n) {
      ++p;  // LF
    }
    if (line.empty() || line[0] == '#') continue;
    // Only the first '|' separates; later ones belong to the name, so "12|a|b" gives the id 12 and
    // the name "a|b".
    const size_t bar = line.find('|');
    if (bar == std::string::npos) return false;
    // Decimal from the start of the line: leading blanks and a sign accepted, reading stops at
    // the first byte that is not a digit.
    const std::string idText = line.substr(0, bar);
    const long id = std::strtol(idText.c_str(), nullptr, 10);
    // strtol also yields 0 when there are no digits, so this one test covers both a zero id and a
    // missing one.
    if (id == 0) return false;
    // emplace leaves an existing key untouched, which makes the first line of an id win.
    entries->emplace(static_cast<uint32_t>(id), line.substr(bar + 1));
  }
  return true;
}

// This section has a name block but no body, since the entries come from the file. The directory
// must have been set before, as LoadDescription does ahead of parsing.
bool ParseVendorListRootSection(NetlistCursor& cursor, IParseCollection* collection) {
  std::string name;
  if (!ReadSectionName(cursor, &name)) return false;
  // Binary mode keeps the line ends as they are in the file; ParseVendorListText handles each kind
  // itself.
  std::ifstream in(GetDescriptionDirectory() + "/" + kVendorListFileName, std::ios::binary);
  if (!in) {
    ReportParseError(2096, "Can't open vendor list file 'usb.if' or doesn't exist.");
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<uint32_t, std::string> entries;
  if (!ParseVendorListText(text, &entries)) return false;
  ComPtr<IListBlock> list = CreateListMap(std::move(entries), kUndefinedVendorText);
  if (!list) return false;
  return collection->AddList(name.c_str(), list.Get());
}

}  // namespace DescParse
