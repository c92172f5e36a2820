/*
 * Turns a device's capability bytes and a stored trigger set into plain state that the trigger
 * pages can show, edit and write back. ControlStatesFor derives what each page offers from the
 * TriggerPortCaps read out of the device entry. The tabs, the packet pattern and the VBUS bounds
 * are working copies: each is loaded from the set, changed in memory and written by its own save
 * step. Loading has to come before saving, or the defaults replace the stored values. Typed, spun
 * and dragged VBUS changes all reach Process, where the shared pending word gathers what arrives
 * while another change is still open.
 */
#include "application/winapp/settingsui/trigger/TriggerPageModels.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "application/winapp/settingsui/PropertyPages.h"

namespace trigger_ui {

// ---- the selected device ----

TriggerPortCaps ReadTriggerPortCaps(const PortDeviceEntry* entry) {
  // Without an entry the defaults stand, so present is false and no capability is claimed.
  TriggerPortCaps c;
  if (!entry) return c;
  const pelmor::sdk::LogDeviceCaps& caps = entry->caps;
  const BYTE* raw = reinterpret_cast<const BYTE*>(&caps);
  // Fields are copied out by byte offset with memcpy, which needs no alignment and breaks no
  // aliasing rule.
  auto u16 = [&](std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, raw + at, sizeof v);
    return v;
  };
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, raw + at, sizeof v);
    return v;
  };
  c.present = true;
  c.highSpeed = (caps.optionBits & 0x04) != 0;
  c.triggers = caps.triggers != 0;
  c.mixedVbus = caps.mixedVbus != 0;
  c.vbusTrigger = raw[10] != 0;
  c.lineCount = std::min<int>(u16(12), 8);
  c.features = u32(16);
  c.pretriggerMask = u32(20);
  c.vbus = caps.vbusCapture != 0;
  c.typeName = entry->deviceTypeName;
  return c;
}

bool OffersTriggers(int edition, const TriggerPortCaps& caps) {
  if (edition == 2) return false;
  return !caps.present || caps.triggers;
}

// ---- tabs ----

ConditionTabModel::ConditionTabModel(bool withExternal) {
  // Without the external tab the table is 0, 1, 2, 4, so position 3 stands for the VBUS kind, 4.
  // Positions and kinds are not interchangeable; convert with KindAt and PositionOf.
  for (int k = 0; k < kKindCount; ++k)
    if (k != kExternal || withExternal) kinds_.push_back(k);
}

int ConditionTabModel::PositionOf(int kind) const {
  for (std::size_t p = 0; p < kinds_.size(); ++p)
    if (kinds_[p] == kind) return static_cast<int>(p);
  return -1;
}

void ConditionTabModel::SetPressed(int kind, bool on) {
  // The state is stored even for a kind without a tab, but Pressed hides it by asking PositionOf
  // first.
  if (kind >= 0 && kind < kKindCount) pressed_[static_cast<std::size_t>(kind)] = on;
}

void ConditionTabModel::Select(int position) {
  if (position >= 0 && position < Count()) selected_ = position;
}

int ConditionTabModel::StepTarget(Step step) const {
  // With five tabs and the last one (4) selected, Next stays at 4 while NextRound goes to 0.
  // Nothing is selected here; the caller has to act on the returned position.
  const int last = Count() - 1;
  switch (step) {
    case Step::Previous: return std::max(0, selected_ - 1);
    case Step::Next: return std::min(last, selected_ + 1);
    case Step::First: return 0;
    case Step::Last: return last;
    case Step::PreviousRound: return selected_ == 0 ? last : selected_ - 1;
    case Step::NextRound: return selected_ == last ? 0 : selected_ + 1;
  }
  return selected_;
}

bool ConditionTabModel::Click(int position, bool ctrl) {
  // Checked first because KindAt uses vector::at, which throws for a position outside the table.
  if (position < 0 || position >= Count()) return false;
  if (ctrl) {
    const int kind = KindAt(position);
    SetPressed(kind, !Pressed(kind));
    return false;
  }
  if (position == selected_) return false;
  selected_ = position;
  return true;
}

