/*
 * Implements the reference-counted tree behind the template interfaces, in which each container
 * keeps references to its children. The creators pass borrowed pointers to Setup, which copies or
 * references what it needs before the call ends. A pattern expands its transaction code once, in
 * Setup, and later packs the bits of its units into value and mask bytes on request.
 */
#include "application/winapp/search/FindTemplateObjects.h"

#include <cstring>
#include <new>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"

namespace search {
namespace {

template <class I>
struct RefList {
  std::vector<ComPtr<I>> items;
  bool Assign(const SetupParam_Templ<I>& p) {
    for (I* const* it = p.first; it != p.last; ++it) items.emplace_back(*it);
    return true;
  }
  // On success the caller gets a reference it has to release. Past the end the result is false and
  // out stays untouched, which is how AppendList finds the end of the other list.
  bool Get(unsigned index, I** out) {
    if (index >= items.size()) return false;
    *out = items[index].Get();
    (*out)->AddRef();
    return true;
  }
};

class StringX : public RCObjectRootEx<RCObjectSingleThreadModel>, public IString {
 public:
  const char* GetText() override { return text_.c_str(); }
  bool Setup(const char* text) {
    text_ = text ? text : "";
    return true;
  }

 protected:
  ~StringX() = default;

 private:
  std::string text_;
};

class FindTemplateList : public RCObjectRootEx<RCObjectSingleThreadModel>, public IFindTemplateList {
 public:
  bool Setup(const SetupParam_Templ<IFindGroup>& p) { return groups_.Assign(p); }
  bool GetGroup(unsigned index, IFindGroup** out) override { return groups_.Get(index, out); }
  bool AppendList(IFindTemplateList* other) override {
    IFindGroup* group = nullptr;
    // GetGroup has already added a reference, and Attach takes it over without another AddRef. A
    // non-empty list appended to itself would never reach an end, since each new group makes the
    // next index valid.
    for (unsigned i = 0; other->GetGroup(i, &group); ++i) {
      try {
        groups_.items.push_back(ComPtr<IFindGroup>::Attach(group));
      } catch (const std::bad_alloc&) {
        group->Release();
        return false;
      }
    }
    return true;
  }

 protected:
  ~FindTemplateList() = default;

 private:
  RefList<IFindGroup> groups_;
};

struct GroupParam {
  const char* label;
  const SetupParam_Templ<IFindPattern>* patterns;
};

class FindGroup : public RCObjectRootEx<RCObjectSingleThreadModel>, public IFindGroup {
 public:
  bool Setup(const GroupParam& p) {
    label_ = p.label ? p.label : "";
    return patterns_.Assign(*p.patterns);
  }
  const char* GetLabel() override { return label_.c_str(); }
  bool GetPattern(unsigned index, IFindPattern** out) override { return patterns_.Get(index, out); }

 protected:
  ~FindGroup() = default;

 private:
  std::string label_;
  RefList<IFindPattern> patterns_;
};

struct PatternParam {
  const char* label;
  const AddrEndpBitmap* endpoints;
  const char* code;
  bool anchored;
  const SetupParam_Templ<IFindPatternUnit>* units;
};

class FindPattern : public RCObjectRootEx<RCObjectSingleThreadModel>, public IFindPattern {
 public:
  bool Setup(const PatternParam& p) {
    anchored_ = p.anchored;
    label_ = p.label ? p.label : "";
    shapeCodes_ = p.code ? p.code : "";
    std::memcpy(&endpoints_, p.endpoints, sizeof endpoints_);
    std::string list;
    // A code that cannot be read fails here, before any unit is referenced. After this step
    // shapeCodes_ holds the expanded list and no longer the code.
    if (!ParseTransactionCode(shapeCodes_, &list)) return false;
    shapeCodes_ = std::move(list);
    units_.Assign(*p.units);
    // A second list of the same units in pattern order, so that the index of GetWildcardUnit
    // counts only units that take user input.
    for (auto& u : units_.items)
      if (u->HasWildcard()) wildcardUnits_.push_back(u);
    return true;
  }

