// The four fonts a view, the row images and the printout draw with, each with the character
// cell measured for it: 0 the row font, 1 the small font (four fifths), 2 the fixed font of the
// setup boxes, 3 the half-size bold label font.
#pragma once

#include <wx/dc.h>
#include <wx/font.h>
#include <wx/gdicmn.h>

#include <array>
#include <string>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/unknown.h"

inline constexpr int kFontKinds = 4;
inline constexpr int kFontRow = 0;
inline constexpr int kFontSmall = 1;
inline constexpr int kFontFixed = 2;
inline constexpr int kFontLabel = 3;

struct IFontSet : IUnknown {
  // Kinds 0 to 3: the font (a pointer into the set, valid while the set lives) and its cell
  // {average character width, height}, each when its output is given; S_OK. Other kinds:
  // E_FAIL with both outputs untouched.
  virtual HRESULT GetFont(int kind, const wxFont** font, wxSize* cell) = 0;

 protected:
  ~IFontSet() = default;
};

// Heights in pixels of the four kinds for a point size at a resolution: h = -(points x dpi / 72,
// rounded), small (h x 4) / 5, fixed h, label h / 2 (both truncating toward zero). Negative
// heights are character heights without the internal leading.
struct FontHeights {
  int row;
  int small;
  int fixed;
  int label;
};
FontHeights ComputeFontHeights(int pointSize, int dpi);

// The stand-in faces for the two faces the Windows program names: a bold sans face for the
// labels and a fixed-pitch face that covers Japanese (from fontconfig; empty when none is found).
std::string LabelFaceName();
std::string JapaneseFixedFaceName();
// The system's fixed-pitch face and its size in points; false when there is none.
bool DescribeStockFixedFont(std::string* face, int* size);

class FontSet final : public RCObjectRootEx<RCObjectSingleThreadModel>, public IFontSet {
 public:
  // The set asks for no interface at all.
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  ULONG AddRef() override { return InternalAddRef(); }
  ULONG Release() override {
    const ULONG n = InternalRelease();
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetFont(int kind, const wxFont** font, wxSize* cell) override;

  // A new set for the DC (one reference for the caller), or null when a font cannot be made.
  static FontSet* Create(wxDC& dc, const std::string& faceName, int pointSize);

 private:
  FontSet() = default;
  ~FontSet() = default;

  struct Entry {
    wxFont font;
    wxSize cell;
  };
  std::array<Entry, kFontKinds> fonts_;
};
