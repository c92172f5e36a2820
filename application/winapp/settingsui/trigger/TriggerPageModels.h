// The rules of the trigger pages and condition dialogs, without windows: what the selected
// device offers, the condition tabs, the set page's use flags and Start/Stop, the packet
// condition's fields and pattern buffer, the VBUS bounds, and the pre-trigger sizes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "application/winapp/mainwnd/RangeCtrlModel.h"
#include "application/winapp/search/ui/PatternEditorModel.h"
#include "application/winapp/settings/TotalSetting.h"
#include "application/winapp/settings/ValueMapping.h"

struct PortDeviceEntry;

namespace trigger_ui {

using TriggerSet = TotalSetting::Trigger::Setting;
using CommonSetting = TotalSetting::Trigger::CommonSetting;

// ---- the selected device ----

struct TriggerPortCaps {
  bool present = false;           // a device is selected
  bool highSpeed = false;         // byte 0 bit 2
  bool triggers = false;          // byte 3
  bool mixedVbus = false;         // byte 9
  bool vbusTrigger = false;       // byte 10
  int lineCount = 0;              // u16 at 12, limited to 8
  std::uint32_t features = 0;     // u32 at 16: bit 0 bit-stuffing, bit 1 start, bit 2 post-trigger
  std::uint32_t pretriggerMask = 0;  // u32 at 20
  bool vbus = false;              // u32 at 32 not 0
  std::string typeName;
};
TriggerPortCaps ReadTriggerPortCaps(const PortDeviceEntry* entry);
// Edition 2 never; otherwise when no device is selected or the device takes triggers.
bool OffersTriggers(int edition, const TriggerPortCaps& caps);

// ---- condition kinds and their tabs ----

enum ConditionKind { kPacket = 0, kError = 1, kBusState = 2, kExternal = 3, kVbus = 4, kKindCount = 5 };
inline constexpr std::size_t kUseFlag[kKindCount] = {TriggerSet::UsePacketTrigger, TriggerSet::UseErrorTrigger,
                                                     TriggerSet::UseBusStateTrigger, TriggerSet::UseExternalTrigger,
                                                     TriggerSet::UseVBusTrigger};

// The tab strip: tabs in position order, each standing for a kind; one selected tab; a pressed
// (used) state per kind. Positions and kinds are mapped through the table, so the VBUS tab keeps
// its kind when the external tab is missing.
class ConditionTabModel {
 public:
  explicit ConditionTabModel(bool withExternal);
  int Count() const { return static_cast<int>(kinds_.size()); }
  int KindAt(int position) const { return kinds_.at(static_cast<std::size_t>(position)); }
  // -1 when the kind has no tab.
  int PositionOf(int kind) const;
  int Selected() const { return selected_; }
  int SelectedKind() const { return KindAt(selected_); }
  bool Pressed(int kind) const { return PositionOf(kind) >= 0 && pressed_[static_cast<std::size_t>(kind)]; }
  void SetPressed(int kind, bool on);
  // A click: with Ctrl the tab's kind is pressed or released (the selection stays); without,
  // the tab is selected. Answers whether the selection changed.
  bool Click(int position, bool ctrl);
  void Select(int position);
  // The tab a key moves to from the selected one: the one beside it (no further than the ends),
  // the first or the last, or the one beside it round the ends (as Ctrl+Tab steps through tabs).
  enum class Step { Previous, Next, First, Last, PreviousRound, NextRound };
  int StepTarget(Step step) const;

 private:
  std::vector<int> kinds_;
  std::array<bool, kKindCount> pressed_{};
  int selected_ = 0;
};

// Presses the tabs from the set's use flags and selects the first used kind; a set that uses no
// kind (of those with a tab) gets the packet kind pressed and selected.
void LoadTabs(ConditionTabModel& tabs, const TriggerSet& set);
// Writes the five use flags from the pressed states (external only when it has a tab). False,
// nothing written, when no kind is pressed.
bool SaveTabs(const ConditionTabModel& tabs, const TriggerSet& set);
// Start and Stop exclude each other: the box just checked wins.
void ResolveStartStop(bool* start, bool* stop, bool startClicked);

// ---- packet condition ----

enum class FieldResult { Empty, Value, NotNumber, OutOfRange };
// A trimmed unsigned number within 0 to max.
FieldResult ParseNumberField(const std::string& text, unsigned max, unsigned* value);

// The packet condition's working copy of the pattern, shared with its editor's views: a change
// reported by one peer is passed on to every other peer.
class TriggerPattern : public search::ui::IDataMaskChangeNotify {
 public:
  static constexpr int kBytes = 64;
  void Load(const TriggerSet& set);
  void Save(const TriggerSet& set) const;
  void AddPeer(search::ui::IDataMaskChangeNotify* peer) { peers_.push_back(peer); }
  void ClearPeers() { peers_.clear(); }

  // Index 64 or more is refused (false). Grows the length to index + 1.
  bool OnByteChanged(int index, BYTE value, BYTE mask, search::ui::IDataMaskChangeNotify* source) override;
  // Start and count are clamped to the buffer; removing the tail shortens the pattern.
  bool OnBytesRemoved(int start, int count, search::ui::IDataMaskChangeNotify* source) override;

