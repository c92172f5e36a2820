// The capture records a log-device plug-in receives unchanged from the core: the trigger
// setting record (6888 bytes: 16 condition slots of 424 bytes, then a 104-byte common block),
// the capture options (16 bytes) and the capture filter block (536 bytes). All little-endian;
// slot i of the trigger record carries the i-th active trigger set.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace pelmor::sdk {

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


// Options of one capture.
struct CaptureOptions {
  std::uint8_t overrun;         // 1: stop on a buffer overrun
  std::uint8_t hiresTime;       // 1: high-resolution time stamps
  std::uint8_t forceHighSpeed;  // 1: force the device under test to high speed
  std::uint8_t mixedVbus;       // 1: mixed USB and VBUS capture
  std::uint32_t reserved;       // always 0
  double vbusSamplingRate;      // seconds between VBUS samples
};
static_assert(sizeof(CaptureOptions) == 16);
static_assert(offsetof(CaptureOptions, vbusSamplingRate) == 8);

// The capture filter: don't-capture-SOF flag, IN and OUT endpoint masks of the 128 addresses,
// four NAK/PING flags and the self-filtering flag.
struct CaptureFilterParams {
  struct EndpointMasks {
    std::uint16_t in;   // bit n set: IN endpoint n is recorded
    std::uint16_t out;  // bit n set: OUT endpoint n is recorded
  };
  static constexpr std::size_t kAddressCount = 128;

  std::int32_t DontCaptureSOF;
  EndpointMasks addrEndp[kAddressCount];
  std::int32_t DontCaptureInNak;
  std::int32_t DontCaptureOutNak;
  std::int32_t DontCaptureSetupNak;
  std::int32_t DontCapturePing;
  std::int32_t SelfFiltering;
};
static_assert(sizeof(CaptureFilterParams) == 536);
static_assert(offsetof(CaptureFilterParams, addrEndp) == 4);
static_assert(offsetof(CaptureFilterParams, DontCaptureInNak) == 516);
static_assert(offsetof(CaptureFilterParams, SelfFiltering) == 532);

}  // namespace pelmor::sdk
