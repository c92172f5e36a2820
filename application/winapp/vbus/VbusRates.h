// The VBUS sampling rates a unit may offer: one row per rate, told apart by a bit of the unit's
// VBUS capability mask, with the label shown in rate lists, the samples per second and the
// period between samples.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

class wxItemContainer;

struct VbusRate {
  std::uint32_t maskBit;
  const char* label;
  std::uint64_t samplesPerSecond;
  double period;  // seconds
};

// The 13 rows from "1s" down to "100us".
std::span<const VbusRate> VbusRateTable();
// The default row, "100ms".
const VbusRate& DefaultVbusRate();

// The first row whose period equals the value exactly; null when none does.
const VbusRate* FindVbusRateByValue(double period);
// The first row whose label equals the text (exact, case-sensitive); null when none does.
const VbusRate* FindVbusRateByName(std::string_view label);

// Empties the list, adds the label of every row whose bit is in the mask (table order) and
// selects the added row whose period equals `current`, else the last row added. A mask that
// allows no row leaves the list empty.
void FillVbusRateCombo(wxItemContainer* combo, std::uint32_t mask, double current);