void LoadTabs(ConditionTabModel& tabs, const TriggerSet& set) {
  int first = -1;
  // Only kinds with a tab are looked at, so a set that uses just the external kind falls back to
  // packet when that tab is missing.
  for (int p = 0; p < tabs.Count(); ++p) {
    const int kind = tabs.KindAt(p);
    const bool used = set.GetInt(kUseFlag[kind]) != 0;
    tabs.SetPressed(kind, used);
    if (used && first < 0) first = p;
  }
  if (first < 0) {
    tabs.SetPressed(kPacket, true);
    first = tabs.PositionOf(kPacket);
  }
  tabs.Select(first);
}

bool SaveTabs(const ConditionTabModel& tabs, const TriggerSet& set) {
  // The values are gathered before the first write, so a refusal leaves the stored flags as they
  // were. A kind without a tab gathers 0, which clears a stored external flag when the strip has
  // no external tab.
  int values[kKindCount];
  bool any = false;
  for (int k = 0; k < kKindCount; ++k) {
    values[k] = tabs.Pressed(k) ? 1 : 0;  // a kind without a tab is never pressed
    any = any || values[k] != 0;
  }
  if (!any) return false;
  for (int k = 0; k < kKindCount; ++k) set.SetInt(kUseFlag[k], values[k]);
  return true;
}

void ResolveStartStop(bool* start, bool* stop, bool startClicked) {
  if (*start && *stop) {
    if (startClicked)
      *stop = false;
    else
      *start = false;
  }
}

// ---- packet ----

FieldResult ParseNumberField(const std::string& text, unsigned max, unsigned* value) {
  // The output is written only for the Value result. A sign is not a digit, so "-1" gives
  // NotNumber.
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  if (b == e) return FieldResult::Empty;
  std::uint64_t v = 0;
  for (std::size_t i = b; i < e; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return FieldResult::NotNumber;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
    // Testing after each digit keeps v within 32 bits before the next multiplication, so a long
    // run of digits cannot wrap the 64-bit sum. The first failure decides: "9999999999x" is
    // OutOfRange because the limit is passed before the x is reached.
    if (v > 0xFFFFFFFFull) return FieldResult::OutOfRange;
  }
  if (v > max) return FieldResult::OutOfRange;
  *value = static_cast<unsigned>(v);
  return FieldResult::Value;
}

void TriggerPattern::Load(const TriggerSet& set) {
  form = set.GetInt(TriggerSet::DataTriggerType);
  // A stored length outside the buffer loads clamped; the bytes are kept as stored.
  record.length = std::min<unsigned>(set.GetUInt(TriggerSet::DataTriggerLength), kBytes);
  // Cleared first, so that bytes GetBinary does not fill are zero rather than left over from an
  // earlier pattern.
  std::memset(record.values, 0, sizeof record.values);
  std::memset(record.masks, 0, sizeof record.masks);
  set.GetBinary(TriggerSet::DataPattern, record.values, kBytes);
  set.GetBinary(TriggerSet::MaskPattern, record.masks, kBytes);
}

void TriggerPattern::Save(const TriggerSet& set) const {
  set.SetInt(TriggerSet::DataTriggerType, form);
  set.SetUInt(TriggerSet::DataTriggerLength, record.length);
  // Both buffers are written in full, whatever the length is.
  set.SetBinary(TriggerSet::DataPattern, record.values, kBytes);
  set.SetBinary(TriggerSet::MaskPattern, record.masks, kBytes);
}

bool TriggerPattern::OnByteChanged(int index, BYTE value, BYTE mask, search::ui::IDataMaskChangeNotify* source) {
  if (index < 0 || index >= kBytes) return false;
  // Changing index 5 of a 3-byte pattern makes the length 6; bytes 3 and 4 join the pattern with
  // whatever the buffers hold there.
  record.length = std::max<std::uint32_t>(record.length, static_cast<std::uint32_t>(index + 1));
  record.values[index] = value;
  record.masks[index] = mask;
  // The record is updated before the peers are told, and the source is skipped so that it does not
  // get its own change back.
  for (auto* peer : peers_)
    if (peer != source) peer->OnByteChanged(index, value & 0xFF, mask & 0xFF, source);
  return true;
}

