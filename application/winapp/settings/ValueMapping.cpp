/*
 * Converts linearly between slider positions and physical values, and formats values as text.
 */
#include "application/winapp/settings/ValueMapping.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

const ValueMapping kVoltageMapping{0, 1023, 0.0, 8.0, "%.3f", 3};
const ValueMapping kCurrentMapping{0, 1023, -990.0, 990.0, "%+.0f", 0};

// Rounds to the nearest position, halves upwards: 4.0 V gives 1023 * 4 / 8 = 511.5, hence 512.
int ValueMapping::Position(double value) const {
  // Equal end values would divide by zero below.
  if (lastValue == firstValue) return firstPos;
  const double p = (firstPos * (lastValue - value) + lastPos * (value - firstValue)) / (lastValue - firstValue);
  const double r = std::floor(p + 0.5);
  // Far outside values stay in the int range; callers clamp to the positions.
  return static_cast<int>(std::clamp(r, -1e9, 1e9));
}

// Position 512 gives 512 * 8 / 1023, about 4.004 V, so a round trip may shift a value slightly.
double ValueMapping::Value(int position) const {
  if (lastPos == firstPos) return firstValue;
  return (static_cast<double>(lastPos - position) * firstValue + static_cast<double>(position - firstPos) * lastValue) /
         (lastPos - firstPos);
}

std::string ValueMapping::FormatValue(double value) const {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string ValueMapping::Format(int position) const { return FormatValue(Value(position)); }

// std::clamp needs its lower bound first, so the ends are sorted to allow reversed scales.
int ValueMapping::Clamp(int position) const {
  return std::clamp(position, std::min(firstPos, lastPos), std::max(firstPos, lastPos));
}
