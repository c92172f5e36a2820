// Translation of the trigger record into the unit's trigger registers: the external line
// configuration (register 13), eight 32-bit words per condition slot (registers 768 + 32i + 4j),
// the pre-trigger command and the post-trigger size (register 762).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "plugins/shared/sdk/CaptureRecords.h"

namespace pelmor::qvcapture {

// Where the program goes: register writes (request 0xEA) and commands (0xEC); true on success.
class RegisterSink {
 public:
  virtual bool WriteRegister(std::uint16_t reg, std::span<const std::uint8_t> bytes) = 0;
  virtual bool Command(std::uint16_t command, std::span<const std::uint8_t> bytes) = 0;

 protected:
  ~RegisterSink() = default;
};

// Register 13's three bytes: input edges, output pulses, output lines idle high.
std::array<std::uint8_t, 3> TriggerLineBytes(const sdk::TriggerCommonBlock& common);

// The eight words of slot `i` of the record; `lastOfRun` marks the last in-use slot of a run.
std::array<std::uint32_t, 8> TriggerSlotWords(const sdk::TriggerConditionSlot& slot, bool lastOfRun);

// The pre-trigger command byte: the size with bit 7 when an in-use slot starts on its trigger.
std::uint8_t PretriggerCommandByte(const sdk::TriggerSettingRecord& record);

// Writes the whole program; stops at the first failed write with false.
bool ProgramTriggers(const sdk::TriggerSettingRecord& record, RegisterSink& sink);

// Zero to all 128 trigger words, command 4 with 0, register 762 with 0; every write is tried,
// true only when all succeeded.
bool ClearTriggers(RegisterSink& sink);

// VBUS trigger levels (0 to 1023).
std::uint32_t VoltageLevel(double volts);
std::uint32_t CurrentLevel(double milliamperes);

}  // namespace pelmor::qvcapture
