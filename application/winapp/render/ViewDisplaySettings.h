// How one log view shows a capture: its display filter, its font, the text and background
// colours of the 16 row kinds and three advanced choices. Every view holds one, built from the
// profile defaults; the display settings dialog edits it and may save it back as the defaults.
#pragma once

#include <wx/dc.h>

#include <array>
#include <cstdint>
#include <string>

#include "application/winapp/render/FontSet.h"
#include "application/winapp/usbdb/items/ViewFilterSettings.h"
#include "platform/com/comptr.h"

using ColorRef = std::uint32_t;  // 0x00BBGGRR

// The colour items, in the order of the table and of the profile keys.
inline constexpr int kColorItems = 16;
enum ColorItem : int {
  kColorSof, kColorSetup, kColorIn, kColorOut, kColorData0, kColorData1, kColorData2, kColorMData,
  kColorAck, kColorNak, kColorStall, kColorNyet, kColorPing, kColorErr, kColorUnknown, kColorSetupDetail,
};
extern const char* const kColorItemNames[kColorItems];

struct ColorPair {
  ColorRef foreground;
  ColorRef background;
  friend bool operator==(const ColorPair&, const ColorPair&) = default;
};
using ColorTable = std::array<ColorPair, kColorItems>;

// The two default palettes: A for edition 2, B for every other edition.
const ColorTable& DefaultPalette(int edition);

// The process-wide edition (0, 1 or 2) that picks the default palette and font; the application
// sets it at start-up.
void SetDisplayEdition(int edition);
int GetDisplayEdition();

struct ViewFontSettings {
  std::string Facename;
  std::int32_t PointSize = 0;
  ComPtr<IFontSet> screen;
  ComPtr<IFontSet> printer;
};

struct ViewAdvancedSettings {
  std::int32_t RequestWndDisplayingMethod = 1;
  std::int32_t EnablePrefetchAnalysis = 1;
  std::int32_t HilightStyle = 1;
  friend bool operator==(const ViewAdvancedSettings&, const ViewAdvancedSettings&) = default;
};

class ViewDisplaySettings {
 public:
  // Loads the profile defaults.
  ViewDisplaySettings();

  // Reads the sections "DefaultFilter", "DefaultFont", "DefaultColor" and "DefaultAdvanced" in
  // this order, stopping at the first that fails (only the font section can: when no stock fixed
  // font can be described).
  bool LoadDefaults();
  // Writes the four sections; always true.
  bool SaveDefaults() const;
  // A new font set for the DC from the face and point size; it replaces the printer set (printer)
  // or the screen set. False, with the old set kept, when a font cannot be made.
  bool CreateFontSet(wxDC& dc, bool printer);

  ViewFilterSettings filter;
  ViewFontSettings font;
  ColorTable colors{};
  ViewAdvancedSettings advanced;

 private:
  void LoadFilter();
  bool LoadFont();
  void LoadColors();
  void LoadAdvanced();
};