// Removed bytes are zeroed in place; the bytes behind them do not move down. With length 10,
// removing 4 from index 6 gives length 6, while removing 3 from index 2 keeps length 10 and leaves
// a zeroed gap. Peers receive the clamped range: start 60 with count 10 is passed on as count 4.
bool TriggerPattern::OnBytesRemoved(int start, int count, search::ui::IDataMaskChangeNotify* source) {
  start = std::clamp(start, 0, kBytes);
  count = std::clamp(count, 0, kBytes - start);
  if (static_cast<std::uint32_t>(start + count) == record.length) record.length = static_cast<std::uint32_t>(start);
  std::memset(record.values + start, 0, static_cast<std::size_t>(count));
  std::memset(record.masks + start, 0, static_cast<std::size_t>(count));
  for (auto* peer : peers_)
    if (peer != source) peer->OnBytesRemoved(start, count, source);
  return true;
}

// ---- VBUS ----

namespace {

// Sign, digits, optionally '.' and digits; at most `decimals` after the point.
bool WellFormed(const std::string& t, bool signs, int decimals) {
  // Text still being typed has to pass, so an empty string, a lone sign and a lone point are
  // accepted. With two decimals "1.25" passes and "1.255" does not.
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    if (!signs) return false;
    ++i;
  }
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  if (i < t.size() && t[i] == '.') {
    if (decimals <= 0) return false;
    ++i;
    int n = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
      ++i;
      ++n;
    }
    if (n > decimals) return false;
  }
  // Anything left over, such as a sign after a digit or a second point, refuses the text.
  return i == t.size();
}

double ReadNumber(const std::string& t) {
  if (t.empty()) return 0;
  return std::strtod(t.c_str(), nullptr);  // a lone sign reads as 0
}

std::string Trim(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

}  // namespace

// Builds the text as it would stand after the key and judges it as a whole. With "12" and a range
// reaching below 0, '-' at caret 0 gives "-12", which must still lie in the range; at caret 2 it
// gives "12-", which is malformed.
std::optional<std::string> CheckBoundChar(const ValueMapping& m, const std::string& text, int selStart, int selEnd,
                                          char c) {
  const int size = static_cast<int>(text.size());
  selStart = std::clamp(selStart, 0, size);
  // The start is clamped first, which gives std::clamp the ordered limits it requires here.
  selEnd = std::clamp(selEnd, selStart, size);
  const bool selected = selEnd > selStart;
  std::string t = text.substr(0, static_cast<std::size_t>(selStart)) + text.substr(static_cast<std::size_t>(selEnd));
  const bool signs = std::min(m.firstValue, m.lastValue) < 0;
  if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && m.decimals > 0) ||
      ((c == '+' || c == '-') && signs)) {
    t.insert(static_cast<std::size_t>(selStart), 1, c);
  } else if (c == '\b') {
    // The selection is already cut out of t, so a backspace erases a further character only when
    // nothing was selected.
    if (!selected && selStart > 0) t.erase(static_cast<std::size_t>(selStart - 1), 1);
  } else {
    return std::nullopt;
  }
  if (!WellFormed(t, signs, m.decimals)) return std::nullopt;
  const double v = ReadNumber(t);
  // The mapping may run from high to low, hence min and max. An empty text or a lone sign counts
  // as 0 and passes only when the range contains 0.
  if (v < std::min(m.firstValue, m.lastValue) || v > std::max(m.firstValue, m.lastValue)) return std::nullopt;
  return t;
}

std::string NormaliseBoundText(const ValueMapping& m, const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty()) return t;
  return m.Format(m.Clamp(m.Position(ReadNumber(t))));
}

namespace {
struct BoundNodes {
  std::size_t use, value;
};
// Indexed by Bound, so the rows must keep the enum's order. SyncThumb and SliderNotify rely on
// that order too: bound / 2 is the group, and an even bound is the lower one.
constexpr BoundNodes kBoundNodes[VbusBoundsModel::kBoundCount] = {
    {TriggerSet::UseVoltageRangeMin, TriggerSet::VoltageRangeMin},
    {TriggerSet::UseVoltageRangeMax, TriggerSet::VoltageRangeMax},
    {TriggerSet::UseCurrentRangeMin, TriggerSet::CurrentRangeMin},
    {TriggerSet::UseCurrentRangeMax, TriggerSet::CurrentRangeMax},
};
}  // namespace

