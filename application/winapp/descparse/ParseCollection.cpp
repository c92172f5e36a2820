// The loaded description: named tables, lists, structs, words, string sets, and the class and
// vendor definitions under their three-part keys.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "application/winapp/descparse/ClassVendor.h"
#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/Strings.h"
#include "application/winapp/foundation/RCObject.h"

namespace DescParse {

namespace {

// Null selects MakeChainedSpecific. Answer reads this at each lookup, so a change through
// SetChainedSpecMaker affects later answers, not definitions already handed out.
ChainedSpecMaker g_chainedSpecMaker = nullptr;

// One level of a three-level registry: exact keys plus one optional wildcard entry.
template <class Next>
struct RegistryLevel {
  // Holds exact keys only, since Make stores the wildcard key in the other member.
  std::map<int32_t, Next> entries;
  std::optional<Next> wildcard;
};

using SpecRef = ComPtr<IClassVendorSpecific>;
using Level3 = RegistryLevel<SpecRef>;
using Level2 = RegistryLevel<Level3>;
using Level1 = RegistryLevel<Level2>;

// Prefers the exact entry, then the wildcard entry, else returns null; the wildcard key itself
// goes straight to the wildcard entry. The pointer stays good while other keys are added, because
// std::map does not move its elements.
template <class Next>
Next* Walk(RegistryLevel<Next>& level, int32_t key, int32_t wildcardKey) {
  if (key != wildcardKey) {
    auto it = level.entries.find(key);
    // ComPtr overloads the & operator (EnumSupportedClasses passes &wrapped as an interface out
    // pointer), so std::addressof is needed to get the address of the entry itself.
    if (it != level.entries.end()) return std::addressof(it->second);
  }
  return level.wildcard ? std::addressof(*level.wildcard) : nullptr;
}

// Unlike Walk, this does not fall back to the wildcard: it returns the entry for precisely this
// key and creates it when absent. On the last level a new entry is a null SpecRef, which Add fills
// at once.
template <class Next>
Next& Make(RegistryLevel<Next>& level, int32_t key, int32_t wildcardKey) {
  if (key == wildcardKey) {
    if (!level.wildcard) level.wildcard.emplace();
    return *level.wildcard;
  }
  return level.entries[key];
}

class Registry {
 public:
  explicit Registry(int32_t wildcardKey) : wildcard_(wildcardKey) {}

  // Each level commits to one branch and never backs up. With (3,1,-1) and (-1,-1,-1) stored and
  // -1 as the wildcard, Find(3,2,0) enters branch 3, meets neither 2 nor a wildcard there and
  // returns null. The result is borrowed: no reference is added.
  IClassVendorSpecific* Find(int32_t k1, int32_t k2, int32_t k3) {
    Level2* l2 = Walk(root_, k1, wildcard_);
    if (!l2) return nullptr;
    Level3* l3 = Walk(*l2, k2, wildcard_);
    if (!l3) return nullptr;
    SpecRef* s = Walk(*l3, k3, wildcard_);
    return s ? s->Get() : nullptr;
  }

  // Adds walking the levels like Find; the missing levels are made with the given keys. When
  // the walk reaches an existing definition, only that very definition is accepted.
  bool Add(int32_t k1, int32_t k2, int32_t k3, IClassVendorSpecific* definition) {
    // The order of calls matters, because Walk also accepts wildcard branches. With -1 as the
    // wildcard, adding (-1,-1,-1) first makes a later (3,1,2) arrive at that definition, so a
    // different one is refused; added the other way round, both are stored.
    Level2* l2 = Walk(root_, k1, wildcard_);
    if (!l2) l2 = &Make(root_, k1, wildcard_);
    Level3* l3 = Walk(*l2, k2, wildcard_);
    if (!l3) l3 = &Make(*l2, k2, wildcard_);
    SpecRef* s = Walk(*l3, k3, wildcard_);
    if (s) return s->Get() == definition;
    Make(*l3, k3, wildcard_) = definition;
    return true;
  }

  // Every definition: ascending keys, the wildcard entry after them, level by level.
  void Collect(std::vector<IClassVendorSpecific*>* out) const {
    // The collected pointers are borrowed from the registry, so they are good only while it keeps
    // its entries.
    auto l3 = [&](const Level3& l) {
      for (const auto& [k, s] : l.entries) out->push_back(s.Get());
      if (l.wildcard) out->push_back(l.wildcard->Get());
    };
    auto l2 = [&](const Level2& l) {
      for (const auto& [k, n] : l.entries) l3(n);
      if (l.wildcard) l3(*l.wildcard);
    };
    for (const auto& [k, n] : root_.entries) l2(n);
    if (root_.wildcard) l2(*root_.wildcard);
  }

