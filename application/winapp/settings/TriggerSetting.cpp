/*
 * Turns the Trigger node of the settings tree into the fixed binary record and answers simple
 * questions about such a record. BuildTriggerSetting makes a zeroed, reference-counted holder,
 * fills one slot for each active name that it finds, adds the common block and passes the holder
 * to the caller. In each slot inUse decides whether the other fields count, so readers test it
 * before anything else.
 */
#include "application/winapp/settings/TriggerSetting.h"

#include <cstring>
#include <new>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/settings/SettingHelpers.h"

namespace {

// Shared by entries and capture devices on several threads, so the count is interlocked.
class TriggerSettingContext : public RCObjectRootEx<RCObjectMultiThreadModel>, public ITriggerSetting {
 public:
  // Must run before GetRecord is used, because record_ has no initial value of its own. Both
  // branches cover the whole structure, including reserved bytes, so no indeterminate bytes reach
  // the plug-in.
  bool Setup(const TriggerSettingRecord* source) {
    if (source)
      std::memcpy(&record_, source, sizeof record_);
    else
      std::memset(&record_, 0, sizeof record_);
    return true;
  }
  TriggerSettingRecord* GetRecord() override { return &record_; }

 protected:
  // Protected, so that a holder ends through its reference count and not by a direct delete.
  ~TriggerSettingContext() = default;

 private:
  // Held by value: the pointer from GetRecord stays good just as long as the holder does.
  TriggerSettingRecord record_;
};

}  // namespace

bool CreateTriggerSettingContext(const TriggerSettingRecord* source, ITriggerSetting** out) {
  if (!out) return false;
  // Creation goes through a local pointer, so *out keeps its old value on failure.
  ITriggerSetting* made = nullptr;
  if (!RCObject2<TriggerSettingContext, const TriggerSettingRecord*>::Create(&made, source)) return false;
  *out = made;
  return true;
}

void ClearTriggerCommonBlock(TriggerCommonBlock* block) {
  block->PretriggerSize = 0;
  block->PosttriggerSize = 0;
  for (int n = 0; n < 8; ++n) {
    block->TriggerInEdge[n] = 0;
    block->TriggerOutPulse[n] = 0;
    block->TriggerOutInitLow[n] = 0;
  }
}

// Only the marks are reset; values of an earlier condition can remain in the slots. That does no
// harm as long as readers look at inUse first. For a record of all zero bytes use
// CreateTriggerSettingContext without a source.
void InitTriggerSettingRecord(TriggerSettingRecord* record) {
  for (auto& slot : record->slots) slot.inUse = 0;
  ClearTriggerCommonBlock(&record->common);
}

bool HasTriggerCondition(const TriggerSettingRecord* record) {
  for (const auto& slot : record->slots)
    if (slot.inUse) return true;
  return false;
}

// StartOnTrigger alone is not enough, since a slot freed by InitTriggerSettingRecord may still
// carry an old non-zero value.
bool HasStartTriggerCondition(const TriggerSettingRecord* record) {
  for (const auto& slot : record->slots)
    if (slot.inUse && slot.StartOnTrigger) return true;
  return false;
}