  const char* GetLabel() override { return label_.c_str(); }
  int GetBitCount() override {
    int bits = 0;
    for (auto& u : units_.items) bits += u->GetBits(nullptr, nullptr, nullptr);
    return bits;
  }
  // Packs the units without gaps, lowest bit first. Bits behind the last unit in the final byte
  // keep what the caller had there, so both buffers need defined contents beforehand: 12 bits
  // leave the upper half of the second byte alone.
  bool ComposeData(std::uint8_t* values, std::uint8_t* masks, std::uint8_t* anchored) override {
    int position = 0;
    for (auto& u : units_.items) {
      const std::uint8_t* v = nullptr;
      const std::uint8_t* m = nullptr;
      int n = u->GetBits(nullptr, &v, &m);
      // The shift stays fixed for the whole unit, because every chunk but its last is 8 bits wide.
      const int s = position % 8;
      std::uint8_t* cv = values + position / 8;
      std::uint8_t* cm = masks + position / 8;
      position += n;
      while (n > 0) {
        const unsigned sv = static_cast<unsigned>(*v++) << s;
        const unsigned sm = static_cast<unsigned>(*m++) << s;
        const int k = n < 8 ? n : 8;
        // The window of target bits this chunk covers. With s = 4 and n = 12 the first chunk has w
        // = 0xFF0, so 0xF0 goes into this byte and 0x0F into the next; the second has w = 0xF0 and
        // ends on the byte boundary.
        const unsigned w = ((1u << k) - 1u) << s;
        const unsigned lowW = w & 0xFF;
        *cv = static_cast<std::uint8_t>((*cv & ~lowW) | (sv & lowW));
        *cm = static_cast<std::uint8_t>((*cm & ~lowW) | (sm & lowW));
        // A window that reaches bit 7 completes this byte, so the pointers move on even if nothing
        // spills over.
        if (w & 0x80) {
          ++cv;
          ++cm;
        }
        if (w > 0xFF) {
          const unsigned highW = w >> 8;
          *cv = static_cast<std::uint8_t>((*cv & ~highW) | ((sv >> 8) & highW));
          *cm = static_cast<std::uint8_t>((*cm & ~highW) | ((sm >> 8) & highW));
        }
        n -= k;
      }
    }
    *anchored = anchored_ ? 1 : 0;
    return true;
  }
  const char* GetWildcardUnit(unsigned index, int* kind, int* bitOffset, int* bitCount) override {
    if (index >= wildcardUnits_.size()) return nullptr;
    IFindPatternUnit* u = wildcardUnits_[index].Get();
    *kind = u->GetKind();
    *bitCount = u->GetBits(bitOffset, nullptr, nullptr);
    return u->GetLabel();
  }
  bool GetSearchCriteria(char* buffer, int bufferSize, AddrEndpBitmap* endpoints) override {
    // The closing NUL counts too: S*A expands to codes of 4, 6, 5 and 5 bytes, so the buffer must
    // hold 21.
    if (bufferSize < 0 || static_cast<std::size_t>(bufferSize) < shapeCodes_.size()) return false;
    std::memcpy(buffer, shapeCodes_.data(), shapeCodes_.size());
    std::memcpy(endpoints, &endpoints_, sizeof endpoints_);
    return true;
  }

 protected:
  ~FindPattern() = default;

 private:
  bool anchored_ = false;
  std::string label_;
  RefList<IFindPatternUnit> units_;
  std::vector<ComPtr<IFindPatternUnit>> wildcardUnits_;
  std::string shapeCodes_;  // the expanded list, NULs included
  AddrEndpBitmap endpoints_{};
};

// The four forms of the shape t d h, each with its NUL.
void AppendTransactionVariants(std::string& list, char t, char d, char h) {
  // The braces append the NUL as a byte of its own; a C string would end before it.
  list += {t, d, h, '\0'};
  // S, D, A gives pSpDA; I, D, A gives pIDpA; I, D, N gives pIDN.
  list += 'p';
  list += t;
  if (t == 'S' || t == 'O') list += 'p';
  list += d;
  if (t == 'I' && h == 'A') list += 'p';
  list += h;
  list += '\0';
  list += {'s', t, d, h, '\0'};
  list += {'c', t, d, h, '\0'};
}

}  // namespace

bool ParseTransactionCode(std::string_view code, std::string* list) {
  if (code.size() < 3) return false;
  std::string tokens, data, handshakes;
  switch (code[0]) {
    case '*': tokens = "SOI"; break;
    case 'S': case 'O': case 'I': tokens = code[0]; break;
    default: return false;
  }
  if (code[1] == '*' || code[1] == 'D') data = "D";
  else return false;
  switch (code[2]) {
    // The star covers five handshakes but not '-', so the code *** gives 3 x 1 x 5 x 4 = 60 shape
    // codes.
    case '*': handshakes = "ANSYE"; break;
    case '-': case 'A': case 'E': case 'N': case 'S': case 'Y': handshakes = code[2]; break;
    default: return false;
  }
  std::string out;
  for (char t : tokens)
    for (char d : data)
      for (char h : handshakes) AppendTransactionVariants(out, t, d, h);
  out += '\0';
  *list = std::move(out);
  return true;
}

bool CreateStringX(IString** out, const char* text) { return RCObject2<StringX, const char*>::Create(out, text); }

bool CreateFindTemplateList(IFindTemplateList** out, const SetupParam_Templ<IFindGroup>& groups) {
  return RCObject2<FindTemplateList, SetupParam_Templ<IFindGroup>>::Create(out, groups);
}

bool CreateFindGroup(IFindGroup** out, const char* label, const SetupParam_Templ<IFindPattern>& patterns) {
  // The parameter struct is a temporary that lives until Create returns, so Setup must not keep
  // its address.
  return RCObject2<FindGroup, GroupParam>::Create(out, GroupParam{label, &patterns});
}

bool CreateFindPattern(IFindPattern** out, const char* label, const AddrEndpBitmap& endpoints, const char* code,
                       bool anchored, const SetupParam_Templ<IFindPatternUnit>& units) {
  return RCObject2<FindPattern, PatternParam>::Create(out, PatternParam{label, &endpoints, code, anchored, &units});
}

}  // namespace search
