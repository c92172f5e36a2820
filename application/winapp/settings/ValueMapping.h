// The linear map between slider positions and values of the VBUS trigger bounds.
#pragma once

#include <string>

struct ValueMapping {
  int firstPos;
  int lastPos;
  double firstValue;
  double lastValue;
  const char* format;  // printf format of one double
  int decimals;        // digits allowed after the point when typing a value

  // The nearest position of a value (not clamped). Equal value ends map everything to firstPos.
  int Position(double value) const;
  // The value at a position. Equal position ends give firstValue.
  double Value(int position) const;
  // The value at a position in the mapping's format.
  std::string Format(int position) const;
  std::string FormatValue(double value) const;
  // A position clamped to the mapping's positions.
  int Clamp(int position) const;
};

// 0 to 1023 over 0.0 to 8.0 V, "%.3f", three decimals.
extern const ValueMapping kVoltageMapping;
// 0 to 1023 over -990.0 to +990.0 mA, "%+.0f", no decimals.
extern const ValueMapping kCurrentMapping;
