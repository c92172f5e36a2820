#include "application/winapp/settings/Ticks.h"

#include <cmath>
#include <cstdio>

#include "application/winapp/settings/ValueMapping.h"

namespace {

// Multiples of a step are counted with a small tolerance so that a bound that is a multiple in
// decimal (2.9 over 0.1) still counts although its binary quotient falls just below it.
constexpr double kSlack = 1e-9;

double PowerOfTen(int e) { return std::pow(10.0, e); }

// i x (m x 10^e), computed so that decimal steps give the nearest double of the decimal value.
double TickValue(long long i, int m, int e) {
  if (e >= 0) return static_cast<double>(i) * m * PowerOfTen(e);
  return static_cast<double>(i) * m / PowerOfTen(-e);
}

}  // namespace

int Ticks::LeadingDigit(double span, int* exponent) {
  int e = static_cast<int>(std::floor(std::log10(span)));
  int d = static_cast<int>(std::floor(span / PowerOfTen(e) + kSlack));
  if (d >= 10) {  // log10 rounded down a power of ten
    ++e;
    d = static_cast<int>(std::floor(span / PowerOfTen(e) + kSlack));
  }
  *exponent = e;
  return d;
}

namespace {

struct StepChoice {
  int count = 0;
  int mantissa = 0;
  int exponent = 0;
};

StepChoice Choose(double min, double max, int most) {
  StepChoice chosen;
  if (!(max > min) || !std::isfinite(max - min)) return chosen;
  int e = 0;
  const int d = Ticks::LeadingDigit(max - min, &e);
  int m = d >= 5 ? 5 : (d < 2 ? 1 : 2);
  for (;;) {
    const double step = m * PowerOfTen(e);
    const double first = std::ceil(min / step - kSlack);
    const double last = std::floor(max / step + kSlack);
    const double k = last - first + 1;
    if (k > most) break;
    chosen = {static_cast<int>(k), m, e};
    if (m == 5) {
      m = 2;
    } else if (m == 2) {
      m = 1;
    } else {
      m = 5;
      --e;
    }
  }
  return chosen;
}

}  // namespace

int Ticks::ChooseStep(double min, double max, int most, double* step) {
  const StepChoice c = Choose(min, max, most);
  if (c.count == 0) return 0;
  *step = c.mantissa * PowerOfTen(c.exponent);
  return c.count;
}

Ticks::Ticks(const TicksScale& scale) {
  const StepChoice c = Choose(scale.min, scale.max, 15);
  if (c.count == 0) return;
  const double step = c.mantissa * PowerOfTen(c.exponent);
  // Only the multiples of the step that lie within the range.
  const auto first = static_cast<long long>(std::ceil(scale.min / step - kSlack));
  const auto last = static_cast<long long>(std::floor(scale.max / step + kSlack));
  for (long long i = first; i <= last; ++i) {
    const double x = TickValue(i, c.mantissa, c.exponent);
    char label[64];
    std::snprintf(label, sizeof label, scale.format, x);
    const double p = (scale.posAtMin * (scale.max - x) + scale.posAtMax * (x - scale.min)) / (scale.max - scale.min);
    ticks_.push_back({static_cast<int>(p), label});
  }
}

namespace {
TicksScale ScaleOf(const ValueMapping& m) { return {m.firstPos, m.lastPos, m.firstValue, m.lastValue, m.format}; }
}  // namespace

Ticks4VBusVoltageScale::Ticks4VBusVoltageScale() : Ticks(ScaleOf(kVoltageMapping)) {}
Ticks4VBusCurrentScale::Ticks4VBusCurrentScale() : Ticks(ScaleOf(kCurrentMapping)) {}

const Ticks4VBusVoltageScale Ticks4VBusVoltage;
const Ticks4VBusCurrentScale Ticks4VBusCurrent;
