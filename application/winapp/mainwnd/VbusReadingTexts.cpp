#include "application/winapp/mainwnd/VbusReadingTexts.h"

#include "platform/ui/resources.h"

VbusReadingTexts FormatVbusReading(std::uint32_t millivolts, std::uint32_t milliamperes) {
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  using pelmor::ui::FormatText;
  VbusReadingTexts t;
  const double mv = static_cast<double>(millivolts);
  const double ma = static_cast<double>(milliamperes);
  t.volts = millivolts == kNone ? "-.---" : FormatText("%.3f", mv / 1000.0);
  // Without a voltage there is no reading at all, whatever the current says.
  t.milliamperes = millivolts == kNone ? "---" : FormatText("%lu", static_cast<unsigned long>(milliamperes));
  t.watts = (millivolts == kNone || milliamperes == kNone) ? "---" : FormatText("%.2f", mv * ma / 1000000.0);
  return t;
}
