/*
 * Picks font faces through fontconfig and builds a set of four wx fonts, each with a character
 * cell measured on a device context. Create turns a point size and the DC's resolution into pixel
 * heights, makes and measures the fonts one after another, and gives up on the whole set as soon
 * as one font is not valid. GetFont afterwards only hands out what Create stored.
 */
#include "application/winapp/render/FontSet.h"

#include <fontconfig/fontconfig.h>

#include <cmath>
#include <new>

namespace {

// The face fontconfig picks for a pattern such as "sans:bold"; empty when it finds none.
std::string MatchFamily(const char* pattern) {
  std::string family;
  if (!FcInit()) return family;
  FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  if (!p) return family;
  // FcFontMatch expects a pattern that has been through both substitutions, so they come first.
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, p, &result)) {
    FcChar8* name = nullptr;
    // The name belongs to the match, so it is copied before the match is destroyed.
    if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
      family = reinterpret_cast<const char*>(name);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(p);
  return family;
}

// A font of that pixel height (negative: character height, positive: cell height; wx takes the
// magnitude either way) in the face, fixed pitch preferred.
wxFont MakeFont(int height, const std::string& face, bool bold) {
  // A label height can truncate to 0 (1 point at 72 dpi gives -1 / 2), so one pixel is the least.
  const int pixels = std::max(1, std::abs(height));
  wxFontInfo info(wxSize(0, pixels));
  info.Family(wxFONTFAMILY_TELETYPE);
  if (!face.empty()) info.FaceName(wxString::FromUTF8(face));
  if (bold) info.Bold();
  return wxFont(info);
}

}  // namespace

FontHeights ComputeFontHeights(int pointSize, int dpi) {
  // MulDiv rounds half away from zero.
  const long long product = static_cast<long long>(pointSize) * dpi;
  // Adding 36, half of 72, rounds the magnitude. For 10 points at 96 dpi, (960 + 36) / 72 is 13,
  // which gives row -13, small -52 / 5 = -10 and label -6.
  const long long magnitude = (std::llabs(product) + 36) / 72;
  const int scaled = static_cast<int>(product < 0 ? -magnitude : magnitude);
  const int h = -scaled;
  return {h, (h * 4) / 5, h, h / 2};
}

std::string LabelFaceName() {
  // Matched once, at the first call; later calls get the same face.
  static const std::string face = MatchFamily("sans:bold");
  return face;
}

std::string JapaneseFixedFaceName() {
  static const std::string face = MatchFamily("monospace:lang=ja:spacing=mono");
  return face;
}

HRESULT FontSet::GetFont(int kind, const wxFont** font, wxSize* cell) {
  if (kind < 0 || kind >= kFontKinds) return E_FAIL;
  if (font) *font = &fonts_[static_cast<std::size_t>(kind)].font;
  if (cell) *cell = fonts_[static_cast<std::size_t>(kind)].cell;
  return S_OK;
}

FontSet* FontSet::Create(wxDC& dc, const std::string& faceName, int pointSize) {
  auto* set = new (std::nothrow) FontSet();
  if (!set) return nullptr;
  // This is the caller's reference, and the one the failure path below gives back.
  set->AddRef();
  const FontHeights h = ComputeFontHeights(pointSize, dc.GetPPI().y);
  std::string fixedFace;
  int fixedSize = 0;
  // Without a match the face stays empty, and MakeFont then goes by the teletype family alone.
  DescribeStockFixedFont(&fixedFace, &fixedSize);
  struct Plan {
    int kind;
    int height;
    std::string face;
    bool bold;
  };
  // The order in which the fonts are made.
  const Plan plans[] = {{kFontRow, h.row, faceName, false},
                        {kFontSmall, h.small, faceName, false},
                        {kFontLabel, h.label, LabelFaceName(), true},
                        {kFontFixed, h.fixed, fixedFace, false}};
  // Measuring replaces the DC's font, so both ways out of the loop put this one back.
  const wxFont previous = dc.GetFont();
  for (const Plan& plan : plans) {
    wxFont font = MakeFont(plan.height, plan.face, plan.bold);
    if (!font.IsOk()) {
      dc.SetFont(previous.IsOk() ? previous : wxNullFont);
      set->Release();
      return nullptr;
    }
    dc.SetFont(font);
    wxCoord w = 0, hgt = 0;
    dc.GetTextExtent("TBOqpgj805", &w, &hgt);
    // Stored by kind, not by place in the plan: the label font is made third but is kind 3.
    Entry& e = set->fonts_[static_cast<std::size_t>(plan.kind)];
    e.font = font;
    // The sample has ten characters, so a width of 74 gives an average of 7.
    e.cell = wxSize(w / 10, hgt);
  }
  dc.SetFont(previous.IsOk() ? previous : wxNullFont);
  return set;
}

// The outputs are written only on success; on false they keep what the caller put there.
bool DescribeStockFixedFont(std::string* face, int* size) {
  if (!FcInit()) return false;
  FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>("monospace"));
  if (!p) return false;
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, p, &result);
  bool ok = false;
  if (match) {
    FcChar8* name = nullptr;
    double points = 0;
    if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name) {
      *face = reinterpret_cast<const char*>(name);
      // The size is read from the substituted request, not from the match, with 12 points when it
      // holds none.
      if (FcPatternGetDouble(p, FC_SIZE, 0, &points) != FcResultMatch || points <= 0) points = 12;
      *size = static_cast<int>(std::lround(points));
      ok = true;
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(p);
  return ok;
}
