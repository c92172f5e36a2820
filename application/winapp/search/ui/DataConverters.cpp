#include "application/winapp/search/ui/DataConverters.h"

#include <cstdio>

namespace search::ui {
namespace {

bool IsDontCare(char c) { return c == 'x' || c == 'X' || c == 'z' || c == 'Z' || c == '.'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class HexDataCvt final : public ITriggerDataConverter {
 public:
  bool Parse(const char* text, BYTE* value, BYTE* mask) const override {
    unsigned v = 0, dc = 0;
    for (const char* p = text; *p; ++p) {
      const int d = HexDigit(*p);
      if (d >= 0) {
        v = (v << 4) | static_cast<unsigned>(d);
        dc <<= 4;
      } else if (IsDontCare(*p)) {
        v <<= 4;
        dc = (dc << 4) | 0xF;
      } else {
        return false;
      }
    }
    *value = static_cast<BYTE>(v);
    *mask = static_cast<BYTE>(~dc);
    return true;
  }
  bool Format(BYTE value, BYTE mask, std::string* text) const override {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", value);
    const unsigned high = mask >> 4, low = mask & 0xF;
    if (high != 0xF) buf[0] = high == 0 ? 'X' : 'x';
    if (low != 0xF) buf[1] = low == 0 ? 'X' : 'x';
    *text = buf;
    return true;
  }
};

class BinDataCvt final : public ITriggerDataConverter {
 public:
  bool Parse(const char* text, BYTE* value, BYTE* mask) const override {
    unsigned v = 0, dc = 0;
    for (const char* p = text; *p; ++p) {
      if (*p == '0' || *p == '1') {
        v = (v << 1) | static_cast<unsigned>(*p - '0');
        dc <<= 1;
      } else if (IsDontCare(*p)) {
        v <<= 1;
        dc = (dc << 1) | 1;
      } else {
        return false;
      }
    }
    *value = static_cast<BYTE>(v);
    *mask = static_cast<BYTE>(~dc);
    return true;
  }
  bool Format(BYTE value, BYTE mask, std::string* text) const override {
    text->clear();
    for (int bit = 7; bit >= 0; --bit)
      text->push_back(!(mask & (1u << bit)) ? 'x' : (value & (1u << bit)) ? '1' : '0');
    return true;
  }
};

class DecDataCvt final : public ITriggerDataConverter {
 public:
  bool Parse(const char* text, BYTE* value, BYTE* mask) const override {
    BYTE v = 0;
    for (const char* p = text; *p; ++p) {
      if (*p < '0' || *p > '9') return false;
      v = static_cast<BYTE>(v * 10 + (*p - '0'));
    }
    *value = v;
    *mask = 0xFF;
    return true;
  }
  bool Format(BYTE value, BYTE, std::string* text) const override {
    *text = std::to_string(static_cast<unsigned>(value));
    return true;
  }
};

class StrDataCvt final : public ITriggerDataConverter {
 public:
  bool Parse(const char* text, BYTE* value, BYTE* mask) const override {
    *value = static_cast<BYTE>(text[0]);
    *mask = 0xFF;
    return true;
  }
  bool Format(BYTE value, BYTE, std::string* text) const override {
    text->clear();
    if (value) text->push_back(static_cast<char>(value));
    return true;
  }
};

const HexDataCvt g_hex;
const BinDataCvt g_bin;
const DecDataCvt g_dec;
const StrDataCvt g_str;

}  // namespace

const ITriggerDataConverter* GetDataConverter(std::int32_t form) {
  switch (form) {
    case kFormHex: return &g_hex;
    case kFormBinary: return &g_bin;
    case kFormDecimal: return &g_dec;
    case kFormText: return &g_str;
    default: return nullptr;
  }
}

}  // namespace search::ui
