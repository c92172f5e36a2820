// Data patterns (byte values with bit masks) and the four converters between one byte with its
// mask and the text of a form: hexadecimal, binary, decimal and characters.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/types.h"

namespace search::ui {

inline constexpr std::uint32_t kMaxPatternBytes = 64;

// A set mask bit: that bit of the value must match.
struct DataPatternRecord {
  std::uint32_t length = 0;
  BYTE values[kMaxPatternBytes] = {};
  BYTE masks[kMaxPatternBytes] = {};
};

enum DataForm : std::int32_t { kFormHex = 0, kFormBinary = 1, kFormDecimal = 2, kFormText = 3 };

struct DataPatternCriteria {
  std::int32_t form = kFormHex;
  DataPatternRecord* record = nullptr;
};

class ITriggerDataConverter {
 public:
  // False (nothing written) for a character the form does not know.
  virtual bool Parse(const char* text, BYTE* value, BYTE* mask) const = 0;
  virtual bool Format(BYTE value, BYTE mask, std::string* text) const = 0;

 protected:
  ~ITriggerDataConverter() = default;
};

// The process-wide converters; null for a form outside 0 to 3.
const ITriggerDataConverter* GetDataConverter(std::int32_t form);

}  // namespace search::ui
