// The trigger setting record: the fixed binary image of the capture trigger that goes to the
// unit plug-in unchanged (6888 bytes, little-endian): 16 condition slots of 424 bytes, then
// a 104-byte common block. Slot i carries the i-th active trigger set.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "application/winapp/settings/TotalSetting.h"
#include "plugins/shared/sdk/CaptureRecords.h"

// The record layouts are the plug-in SDK's: the unit plug-in receives these bytes unchanged.
using pelmor::sdk::TriggerCommonBlock;
using pelmor::sdk::TriggerConditionSlot;
using pelmor::sdk::TriggerSettingRecord;

// Holder of one record. The pointer is only passed along, never queried (QueryInterface
// answers no interface).
struct ITriggerSetting : IUnknown {
  // The held record: written by its creator while it builds it, read-only afterwards; valid
  // while the object lives.
  virtual TriggerSettingRecord* GetRecord() = 0;

 protected:
  ~ITriggerSetting() = default;
};

// A new holder with one reference: a copy of source, or with none a record of all zero bytes
// (no slot in use, common block cleared).
bool CreateTriggerSettingContext(const TriggerSettingRecord* source, ITriggerSetting** out);

// Byte 0 of every slot 0, common block cleared; other slot bytes untouched.
void InitTriggerSettingRecord(TriggerSettingRecord* record);
// Both sizes and the 24 line values 0; the reserved bytes untouched.
void ClearTriggerCommonBlock(TriggerCommonBlock* block);
// Byte 0 of some slot is non-zero.
bool HasTriggerCondition(const TriggerSettingRecord* record);
// Some slot in use has a non-zero StartOnTrigger.
bool HasStartTriggerCondition(const TriggerSettingRecord* record);

// Copies one trigger set into a slot (all 66 values in member order) and marks it in use last.
void FillTriggerConditionSlot(const TotalSetting::Trigger::Setting& set, TriggerConditionSlot* slot);
// Copies the 26 common values.
void FillTriggerCommonBlock(const TotalSetting::Trigger::CommonSetting& common, TriggerCommonBlock* block);

// Builds a new record from the Trigger node: slot i from the first set named by the i-th
// active name (at most 16 names are used; a name no set carries leaves its slot unused), the
// common block from CommonSetting. On true *out receives the new holder.
bool BuildTriggerSetting(const TotalSetting::Trigger& trigger, const std::vector<std::string>& activeNames,
                         ITriggerSetting** out);
