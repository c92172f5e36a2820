// Round tick marks of a linear scale: a step of 1, 2 or 5 times a power of ten chosen so that at
// most 15 ticks fit, each tick with its position on the scale and its label.
#pragma once

#include <string>
#include <vector>

// A scale: the positions of its two ends, the values there and the printf format (one double)
// of the labels.
struct TicksScale {
  int posAtMin = 0;
  int posAtMax = 0;
  double min = 0;
  double max = 0;
  const char* format = "%g";
};

class Ticks_root {
 public:
  virtual ~Ticks_root() = default;
  virtual int Count() const { return static_cast<int>(ticks_.size()); }
  // Position and label of tick index (below Count()).
  virtual int Position(int index) const { return ticks_.at(static_cast<std::size_t>(index)).position; }
  virtual std::string Label(int index) const { return ticks_.at(static_cast<std::size_t>(index)).label; }

 protected:
  struct Tick {
    int position;
    std::string label;
  };
  std::vector<Tick> ticks_;  // in increasing value order
};

class Ticks : public Ticks_root {
 public:
  // Computes the ticks. A scale whose ends are equal (or reversed) has none.
  explicit Ticks(const TicksScale& scale);

  // The finest step whose tick count (the multiples of the step within [min, max]) is at most
  // `most`; writes the step and answers that count. 0, step untouched, when max <= min.
  static int ChooseStep(double min, double max, int most, double* step);
  // The exponent e = floor(log10(span)) and the leading digit floor(span / 10^e) (1 to 9).
  static int LeadingDigit(double span, int* exponent);
};

// The scales of the VBUS trigger's sliders: positions 0 to 1023 over 0 to 8 V and over
// -990 to +990 mA.
class Ticks4VBusVoltageScale : public Ticks {
 public:
  Ticks4VBusVoltageScale();
};
class Ticks4VBusCurrentScale : public Ticks {
 public:
  Ticks4VBusCurrentScale();
};
extern const Ticks4VBusVoltageScale Ticks4VBusVoltage;
extern const Ticks4VBusCurrentScale Ticks4VBusCurrent;
