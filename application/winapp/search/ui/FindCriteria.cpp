#include "application/winapp/search/ui/FindCriteria.h"

#include "application/winapp/search/MatchingMethods.h"

namespace search::ui {

bool ParseFrameNumberText(const std::string& text, WORD* out) {
  if (text.empty()) return false;
  unsigned v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * 16 + static_cast<unsigned>(d);
    if (v >= 0x800) return false;
  }
  *out = static_cast<WORD>(v);
  return true;
}

bool ParseIdleLengthText(const std::string& text, std::uint32_t* out) {
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > kMaxIdleFrames) return false;
  }
  *out = static_cast<std::uint32_t>(v);
  return true;
}

DWORD GetCriteria(const EtcCriteria& c) {
  switch (c.mode) {
    case 0: return kCriteriaFrame | c.frame;
    case 1: return kCriteriaIdle | c.idle;
    case 2:
      return kCriteriaErrors | (c.crc ? kErrorCrc : 0) | (c.broken ? kErrorBrokenTransaction : 0) |
             (c.busEvents ? kErrorBusEvent : 0) | (c.toggle ? kErrorDataToggle : 0) | (c.shape ? kErrorShape : 0);
    default: return 0;
  }
}

}  // namespace search::ui
