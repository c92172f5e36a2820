/*
 * Turns the string items of a description into texts that can be looked up by id.
 * ParseStringsSection cuts a section into items at ';' and hands each one to ParseItem, which
 * stores the finished text in the set's map, where FindStringItem looks it up. A text written in
 * place goes through ParseUnnamedString, which stores it in the same map under a generated id.
 * Both readers choose the language through TakeLiteral, so the column must be set before the
 * description is read.
 */
#include "application/winapp/descparse/Strings.h"

#include <atomic>
#include <cstdio>
#include <map>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/foundation/RCObject.h"

namespace DescParse {

namespace {

// Shared by all string sets and atomic, so two generated ids differ even when they are made in
// different sets or on different threads.
std::atomic<long> g_unnamedCounter{0};

class StringItem : public RCObjectRootEx<RCObjectMultiThreadModel>, public IStringItem {
 public:
  const char* GetText() override { return text_.c_str(); }
  void SetText(std::string t) { text_ = std::move(t); }

 private:
  std::string text_;
};

ComPtr<StringItem> MakeItem() {
  StringItem* item = nullptr;
  if (!RCObject2<StringItem>::Create(&item)) return nullptr;
  return ComPtr<StringItem>::Attach(item);
}

// Literal 0 is the text unless the literal of the loaded language column replaces it.
void TakeLiteral(StringItem* item, uint32_t index, const std::string& bytes) {
  // With column 2 and the literals "a", "b", "c", index 0 sets "a", index 1 is passed over and
  // index 2 replaces the text with "c". With only two literals "a" stays.
  if (index == 0 || index == GetLanguageColumn()) item->SetText(bytes);
}

// ReadWithMessage means the item was stored although something was reported. SectionFails ends the
// reading of the whole section.
enum class ItemResult { Read, ReadWithMessage, SectionFails };

class ParseStrings : public RCObjectRootEx<RCObjectMultiThreadModel>, public IStrings {
 public:
  bool ParseStringsSection(NetlistCursor& cursor, std::string* sectionName) override;
  bool ParseUnnamedString(NetlistCursor& cursor, IStringItem** out) override;
  // On success the caller gets a reference of its own and must release it; on an unknown id `out`
  // is left as it was.
  bool FindStringItem(const char* id, IStringItem** out) override {
    auto it = items_.find(id);
    if (it == items_.end()) return false;
    *out = it->second.Get();
    (*out)->AddRef();
    return true;
  }