VbusBoundsModel::VbusBoundsModel()
    : sliders_{RangeCtrlModel(10, 18), RangeCtrlModel(10, 18)} {
  for (auto& s : sliders_) s.SetRange(1023, 0);
}

void VbusBoundsModel::Load(const TriggerSet& set) {
  for (int b = 0; b < kBoundCount; ++b) {
    const bool use = set.GetInt(kBoundNodes[b].use) != 0;
    // Empty text is how the model marks a bound as off; Save derives the use flag from it.
    bounds_[b].text = use ? MappingOf(b).FormatValue(set.GetDouble(kBoundNodes[b].value)) : std::string();
    SyncThumb(b);
  }
  pending_ = 0;
  typed_ = 0;
}

void VbusBoundsModel::Save(const TriggerSet& set) const {
  for (int b = 0; b < kBoundCount; ++b) {
    set.SetInt(kBoundNodes[b].use, bounds_[b].text.empty() ? 0 : 1);
    // A bound that is off is stored with the value 0, since empty text reads as 0; its former
    // number is not kept.
    set.SetDouble(kBoundNodes[b].value, ReadNumber(bounds_[b].text));
  }
}

// Brings the spin and the thumb in line with the text. When fromSpin is set, the position is kept
// instead of being derived again from formatted text; the flag is used up by one call. Bound 3,
// for example, drives the upper thumb of slider 1.
void VbusBoundsModel::SyncThumb(int b) {
  BoundState& s = bounds_[b];
  const ValueMapping& m = MappingOf(b);
  if (!s.fromSpin) s.spin = m.Clamp(m.Position(ReadNumber(s.text)));
  s.fromSpin = false;
  RangeCtrlModel& slider = sliders_[b / 2];
  const bool lower = b % 2 == 0;
  if (!s.text.empty())
    lower ? slider.SetLowPos(s.spin) : slider.SetHighPos(s.spin);
  else
    lower ? slider.ClearLowPos() : slider.ClearHighPos();
}

bool VbusBoundsModel::Inverted(int group) const {
  const RangeCtrlModel& s = sliders_[group];
  return s.Upper().pos < s.Lower().pos;
}

void VbusBoundsModel::EditChanged(int bound, const std::string& text) {
  bounds_[bound].text = text;
  // While the group is dragged the text is only stored: no thumb moves and no typed bit is set,
  // because the end of the drag processes both bounds.
  if (dragging_[bound / 2]) return;
  SyncThumb(bound);
  typed_ |= kBit[bound];
}

bool VbusBoundsModel::Commit() {
  if (!typed_) return true;
  const unsigned bits = typed_;
  // Cleared before Process runs its callbacks, so a Commit made from inside one of them finds
  // nothing typed and does not process the same bounds twice.
  typed_ = 0;
  return Process(bits | kNotifyBit);
}

void VbusBoundsModel::SpinTo(int bound, int position) {
  const ValueMapping& m = MappingOf(bound);
  position = m.Clamp(position);
  bounds_[bound].text = m.Format(position);
  bounds_[bound].spin = position;
  bounds_[bound].fromSpin = true;
  Process(kBit[bound] | kNotifyBit);
}

void VbusBoundsModel::SliderNotify(int group, const RangeCtrlNotify& n) {
  if (group < 0 || group > 1) return;
  // The drag bit keeps the pending word nonzero, so Process only collects until the drag has
  // ended.
  if (n.code == 1) pending_ = kDragBit;
  if (n.code == 1) dragging_[group] = true;
  if (n.code == 3) dragging_[group] = false;
  const int low = group * 2, high = group * 2 + 1;
  const ValueMapping& m = MappingOf(low);
  // Sets one bound from its thumb. A thumb that is off empties the text but still updates the spin
  // position.
  auto place = [&](int b, bool enabled, int pos) {
    pos = m.Clamp(pos);
    bounds_[b].text = enabled ? m.Format(pos) : std::string();
    bounds_[b].spin = pos;
    bounds_[b].fromSpin = true;
    if (dragging_[group]) {
      // Follow the thumbs while the drag lasts; the changes are processed at its end.
      SyncThumb(b);
    } else {
      Process(kBit[b] | kNotifyBit);
    }
  };
  place(low, n.lowEnabled != 0, n.lowPos);
  place(high, n.highEnabled != 0, n.highPos);
  // For group 0 the pending word has grown from 0x10000 to 0x10102 with the low bound and to
  // 0x10103 with the high one. Without the drag bit, 0x103 remains. The word must be zero before
  // the call, or Process would merely collect again.
  if (n.code == 3) {
    const unsigned bits = pending_ & ~kDragBit;
    pending_ = 0;
    Process(bits);
  }
}