void FillTriggerConditionSlot(const TotalSetting::Trigger::Setting& set, TriggerConditionSlot* slot) {
  using S = TotalSetting::Trigger::Setting;
  slot->UseErrorTrigger = set.GetInt(S::UseErrorTrigger);
  slot->BitStuffingError = set.GetInt(S::BitStuffingError);
  slot->CrcError = set.GetInt(S::CrcError);
  slot->PidError = set.GetInt(S::PidError);
  slot->UseBusStateTrigger = set.GetInt(S::UseBusStateTrigger);
  slot->BusReset = set.GetInt(S::BusReset);
  slot->Suspend = set.GetInt(S::Suspend);
  slot->Disconnect = set.GetInt(S::Disconnect);
  slot->UsePacketTrigger = set.GetInt(S::UsePacketTrigger);
  slot->SpecifyAddr = set.GetInt(S::SpecifyAddr);
  // The record field has 16 bits, so only the low 16 bits of the setting are kept; the same holds
  // for SpecificEndp.
  slot->SpecificAddr = static_cast<std::uint16_t>(set.GetUInt(S::SpecificAddr));
  slot->SpecifyEndp = set.GetInt(S::SpecifyEndp);
  slot->SpecificEndp = static_cast<std::uint16_t>(set.GetUInt(S::SpecificEndp));
  slot->TokenType = set.GetInt(S::TokenType);
  slot->HsType = set.GetInt(S::HsType);
  slot->UseDataTrigger = set.GetInt(S::UseDataTrigger);
  slot->DataTriggerType = set.GetInt(S::DataTriggerType);
  slot->DataTriggerOverPackets = set.GetInt(S::DataTriggerOverPackets);
  slot->DataTriggerLength = set.GetUInt(S::DataTriggerLength);
  // The length passed is the fixed pattern size of 64, not DataTriggerLength, which is copied on
  // its own.
  ReadBinarySetting(set.Leaf(S::DataPattern), slot->DataPattern, S::kPatternLength);
  ReadBinarySetting(set.Leaf(S::MaskPattern), slot->MaskPattern, S::kPatternLength);
  slot->UseExternalTrigger = set.GetInt(S::UseExternalTrigger);
  // Relies on the eight lines being neighbours in the leaf table: n = 7 reads entry 22 + 7 = 29,
  // ExternalTriggerPos8.
  for (int n = 0; n < 8; ++n) slot->ExternalTriggerPos[n] = set.GetInt(S::ExternalTriggerPos1 + n);
  for (int n = 0; n < 8; ++n) slot->ExternalTriggerNeg[n] = set.GetInt(S::ExternalTriggerNeg1 + n);
  slot->UseVBusTrigger = set.GetInt(S::UseVBusTrigger);
  slot->UseVoltageRangeMin = set.GetInt(S::UseVoltageRangeMin);
  slot->VoltageRangeMin = set.GetDouble(S::VoltageRangeMin);
  slot->UseVoltageRangeMax = set.GetInt(S::UseVoltageRangeMax);
  slot->VoltageRangeMax = set.GetDouble(S::VoltageRangeMax);
  slot->UseCurrentRangeMin = set.GetInt(S::UseCurrentRangeMin);
  slot->CurrentRangeMin = set.GetDouble(S::CurrentRangeMin);
  slot->UseCurrentRangeMax = set.GetInt(S::UseCurrentRangeMax);
  slot->CurrentRangeMax = set.GetDouble(S::CurrentRangeMax);
  slot->StartOnTrigger = set.GetInt(S::StartOnTrigger);
  slot->StopOnTrigger = set.GetInt(S::StopOnTrigger);
  slot->UseTriggerOut = set.GetInt(S::UseTriggerOut);
  for (int n = 0; n < 8; ++n) slot->TriggerOutPos[n] = set.GetInt(S::TriggerOutPos1 + n);
  for (int n = 0; n < 8; ++n) slot->TriggerOutNeg[n] = set.GetInt(S::TriggerOutNeg1 + n);
  // Set after all values, so a slot that was unused does not count as a condition while it is half
  // filled.
  slot->inUse = 1;
}

void FillTriggerCommonBlock(const TotalSetting::Trigger::CommonSetting& common, TriggerCommonBlock* block) {
  using C = TotalSetting::Trigger::CommonSetting;
  // Both sizes are single bytes in the record, and only the low 8 bits of the setting are kept.
  block->PretriggerSize = static_cast<std::uint8_t>(common.GetUInt(C::PretriggerSize));
  block->PosttriggerSize = static_cast<std::uint8_t>(common.GetUInt(C::PosttriggerSize));
  for (int n = 0; n < 8; ++n) block->TriggerInEdge[n] = common.GetInt(C::TriggerInEdge1 + n);
  for (int n = 0; n < 8; ++n) block->TriggerOutPulse[n] = common.GetInt(C::TriggerOutPulse1 + n);
  for (int n = 0; n < 8; ++n) block->TriggerOutInitLow[n] = common.GetInt(C::TriggerOutInitLow1 + n);
}

bool BuildTriggerSetting(const TotalSetting::Trigger& trigger, const std::vector<std::string>& activeNames,
                         ITriggerSetting** out) {
  // Owns the holder until Detach hands its reference to the caller; leaving earlier releases it
  // and does not touch *out.
  ComPtr<ITriggerSetting> made;
  // Without a source the record starts as all zeros, which is what marks the slots not filled
  // below as unused.
  if (!CreateTriggerSettingContext(nullptr, &made)) return false;
  TriggerSettingRecord* record = made->GetRecord();
  // Names "A", "gone" and "B", with no set called "gone", fill slots 0 and 2 and leave slot 1
  // unused. A seventeenth name is ignored.
  for (std::size_t i = 0; i < activeNames.size() && i < TriggerSettingRecord::kSlotCount; ++i) {
    // Slot positions follow the list positions, also past a name no set carries.
    if (const auto* set = FindSettingByName(trigger.Settings(), activeNames[i]))
      FillTriggerConditionSlot(*set, &record->slots[i]);
  }
  // Without the node the block stays all zero, which differs from the table defaults, where the
  // line values are 1.
  if (const auto* common = trigger.GetCommonSetting()) FillTriggerCommonBlock(*common, &record->common);
  *out = made.Detach();
  return true;
}