 private:
  ItemResult ParseItem(NetlistCursor item);
  std::map<std::string, ComPtr<IStringItem>> items_;
};

// A false answer does not mean an empty set: the items read before and after a faulty one stay in
// the map.
bool ParseStrings::ParseStringsSection(NetlistCursor& cursor, std::string* sectionName) {
  cursor.SkipSeparators();
  uint8_t bracket;
  NetlistCursor head;
  if (!cursor.EnterBlock(&bracket, &head)) return false;
  std::string name;
  if (!head.ReadIdentifier(&name)) return false;
  if (sectionName) *sectionName = name;
  cursor.SkipSeparators();
  NetlistCursor body;
  if (!cursor.EnterBlock(&bracket, &body)) return false;

  bool ok = true;
  while (true) {
    body.SkipSeparators();
    if (body.AtEnd()) break;
    // Kept before ReadItem moves the cursor, so that the message about an empty item can point at
    // its place.
    const NetlistNode* first = body.Current();
    NetlistCursor item;
    uint8_t ending = 0;
    if (!body.ReadItem(&item, &ending, ";")) {
      // ';' written twice: an empty item. Report it and go on with the items after it.
      ScopedParsePosition at(first->start, first->end);
      ReportParseError(2112, "An empty item is found in a 'strings' section (';' written twice).");
      ok = false;
      continue;
    }
    const ItemResult r = ParseItem(item);
    if (r == ItemResult::SectionFails) return false;
    if (r == ItemResult::ReadWithMessage) ok = false;
  }
  return ok;
}

ItemResult ParseStrings::ParseItem(NetlistCursor item) {
  const NetlistNode* first = item.Current();
  ScopedParsePosition at(first->start, first->end);
  std::string id;
  if (!item.ReadIdentifier(&id)) {
    ReportParseError(2112, "Invalid string id.");
    return ItemResult::SectionFails;
  }
  // The first text of an id stays, and the repeated id ends the section.
  if (items_.count(id)) {
    ReportParseError(2112, "Strings '%s' duplicated\n", id.c_str());
    return ItemResult::SectionFails;
  }
  ComPtr<StringItem> entry = MakeItem();
  if (!entry) return ItemResult::SectionFails;
  bool message = false;
  // Takes literals in turn, with a ',' between them. A ',' with nothing after it leads to one more
  // pass, which finds no literal and reports it.
  for (uint32_t index = 0;; ++index) {
    item.SkipSeparators();
    std::string bytes;
    const NetlistNode* n = item.Current();
    if (!item.ReadString(&bytes)) {
      if (n) {
        ScopedParsePosition node(n->start, n->end);
        ReportParseError(2112, "No literal specified.");
      } else {
        ReportParseError(2112, "No literal specified.");
      }
      // Leaves the loop but not the method: the literals read so far still make an item.
      message = true;
      break;
    }
    TakeLiteral(entry.Get(), index, bytes);
    item.SkipSeparators();
    if (item.AtEnd()) break;
    const NetlistNode* d = item.Current();
    uint8_t punct;
    if (!item.ReadPunct(&punct)) {
      ScopedParsePosition node(d->start, d->end);
      ReportParseError(2112, "No literal is specified or delimiter ';' is missing.");
      message = true;
      break;
    }
    if (punct != ',') {
      const NetlistNode* after = item.Current();
      if (after) {
        ScopedParsePosition node(after->start, after->end);
        ReportParseError(2112, "No literal is specified or delimiter ';' is missing.");
      } else {
        ReportParseError(2112, "No literal is specified or delimiter ';' is missing.");
      }
      message = true;
      break;
    }
  }
  items_.emplace(id, ComPtr<IStringItem>(entry.Get()));
  return message ? ItemResult::ReadWithMessage : ItemResult::Read;
}

// Reads literals up to the end or a ';'. Anything else is reported, and then neither the map nor
// the caller gets an item.
bool ParseStrings::ParseUnnamedString(NetlistCursor& cursor, IStringItem** out) {
  char id[64];
  snprintf(id, sizeof id, "@@%ld_unnamed", g_unnamedCounter.fetch_add(1));
  ComPtr<StringItem> entry = MakeItem();
  if (!entry) return false;
  cursor.SkipSeparators();
  std::string bytes;
  for (uint32_t index = 0; cursor.ReadString(&bytes); ++index) {
    TakeLiteral(entry.Get(), index, bytes);
    cursor.SkipSeparators();
    uint8_t punct;
    // The answer is not checked, so a missing punctuation mark between two literals is no error
    // here.
    cursor.ReadPunct(&punct);
    cursor.SkipSeparators();
  }
  if (!cursor.AtEnd()) {
    uint8_t punct;
    if (!cursor.PeekPunct(&punct) || punct != ';') {
      const NetlistNode* n = cursor.Current();
      ScopedParsePosition at(n->start, n->end);
      ReportParseError(2112, "Cannot load unnamed string.");
      return false;
    }
  }
  // The map takes a reference of its own; the one held by `entry` passes to the caller.
  items_.emplace(id, ComPtr<IStringItem>(entry.Get()));
  *out = entry.Detach();
  return true;
}

}  // namespace

ComPtr<IStrings> CreateParseStrings() {
  ParseStrings* s = nullptr;
  if (!RCObject2<ParseStrings>::Create(&s)) return nullptr;
  return ComPtr<IStrings>::Attach(s);
}

bool ParseStringsRootSection(NetlistCursor& cursor, IParseCollection* collection) {
  ComPtr<IStrings> strings;
  if (!collection->GetStrings(&strings) || !strings) return false;
  std::string name;
  return strings->ParseStringsSection(cursor, &name);
}

}  // namespace DescParse