bool VbusBoundsModel::Process(unsigned bits) {
  // The pending word doubles as a busy mark: it is nonzero while permission runs, so a change made
  // from that callback is merged and applied by the loop below.
  const unsigned before = pending_;
  pending_ |= bits;
  if (before != 0) return true;  // collected: processed by the call in progress or at the drag's end
  if (!permission || permission()) {
    for (int b : {kVoltHigh, kVoltLow, kCurHigh, kCurLow})
      if (pending_ & kBit[b]) SyncThumb(b);
    const bool tell = (pending_ & kNotifyBit) != 0;
    // Cleared before notify, so a change made from the notice is processed as a new one instead of
    // being collected with nobody left to apply it.
    pending_ = 0;
    if (tell && notify) notify();
    return true;
  }
  // Refused: without the capture that records VBUS with the traffic no VBUS condition can be
  // met, so every bound is turned off (the spins stay where they stand).
  for (int b = 0; b < kBoundCount; ++b) {
    bounds_[b].text.clear();
    // Stops SyncThumb from deriving the spin from the emptied text, which would read as 0.
    bounds_[b].fromSpin = true;
    SyncThumb(b);
  }
  pending_ = 0;
  typed_ = 0;
  return false;
}

// ---- pre-trigger ----

int PretriggerPosition(int stored) {
  // Only the low byte counts: a stored 0x110 is compared as 16 and gives position 3.
  for (int k = 0; k < 8; ++k)
    if (kPretriggerSizes[k] == (stored & 0xFF)) return k;
  return 6;
}

int PosttriggerPosition(int stored) {
  for (int k = 0; k < 8; ++k)
    if (kPosttriggerSizes[k] == (stored & 0xFF)) return k;
  return 0;
}

std::vector<int> OfferedPretriggerIndexes(std::uint32_t mask) {
  std::vector<int> out;
  // Entry 0 belongs to the top bit, so the mask 0xC0000000 offers entries 0 and 1, the sizes 127
  // and 64.
  for (int k = 0; k < 8; ++k)
    if (mask & (1u << (31 - k))) out.push_back(k);
  return out;
}

// ---- control states ----

TriggerControlStates ControlStatesFor(int edition, const TriggerPortCaps& caps, bool askMixed, bool mixedSet) {
  TriggerControlStates s{};
  // Differs from pageEnabled: with no device and an edition other than 2, the external tab and
  // outputs are present while the page is disabled. In edition 2 a device that takes triggers
  // gives the reverse.
  const bool offers = OffersTriggers(edition, caps);
  s.pageEnabled = caps.present && caps.triggers;
  s.externalTab = offers;
  s.outputsShown = offers;
  s.outputsEnabled = caps.lineCount > 0;
  s.startEnabled = (caps.features & 0x2) != 0;
  s.highSpeedTokens = caps.highSpeed;
  s.bitStuffing = (caps.features & 0x1) != 0;
  s.externalLines = caps.lineCount;
  // The device must support both VBUS capture and VBUS triggering; beyond that, either mixed
  // capture is already set or the user can still be asked for it.
  s.vbusEnabled = caps.vbus && caps.vbusTrigger && (askMixed || mixedSet);
  s.pretriggerSizes = caps.pretriggerMask != 0;
  s.posttrigger = (caps.features & 0x4) != 0;
  s.outputLines = offers ? caps.lineCount : 0;
  s.initLevelsButton = caps.present && offers;
  return s;
}

}  // namespace trigger_ui
