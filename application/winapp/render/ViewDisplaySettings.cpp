#include "application/winapp/render/ViewDisplaySettings.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/ui/resources.h"
#include "platform/win/profile/profile.h"

namespace {

std::atomic<int> g_edition{0};

constexpr ColorTable kPaletteA = {{
    {0x000000, 0xF0F0F0}, {0x000000, 0x80E600}, {0x000000, 0xFFAAAA}, {0x000000, 0xAAAAFF},
    {0x000000, 0xAAFFFF}, {0x000000, 0xAAFFFF}, {0x000000, 0xAAFFFF}, {0x000000, 0xAAFFFF},
    {0xFFFFFF, 0xAA0000}, {0xFFFFFF, 0x0000FF}, {0x0000FF, 0xFFFFFF}, {0xFFFFFF, 0x0000FF},
    {0x000000, 0xF080F0}, {0x00C0C0, 0x000000}, {0x000000, 0xC0C0C0}, {0x000000, 0xC8C8C8},
}};

constexpr ColorTable kPaletteB = {{
    {0x000000, 0xFFFFFF}, {0x000000, 0x8080FF}, {0x000000, 0xFFFF80}, {0x000000, 0x80FFFF},
    {0x000000, 0xB5FFB5}, {0x000000, 0xB5FFB5}, {0x000000, 0xB5FFB5}, {0x000000, 0xB5FFB5},
    {0xFFFFFF, 0xA00000}, {0xFFFFFF, 0x0000FF}, {0x0000FF, 0xFFFFFF}, {0xFFFFFF, 0x0000FF},
    {0x000000, 0xF080F0}, {0x00C0C0, 0x000000}, {0x000000, 0xC0C0C0}, {0x404080, 0xFDEAD5},
}};

constexpr const char* kFilterSection = "DefaultFilter";
constexpr const char* kFontSection = "DefaultFont";
constexpr const char* kColorSection = "DefaultColor";
constexpr const char* kAdvancedSection = "DefaultAdvanced";
constexpr const char* kJapaneseFace = "ＭＳ ゴシック";

using pelmor::win::GetProfileInt;
using pelmor::win::GetProfileString;
using pelmor::win::WriteProfileInt;
using pelmor::win::WriteProfileString;

// The filter's 32-bit flags and their profile keys, in the order of the section.
struct FlagKey {
  const char* key;
  std::uint32_t ViewFilterSettings::*field;
  int defaultValue;
};
constexpr FlagKey kFlagsBeforeBitmap[] = {
    {"HideIdleSOF", &ViewFilterSettings::HideIdleSOF, 0},
    {"DisplayData", &ViewFilterSettings::DisplayData, 1},
    {"DisplayHandshake", &ViewFilterSettings::DisplayHandshake, 1},
    {"DisplaySOF", &ViewFilterSettings::DisplaySOF, 1},
    {"DisplayToken", &ViewFilterSettings::DisplayToken, 1},
};
constexpr FlagKey kFlagsAfterBitmap[] = {
    {"HideInNakTransaction", &ViewFilterSettings::HideInNakTransaction, 0},
    {"HideOutSetupNakTransaction", &ViewFilterSettings::HideOutSetupNakTransaction, 0},
    {"HidePingNakTransaction", &ViewFilterSettings::HidePingNakTransaction, 0},
    {"ReduceRepeatingNak", &ViewFilterSettings::ReduceRepeatingNak, 1},
    {"ShowSetupOnly", &ViewFilterSettings::ShowSetupOnly, 0},
};
constexpr const char* kBitmapKey = "AddrEndpBitmap";

// Binary profile values are kept as text, two hexadecimal digits a byte.
std::string ToHex(const void* data, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::string text;
  text.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    text += digits[p[i] >> 4];
    text += digits[p[i] & 15];
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of a hexadecimal text; false when it is not one of exactly `n` bytes.
bool FromHex(const std::string& text, void* out, std::size_t n) {
  if (text.size() != 2 * n) return false;
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    const int hi = HexDigit(text[2 * i]);
    const int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<char>(hi << 4 | lo);
  }
  std::memcpy(out, bytes.data(), n);
  return true;
}

std::string ColorKey(const char* side, int item) { return std::string(side) + "@" + kColorItemNames[item]; }

}  // namespace

const char* const kColorItemNames[kColorItems] = {"SOF",  "SETUP", "IN",    "OUT",  "DATA0", "DATA1",
                                                  "DATA2", "MDATA", "ACK",   "NAK",  "STALL", "NYET",
                                                  "PING", "ERR",   "Unknown", "SetupDetail"};

const ColorTable& DefaultPalette(int edition) { return edition == 2 ? kPaletteA : kPaletteB; }

void SetDisplayEdition(int edition) { g_edition.store(edition); }
int GetDisplayEdition() { return g_edition.load(); }

ViewDisplaySettings::ViewDisplaySettings() { LoadDefaults(); }