  search::ui::DataPatternRecord record;  // length, values, masks
  std::int32_t form = 0;                 // DataTriggerType

 private:
  std::vector<search::ui::IDataMaskChangeNotify*> peers_;
};

// ---- VBUS condition ----

// Whether typing c into an edit holding `text` with the selection [selStart, selEnd) (caret at
// selStart when empty) keeps a valid number of the mapping; the new text when it does.
// c == '\b' is a backspace.
std::optional<std::string> CheckBoundChar(const ValueMapping& m, const std::string& text, int selStart, int selEnd,
                                          char c);
// The text a bound shows after it lost the focus: the value its position holds (unchanged when
// empty after trimming).
std::string NormaliseBoundText(const ValueMapping& m, const std::string& text);

// The four bounds with their texts, spin positions and slider thumbs, the pending-change word,
// and the collection of a drag's changes into one permission check and one change notice.
class VbusBoundsModel {
 public:
  enum Bound { kVoltLow = 0, kVoltHigh = 1, kCurLow = 2, kCurHigh = 3, kBoundCount = 4 };
  static constexpr unsigned kBit[kBoundCount] = {0x2, 0x1, 0x8, 0x4};
  static constexpr unsigned kNotifyBit = 0x100, kDragBit = 0x10000;

  VbusBoundsModel();
  static const ValueMapping& MappingOf(int bound) { return bound < kCurLow ? kVoltageMapping : kCurrentMapping; }

  void Load(const TriggerSet& set);
  void Save(const TriggerSet& set) const;

  // Asked before a change is applied (the mixed-capture question); true allows it.
  std::function<bool()> permission;
  // The set changed.
  std::function<void()> notify;

  // A bound's edit text changed (the text already passed CheckBoundChar): the thumb follows
  // at once; the permission check and the change notice come with Commit.
  void EditChanged(int bound, const std::string& text);
  // One permission check and one change notice for the texts changed since the last commit.
  // False when the check refused them: every bound is then off.
  bool Commit();
  // Bounds changed but not yet committed.
  bool HasTyped() const { return typed_ != 0; }
  // A spin stepped to a position (the spin's own permission check came first).
  void SpinTo(int bound, int position);
  // A slider of group 0 (voltage) or 1 (current) reported a drag step.
  void SliderNotify(int group, const RangeCtrlNotify& n);

  const std::string& Text(int bound) const { return bounds_[bound].text; }
  int SpinPos(int bound) const { return bounds_[bound].spin; }
  // The slider of a group: lower and upper thumb.
  const RangeCtrlModel& Slider(int group) const { return sliders_[group]; }
  bool Dragging(int group) const { return dragging_[group]; }
  // Label of a group: false = string 276 (upper at or above lower), true = 277.
  bool Inverted(int group) const;
  unsigned Pending() const { return pending_; }

 private:
  struct BoundState {
    std::string text;
    int spin = 0;
    bool fromSpin = false;  // the spin position stands, the text was made from it
  };
  void SyncThumb(int bound);
  // False when the permission check refused the changes (every bound is then off).
  bool Process(unsigned bits);

  std::array<BoundState, kBoundCount> bounds_;
  std::array<RangeCtrlModel, 2> sliders_;
  std::array<bool, 2> dragging_{};
  unsigned pending_ = 0;
  unsigned typed_ = 0;  // bits of the bounds typed since the last commit
};

// ---- pre-trigger page ----

inline constexpr int kPretriggerSizes[8] = {127, 64, 32, 16, 8, 4, 2, 1};
inline constexpr int kPosttriggerSizes[8] = {0, 2, 4, 8, 16, 32, 64, 128};
// Table positions of a stored size (the low byte): 6 and 0 when not in the table.
int PretriggerPosition(int stored);
int PosttriggerPosition(int stored);
// The table indexes the pre-trigger combo lists for a device's mask (bit 31 - k offers entry k).
std::vector<int> OfferedPretriggerIndexes(std::uint32_t mask);

// ---- what each page shows for a device ----

struct TriggerControlStates {
  bool pageEnabled;        // page and condition dialogs
  bool externalTab;        // the external-input tab exists
  bool outputsShown;       // 1211 and 268 shown
  bool outputsEnabled;     // 1211 and 268 enabled (device has trigger lines)
  bool startEnabled;       // 1209
  bool highSpeedTokens;    // 1043, 1048, 1049 of the packet dialog
  bool bitStuffing;        // 1159 of the error dialog
  int externalLines;       // pairs shown in the external dialog
  bool vbusEnabled;        // bounds of the VBUS dialog
  bool pretriggerSizes;    // group 0 of the pre-trigger page
  bool posttrigger;        // group 1
  int outputLines;         // line controls of the pre-trigger page and the output dialogs
  bool initLevelsButton;   // 286
};
TriggerControlStates ControlStatesFor(int edition, const TriggerPortCaps& caps, bool askMixed, bool mixedSet);

}  // namespace trigger_ui
