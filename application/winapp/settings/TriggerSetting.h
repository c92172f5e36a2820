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

static_assert(std::endian::native == std::endian::little, "the record is stored little-endian");

struct TriggerConditionSlot {
  std::uint8_t inUse;  // 1 when the slot carries a set
  std::uint8_t reserved0[3];
  std::int32_t UseErrorTrigger;
  std::int32_t BitStuffingError;
  std::int32_t CrcError;
  std::int32_t PidError;
  std::int32_t UseBusStateTrigger;
  std::int32_t BusReset;
  std::int32_t Suspend;
  std::int32_t Disconnect;
  std::int32_t UsePacketTrigger;
  std::int32_t SpecifyAddr;
  std::uint16_t SpecificAddr;  // low 16 bits
  std::uint16_t reserved1;
  std::int32_t SpecifyEndp;
  std::uint16_t SpecificEndp;  // low 16 bits
  std::uint16_t reserved2;
  std::int32_t TokenType;
  std::int32_t HsType;
  std::int32_t UseDataTrigger;
  std::int32_t DataTriggerType;
  std::int32_t DataTriggerOverPackets;
  std::uint32_t DataTriggerLength;
  std::uint8_t DataPattern[64];
  std::uint8_t MaskPattern[64];
  std::int32_t UseExternalTrigger;
  std::int32_t ExternalTriggerPos[8];
  std::int32_t ExternalTriggerNeg[8];
  std::int32_t UseVBusTrigger;
  std::int32_t UseVoltageRangeMin;
  std::int32_t reserved3;
  double VoltageRangeMin;
  std::int32_t UseVoltageRangeMax;
  std::int32_t reserved4;
  double VoltageRangeMax;
  std::int32_t UseCurrentRangeMin;
  std::int32_t reserved5;
  double CurrentRangeMin;
  std::int32_t UseCurrentRangeMax;
  std::int32_t reserved6;
  double CurrentRangeMax;
  std::int32_t StartOnTrigger;
  std::int32_t StopOnTrigger;
  std::int32_t UseTriggerOut;
  std::int32_t TriggerOutPos[8];
  std::int32_t TriggerOutNeg[8];
  std::int32_t reserved7;
};

struct TriggerCommonBlock {
  std::uint8_t PretriggerSize;   // low 8 bits
  std::uint8_t PosttriggerSize;  // low 8 bits
  std::uint8_t reserved0[2];
  std::int32_t TriggerInEdge[8];
  std::int32_t TriggerOutPulse[8];
  std::int32_t TriggerOutInitLow[8];
  std::int32_t reserved1;
};

struct TriggerSettingRecord {
  static constexpr std::size_t kSlotCount = 16;
  TriggerConditionSlot slots[kSlotCount];
  TriggerCommonBlock common;
};

static_assert(sizeof(TriggerConditionSlot) == 424);
static_assert(sizeof(TriggerCommonBlock) == 104);
static_assert(sizeof(TriggerSettingRecord) == 6888);
static_assert(offsetof(TriggerConditionSlot, SpecificAddr) == 44);
static_assert(offsetof(TriggerConditionSlot, SpecificEndp) == 52);
static_assert(offsetof(TriggerConditionSlot, DataTriggerLength) == 76);
static_assert(offsetof(TriggerConditionSlot, DataPattern) == 80);
static_assert(offsetof(TriggerConditionSlot, MaskPattern) == 144);
static_assert(offsetof(TriggerConditionSlot, UseExternalTrigger) == 208);
static_assert(offsetof(TriggerConditionSlot, ExternalTriggerNeg) == 244);
static_assert(offsetof(TriggerConditionSlot, UseVBusTrigger) == 276);
static_assert(offsetof(TriggerConditionSlot, VoltageRangeMin) == 288);
static_assert(offsetof(TriggerConditionSlot, VoltageRangeMax) == 304);
static_assert(offsetof(TriggerConditionSlot, CurrentRangeMin) == 320);
static_assert(offsetof(TriggerConditionSlot, CurrentRangeMax) == 336);
static_assert(offsetof(TriggerConditionSlot, StartOnTrigger) == 344);
static_assert(offsetof(TriggerConditionSlot, TriggerOutPos) == 356);
static_assert(offsetof(TriggerConditionSlot, TriggerOutNeg) == 388);
static_assert(offsetof(TriggerSettingRecord, common) == 6784);
static_assert(offsetof(TriggerCommonBlock, TriggerInEdge) == 4);
static_assert(offsetof(TriggerCommonBlock, TriggerOutPulse) == 36);
static_assert(offsetof(TriggerCommonBlock, TriggerOutInitLow) == 68);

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
