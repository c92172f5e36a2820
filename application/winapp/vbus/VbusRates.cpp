#include "application/winapp/vbus/VbusRates.h"

#include <wx/ctrlsub.h>

namespace {
constexpr VbusRate kRates[] = {
    {0x1, "1s", 1, 1.0},           {0x2, "500ms", 2, 0.5},        {0x4, "200ms", 5, 0.2},
    {0x8, "100ms", 10, 0.1},       {0x10, "50ms", 20, 0.05},      {0x20, "20ms", 50, 0.02},
    {0x40, "10ms", 100, 0.01},     {0x80, "5ms", 200, 0.005},     {0x100, "2ms", 500, 0.002},
    {0x200, "1ms", 1000, 0.001},   {0x400, "500us", 2000, 0.0005}, {0x800, "200us", 5000, 0.0002},
    {0x1000, "100us", 10000, 0.0001},
};
}  // namespace

std::span<const VbusRate> VbusRateTable() { return kRates; }

const VbusRate& DefaultVbusRate() { return kRates[3]; }

const VbusRate* FindVbusRateByValue(double period) {
  for (const VbusRate& r : kRates)
    if (r.period == period) return &r;
  return nullptr;
}

const VbusRate* FindVbusRateByName(std::string_view label) {
  for (const VbusRate& r : kRates)
    if (label == r.label) return &r;
  return nullptr;
}

void FillVbusRateCombo(wxItemContainer* combo, std::uint32_t mask, double current) {
  combo->Clear();
  int select = -1;
  for (const VbusRate& r : kRates) {
    if (!(mask & r.maskBit)) continue;
    const int at = combo->Append(wxString::FromUTF8(r.label));
    if (r.period == current) select = at;
  }
  if (combo->IsEmpty()) return;
  if (select < 0) select = static_cast<int>(combo->GetCount()) - 1;
  combo->SetSelection(select);
}