bool ViewDisplaySettings::LoadDefaults() {
  LoadFilter();
  if (!LoadFont()) return false;
  LoadColors();
  LoadAdvanced();
  return true;
}

void ViewDisplaySettings::LoadFilter() {
  for (const FlagKey& f : kFlagsBeforeBitmap)
    filter.*f.field = static_cast<std::uint32_t>(GetProfileInt(kFilterSection, f.key, f.defaultValue));
  // A stored bitmap of another length than 512 bytes is ignored: every endpoint stays selected.
  filter.AddrEndp.SelectAll();
  const std::string bitmap = GetProfileString(kFilterSection, kBitmapKey, "");
  AddrEndpBitmap read;
  if (FromHex(bitmap, &read, sizeof read)) filter.AddrEndp = read;
  for (const FlagKey& f : kFlagsAfterBitmap)
    filter.*f.field = static_cast<std::uint32_t>(GetProfileInt(kFilterSection, f.key, f.defaultValue));
}

bool ViewDisplaySettings::LoadFont() {
  font.Facename = GetProfileString(kFontSection, "Facename", "");
  font.PointSize = GetProfileInt(kFontSection, "PointSize", 0);
  if (!font.Facename.empty() && font.PointSize != 0) return true;
  std::string stockFace;
  int stockSize = 0;
  if (!DescribeStockFixedFont(&stockFace, &stockSize)) return false;
  if (GetDisplayEdition() == 2 && pelmor::ui::GetUiLanguage() == pelmor::ui::UiLanguage::Japanese) {
    font.Facename = kJapaneseFace;
    font.PointSize = 12;
  } else {
    font.Facename = stockFace;
    font.PointSize = stockSize;
  }
  return true;
}

void ViewDisplaySettings::LoadColors() {
  const ColorTable& palette = DefaultPalette(GetDisplayEdition());
  for (int i = 0; i < kColorItems; ++i) {
    const ColorPair& d = palette[static_cast<std::size_t>(i)];
    ColorPair& c = colors[static_cast<std::size_t>(i)];
    c.foreground = static_cast<ColorRef>(
        GetProfileInt(kColorSection, ColorKey("Foreground", i).c_str(), static_cast<int>(d.foreground)));
    c.background = static_cast<ColorRef>(
        GetProfileInt(kColorSection, ColorKey("Background", i).c_str(), static_cast<int>(d.background)));
  }
}

void ViewDisplaySettings::LoadAdvanced() {
  advanced.EnablePrefetchAnalysis = GetProfileInt(kAdvancedSection, "EnablePrefetchAnalysis", 1);
  advanced.HilightStyle = GetProfileInt(kAdvancedSection, "HilightStyle", 1);
  advanced.RequestWndDisplayingMethod = GetProfileInt(kAdvancedSection, "RequestWndDisplayingMethod", 1);
}

bool ViewDisplaySettings::SaveDefaults() const {
  for (const FlagKey& f : kFlagsBeforeBitmap) WriteProfileInt(kFilterSection, f.key, static_cast<int>(filter.*f.field));
  WriteProfileString(kFilterSection, kBitmapKey, ToHex(&filter.AddrEndp, sizeof filter.AddrEndp));
  for (const FlagKey& f : kFlagsAfterBitmap) WriteProfileInt(kFilterSection, f.key, static_cast<int>(filter.*f.field));
  WriteProfileString(kFontSection, "Facename", font.Facename);
  WriteProfileInt(kFontSection, "PointSize", font.PointSize);
  for (int i = 0; i < kColorItems; ++i) {
    const ColorPair& c = colors[static_cast<std::size_t>(i)];
    WriteProfileInt(kColorSection, ColorKey("Foreground", i).c_str(), static_cast<int>(c.foreground));
    WriteProfileInt(kColorSection, ColorKey("Background", i).c_str(), static_cast<int>(c.background));
  }
  WriteProfileInt(kAdvancedSection, "EnablePrefetchAnalysis", advanced.EnablePrefetchAnalysis);
  WriteProfileInt(kAdvancedSection, "HilightStyle", advanced.HilightStyle);
  WriteProfileInt(kAdvancedSection, "RequestWndDisplayingMethod", advanced.RequestWndDisplayingMethod);
  return true;
}

bool ViewDisplaySettings::CreateFontSet(wxDC& dc, bool printer) {
  std::string face = font.Facename;
  // The Japanese edition's default face names a Windows font; its stand-in is a fixed-pitch face
  // that covers Japanese.
  if (face == kJapaneseFace) {
    const std::string standIn = JapaneseFixedFaceName();
    if (!standIn.empty()) face = standIn;
  }
  FontSet* set = FontSet::Create(dc, face, font.PointSize);
  if (!set) return false;
  ComPtr<IFontSet>& slot = printer ? font.printer : font.screen;
  slot = ComPtr<IFontSet>::Attach(set);
  return true;
}