 private:
  int32_t wildcard_;
  Level1 root_;
};

// Walks a fixed list filled before it is handed out. The list holds its own references, so
// definitions added to the collection afterwards do not show up in it.
class EnumSupportedClassesImpl : public RCObjectRootEx<RCObjectMultiThreadModel>, public IEnumSupportedClasses {
 public:
  void Add(IClassVendorSpecific* s) { items_.emplace_back(s); }
  HRESULT Next(ULONG count, IClassVendorSpecific** array, ULONG* fetched) override {
    ULONG given = 0;
    // Each returned pointer carries a reference that the caller must release. With three items
    // left, a request for five gives three, sets fetched to 3 and returns S_FALSE; the next call
    // gives none.
    while (given < count && position_ < items_.size()) {
      array[given] = items_[position_].Get();
      array[given]->AddRef();
      ++given;
      ++position_;
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Skip(ULONG) override {
    ShowDebugAssertion("DescParser", __LINE__);
    return E_NOTIMPL;
  }
  HRESULT Clone(IEnumSupportedClasses**) override {
    ShowDebugAssertion("DescParser", __LINE__);
    return E_NOTIMPL;
  }

 private:
  std::vector<SpecRef> items_;
  size_t position_ = 0;
};

// On a hit the caller receives its own reference; on a miss *out is left untouched, so callers
// must test the result before using it.
template <class Map, class T>
bool FindIn(Map& map, const char* name, T** out) {
  auto it = map.find(name);
  if (it == map.end()) return false;
  *out = it->second.Get();
  (*out)->AddRef();
  return true;
}

// Owns what the section parsers register and gives it out by name or by key. Each kind has its own
// map, so a table and a list may share a name.
class ParseCollection : public RCObjectRootEx<RCObjectMultiThreadModel>, public IParseCollection {
 public:
  bool AddStrings(const char* name, IStrings* strings) override {
    // emplace leaves an existing entry alone, so the first definition of a name stays and the
    // second is reported and dropped. The other named sections follow the same rule.
    if (!namedStrings_.emplace(name, ComPtr<IStrings>(strings)).second) {
      ReportParseError(2112, "a name of section is duplicated.");
      return false;
    }
    return true;
  }
  bool AddStruct(const char* name, IStruct* s) override {
    if (!structs_.emplace(name, ComPtr<IStruct>(s)).second) {
      ReportParseError(2112, "a name of 'struct' section is duplicated.");
      return false;
    }
    return true;
  }
  bool AddList(const char* name, IListBlock* list) override {
    if (!lists_.emplace(name, ComPtr<IListBlock>(list)).second) {
      ReportParseError(2112, "a name of 'list' section is duplicated.");
      return false;
    }
    return true;
  }
  bool AddTable(const char* name, IParseTable* table) override {
    if (!tables_.emplace(name, ComPtr<IParseTable>(table)).second) {
      ReportParseError(2112, "a name of 'table' section is duplicated.");
      return false;
    }
    return true;
  }
  bool AddClassSpec(int32_t cls, int32_t subclass, int32_t protocol, IClassVendorSpecific* definition) override {
    // Checked before the registry is touched, so a bad key leaves no half-built levels. -1 is the
    // wildcard; 0 to 255 match the single bytes that FindClassSpecific looks up.
    if (!definition || !ValidClassKey(cls) || !ValidClassKey(subclass) || !ValidClassKey(protocol)) return false;
    if (!classes_.Add(cls, subclass, protocol, definition)) return false;
    // A class 0 definition also becomes the generic one, whatever its subclass and protocol, and
    // the latest accepted one wins. Answer fails until one has been added.
    if (cls == 0) generic_ = definition;
    return true;
  }
  bool AddVendorSpec(uint16_t vendor, uint16_t product, uint16_t release, IClassVendorSpecific* definition) override {
    if (!definition) return false;
    return vendors_.Add(vendor, product, release, definition);
  }
  // A duplicate word only returns false; unlike the section names, it is not reported here, so a
  // message is up to the caller.
  bool AddWord(const char* name, IExpression* word) override {
    return words_.emplace(name, ComPtr<IExpression>(word)).second;
  }
  // A missing list or struct is reported as a parse error, while the table, word and string set
  // lookups miss silently and leave the reaction to the caller.
  bool FindList(const char* name, IListBlock** out) override {
    if (FindIn(lists_, name, out)) return true;
    ReportParseError(2097, "List '%s' is not defined.", name);
    return false;
  }
  bool FindTable(const char* name, IParseTable** out) override { return FindIn(tables_, name, out); }
  bool GetStrings(IStrings** out) override {
    // Created on first use and then shared by all callers. If creation fails, the member stays
    // null and the next call tries again.
    if (!strings_) strings_ = CreateParseStrings();
    if (!strings_) return false;
    *out = strings_.Get();
    (*out)->AddRef();
    return true;
  }
  bool FindWord(const char* name, IExpression** out) override { return FindIn(words_, name, out); }
  bool FindStruct(const char* name, IStruct** out) override {
    if (FindIn(structs_, name, out)) return true;
    ReportParseError(2112, "Struct '%s' is not defined.", name);
    return false;
  }
  bool FindStrings(const char* name, IStrings** out) override { return FindIn(namedStrings_, name, out); }
  bool FindClassSpecific(const uint8_t* key, IClassVendorSpecific** out) override {
    // The key must point to three values: class, subclass, protocol. A null key counts as nothing
    // found, so Answer gives the generic definition.
    IClassVendorSpecific* found = key ? classes_.Find(key[0], key[1], key[2]) : nullptr;
    return Answer(found, out);
  }
  bool FindVendorSpecific(const uint16_t* key, IClassVendorSpecific** out) override {
    IClassVendorSpecific* found = key ? vendors_.Find(key[0], key[1], key[2]) : nullptr;
    return Answer(found, out);
  }
  // Classes come first, then vendors. Each goes through Answer, so the enumerator hands out the
  // same kind of chained definitions as the lookups; a single failure, such as no generic
  // definition, drops the whole enumeration.
  bool EnumSupportedClasses(IEnumSupportedClasses** out) override {
    std::vector<IClassVendorSpecific*> all;
    classes_.Collect(&all);
    vendors_.Collect(&all);
    EnumSupportedClassesImpl* e = nullptr;
    if (!RCObject2<EnumSupportedClassesImpl>::Create(&e)) return false;
    // Takes over the reference from Create, so the early return below releases the enumerator.
    ComPtr<IEnumSupportedClasses> keep = ComPtr<IEnumSupportedClasses>::Attach(e);
    for (IClassVendorSpecific* s : all) {
      ComPtr<IClassVendorSpecific> wrapped;
      if (!Answer(s, &wrapped)) return false;
      e->Add(wrapped.Get());
    }
    *out = keep.Detach();
    return true;
  }
  bool AddLateBinder(ILateBinder* binder) override {
    binders_.emplace_back(binder);
    return true;
  }
  bool AddKeeper(IUnknown* keeper) override {
    if (!keeper) return false;
    results_.emplace_back(keeper);
    return true;
  }
  uint64_t GetGeneration() override { return generation_; }
  bool RunLateBinders() override {
    bool ok = true;
    // Walks by index and rereads the size because Bind receives this collection and may add
    // binders, which can move the vector's storage and would invalidate iterators. A failed binder
    // does not stop the later ones; it only makes the final result false.
    for (size_t i = 0; i < binders_.size(); ++i) {
      ComPtr<IUnknown> result;
      if (binders_[i]->Bind(this, &result))
        results_.push_back(result);
      else
        ok = false;
    }
    return ok;
  }

 private:
  static bool ValidClassKey(int32_t k) { return k == -1 || (k >= 0 && k <= 255); }

  // A found definition chained with the generic one; the generic one when nothing was found.
  bool Answer(IClassVendorSpecific* found, IClassVendorSpecific** out) {
    if (!generic_) return false;
    if (found) {
      IClassVendorSpecific* chained = nullptr;
      ChainedSpecMaker maker = g_chainedSpecMaker ? g_chainedSpecMaker : &MakeChainedSpecific;
      // The generic definition is not chained to itself. A chained object is passed on without
      // AddRef, so the maker must return a reference the caller owns. If the maker fails or gives
      // null, the bare definition is returned.
      if (found != generic_.Get() && maker(found, generic_.Get(), &chained) && chained) {
        *out = chained;
        return true;
      }
      *out = found;
    } else {
      *out = generic_.Get();
    }
    (*out)->AddRef();
    return true;
  }

  std::map<std::string, ComPtr<IParseTable>> tables_;
  std::map<std::string, ComPtr<IListBlock>> lists_;
  std::map<std::string, ComPtr<IStruct>> structs_;
  ComPtr<IStrings> strings_;
  std::map<std::string, ComPtr<IExpression>> words_;
  std::map<std::string, ComPtr<IStrings>> namedStrings_;
  ComPtr<IClassVendorSpecific> generic_;
  // The wildcard -1 lies outside the byte range, so a looked-up 255 is an ordinary key.
  Registry classes_{-1};
  // Here the wildcard is itself a 16-bit value, so a looked-up 0xFFFF goes directly to the
  // wildcard entry.
  Registry vendors_{0xFFFF};
  std::vector<ComPtr<ILateBinder>> binders_;
  // Keeps binder results and keepers alive as long as the collection.
  std::vector<ComPtr<IUnknown>> results_;
  uint64_t generation_ = NextGeneration();

  static uint64_t NextGeneration() {
    // Shared by all collections in the process and atomic, so each new collection gets a different
    // number, starting at 1.
    static std::atomic<uint64_t> counter{0};
    return ++counter;
  }
};

}  // namespace

ComPtr<IParseCollection> CreateParseCollection() {
  ParseCollection* c = nullptr;
  if (!RCObject2<ParseCollection>::Create(&c)) return nullptr;
  return ComPtr<IParseCollection>::Attach(c);
}

void SetChainedSpecMaker(ChainedSpecMaker maker) { g_chainedSpecMaker = maker; }

}  // namespace DescParse
