/*
 * Gathers what the parser reads and builds the template tree from the bottom up: units collect
 * until EndPattern, patterns until EndGroup, groups until BuildResult. Texts and alternatives
 * reach a unit through one pending label, so TakeLabel must run before the unit that is to carry
 * the label is added. The endpoint set is not cleared at the end of a pattern; it stays in force
 * for later patterns until SetEndpoints changes it.
 */
#include "application/winapp/search/FindTemplateBuilder.h"

#include <new>

#include "application/winapp/search/FindPatternUnit.h"
#include "application/winapp/search/FindTemplateObjects.h"

namespace search {
namespace {
FindTemplateBuilder* g_builder = nullptr;
}  // namespace

FindTemplateBuilder* CurrentFindTemplateBuilder() { return g_builder; }
void SetCurrentFindTemplateBuilder(FindTemplateBuilder* builder) { g_builder = builder; }

void FindTemplateBuilder::AddString(const std::string& name, const std::string& text) {
  ComPtr<IString> s;
  if (!CreateStringX(&s, text.c_str())) return;
  strings_[name] = std::move(s);
}

void FindTemplateBuilder::RefString(const std::string& name) {
  const auto it = strings_.find(name);
  if (it != strings_.end()) pendingString_ = it->second;
}

void FindTemplateBuilder::AddAlternative(const std::string& text) { alternatives_.push_back(text); }

std::string FindTemplateBuilder::TakeLabel() {
  if (!alternatives_.empty()) {
    std::size_t i = variation_;
    // A variation past the last alternative falls back to the first one: with 2 alternatives,
    // variation 5 picks index 0.
    if (i >= alternatives_.size()) i = 0;
    pendingLabel_ = alternatives_[i];
    alternatives_.clear();
  } else {
    pendingLabel_ = pendingString_ ? pendingString_->GetText() : "";
    pendingString_ = nullptr;
  }
  return pendingLabel_;
}

void FindTemplateBuilder::SetEndpoints(const char* text) {
  if (!text) {
    endpoints_ = AddrEndpBitmap{};
    badEndpoint_ = false;
    return;
  }
  if (*text == '*') {
    endpoints_.SelectAll();
    badEndpoint_ = false;
    return;
  }
  unsigned n = 0;
  bool tooLarge = false;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<unsigned>(*p - '0');
    // The flag sticks, so a very long number whose n wraps around to a small value is still
    // refused.
    if (n > 15) tooLarge = true;
  }
  if (tooLarge) {
    // The first bad text is the one kept for the message. A later valid number does not clear the
    // flag.
    if (!badEndpoint_) badEndpointText_ = text;
    badEndpoint_ = true;
    return;
  }
  // Numbers add up over calls: from an empty set, 1 and then 3 give the mask 0x000A. n is at most
  // 15 here, so the bit fits the 16-bit masks.
  for (auto& e : endpoints_.entries) {
    e.in = static_cast<std::uint16_t>(e.in | 1u << n);
    e.out = static_cast<std::uint16_t>(e.out | 1u << n);
  }
}

std::string FindTemplateBuilder::BadEndpointMessage() const {
  return "endpoint number " + badEndpointText_ + " is above 15";
}

int FindTemplateBuilder::PendingBitCount() {
  int bits = 0;
  for (auto& u : units_) bits += u->GetBits(nullptr, nullptr, nullptr);
  return bits;
}

template <class Create>
void FindTemplateBuilder::AddUnit(Create create, const std::string& text) {
  ComPtr<IFindPatternUnit> unit;
  // The bits of the units so far give the place where the new unit starts. On failure no unit is
  // added and the label stays pending.
  if (!create(&unit, pendingLabel_.c_str(), PendingBitCount(), text)) return;
  units_.push_back(std::move(unit));
  pendingLabel_.clear();
}

void FindTemplateBuilder::AddTextUnit(const std::string& text) { AddUnit(CreateFindPatternUnitText, text); }
void FindTemplateBuilder::AddHexUnit(const std::string& text) { AddUnit(CreateFindPatternUnitHex, text); }
void FindTemplateBuilder::AddDecUnit(const std::string& text) { AddUnit(CreateFindPatternUnitDec, text); }
void FindTemplateBuilder::AddBinUnit(const std::string& text) { AddUnit(CreateFindPatternUnitBin, text); }

void FindTemplateBuilder::EndPattern(const std::string& label, const std::string& code) {
  std::vector<IFindPatternUnit*> units;
  for (auto& u : units_) units.push_back(u.Get());
  ComPtr<IFindPattern> pattern;
  // The raw pointers are borrowed from units_, which must stay filled until the pattern holds
  // references of its own. A throw leaves units_ and anchored_ as they were, for DropPattern to
  // clear.
  if (!CreateFindPattern(&pattern, label.c_str(), endpoints_, code.c_str(), anchored_,
                         {units.data(), units.data() + units.size()}))
    throw std::bad_alloc();
  patterns_.push_back(std::move(pattern));
  anchored_ = false;
  units_.clear();
}

void FindTemplateBuilder::DropPattern() {
  anchored_ = false;
  units_.clear();
  badEndpoint_ = false;
}

void FindTemplateBuilder::EndGroup(const std::string& label) {
  std::vector<IFindPattern*> patterns;
  for (auto& p : patterns_) patterns.push_back(p.Get());
  ComPtr<IFindGroup> group;
  if (!CreateFindGroup(&group, label.c_str(), {patterns.data(), patterns.data() + patterns.size()}))
    throw std::bad_alloc();
  patterns_.clear();
  groups_.push_back(std::move(group));
}

bool FindTemplateBuilder::BuildResult(IFindTemplateList** out) {
  std::vector<IFindGroup*> groups;
  for (auto& g : groups_) groups.push_back(g.Get());
  return CreateFindTemplateList(out, {groups.data(), groups.data() + groups.size()});
}

}  // namespace search
