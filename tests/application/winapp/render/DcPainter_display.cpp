// The device-context painter lays texts out itself on the DC's cairo context: what it measures and
// draws must be what the wx DC measures and draws for the same text, font and colours.
#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <cstdlib>
#include <string>

#include "application/winapp/render/DcPainter.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

constexpr int kWidth = 240;
constexpr int kHeight = 24;
constexpr PaintColor kInk = 0x00204080;   // 0x00BBGGRR
constexpr PaintColor kPaper = 0x00C0F0FF;

class PainterText : public testing::Test {
 protected:
  void SetUp() override {
    if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
    mono_ = wxFont(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE).FaceName("DejaVu Sans Mono"));
    bold_ = wxFont(wxFontInfo(8).Family(wxFONTFAMILY_SWISS).Bold());
  }

  // A white bitmap with a DC on it.
  struct Page {
    wxBitmap bitmap{kWidth, kHeight, 24};
    wxMemoryDC dc{bitmap};
    Page() {
      dc.SetBackground(*wxWHITE_BRUSH);
      dc.Clear();
    }
    wxImage Picture() {
      dc.SelectObject(wxNullBitmap);
      return bitmap.ConvertToImage();
    }
  };

  // The number of pixels that differ between two pictures of the same size.
  static long Differing(const wxImage& a, const wxImage& b) {
    EXPECT_EQ(a.GetSize(), b.GetSize());
    long off = 0;
    const long n = static_cast<long>(a.GetWidth()) * a.GetHeight();
    for (long i = 0; i < n * 3; i += 3)
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(a.GetData()[i + c]) - int(b.GetData()[i + c])) > 8) {
          ++off;
          break;
        }
    return off;
  }

  static long Inked(const wxImage& a) {
    long n = 0;
    for (long i = 0; i < static_cast<long>(a.GetWidth()) * a.GetHeight() * 3; i += 3)
      n += a.GetData()[i] != 255 || a.GetData()[i + 1] != 255 || a.GetData()[i + 2] != 255;
    return n;
  }

  wxFont mono_, bold_;
};

TEST_F(PainterText, MeasuresAsTheDeviceContextDoes) {
  Page page;
  DcPainter painter(page.dc);
  for (const wxFont* font : {&mono_, &bold_}) {
    painter.SelectFont(0, font, {});
    page.dc.SetFont(*font);
    for (const char* text : {"ACK", " DATA0 ", "0x1F 80 06 00 01", "Get Descriptor (Device)", "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF", "W",
                             "not UTF-8 \xC3\x28"}) {
      SCOPED_TRACE(text);
      wxCoord w = 0, h = 0;
      page.dc.GetTextExtent(wxString::FromUTF8(text), &w, &h);
      EXPECT_EQ(painter.TextExtent(text), wxSize(w, h));
    }
  }
}

// The same text drawn by the painter and by the wx DC (with the placement, background and
// clipping the painter's format asks) gives the same picture.
TEST_F(PainterText, DrawsAsTheDeviceContextDoes) {
  struct Case {
    const char* name;
    std::string text;
    ImageRect rect;
    unsigned format;
    bool transparent;
  };
  const Case cases[] = {
      {"opaque at its corner", "SETUP 0x00 0x0", {4, 2, 230, 22}, kTextLeft, false},
      {"transparent", "SETUP 0x00 0x0", {4, 2, 230, 22}, kTextLeft, true},
      {"centred", "NAK", {40, 0, 120, 24}, kTextCenter | kTextVCenter, false},
      {"right", "1.625ms", {0, 3, 200, 20}, kTextRight, false},
      {"clipped to its rectangle", "Get Descriptor (Configuration)", {10, 4, 90, 12}, kTextLeft, false},
      {"with an end ellipsis", "Get Descriptor (Configuration)", {10, 2, 110, 22}, kTextLeft | kTextEndEllipsis, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page drawn;
    {
      DcPainter painter(drawn.dc);
      painter.SelectFont(0, &mono_, {});
      painter.SetTextColor(kInk);
      painter.SetBackColor(kPaper);
      painter.SetTransparent(c.transparent);
      painter.DrawText(c.text, c.rect, c.format);
    }
    Page expected;
    wxDC& dc = expected.dc;
    dc.SetFont(mono_);
    dc.SetTextForeground(ToColour(kInk));
    dc.SetTextBackground(ToColour(kPaper));
    dc.SetBackgroundMode(c.transparent ? wxBRUSHSTYLE_TRANSPARENT : wxBRUSHSTYLE_SOLID);
    const int width = c.rect.right - c.rect.left, height = c.rect.bottom - c.rect.top;
    wxString text = wxString::FromUTF8(c.text);
    if (c.format & kTextEndEllipsis) text = wxControl::Ellipsize(text, dc, wxELLIPSIZE_END, width);
    const wxSize e = dc.GetTextExtent(text);
    int x = c.rect.left, y = c.rect.top;
    if (c.format & kTextCenter) x += (width - e.x) / 2;
    if (c.format & kTextRight) x = c.rect.right - e.x;
    if (c.format & kTextVCenter) y += (height - e.y) / 2;
    dc.SetClippingRegion(c.rect.left, c.rect.top, width, height);
    dc.DrawText(text, x, y);
    dc.DestroyClippingRegion();

    const wxImage a = drawn.Picture(), b = expected.Picture();
    EXPECT_GT(Inked(b), 20);
    EXPECT_EQ(Differing(a, b), 0);
  }
}

// A cache kept across frames: a font that changes at the same address, and a state restored
// to an earlier font, are measured in the font in use.
TEST_F(PainterText, CacheFollowsTheFontInUse) {
  Page page;
  DcPaintCache cache;
  wxFont font = mono_;
  const std::string text = "IN 0x12 0x1";
  const wxSize small = [&] {
    page.dc.SetFont(mono_);
    return page.dc.GetTextExtent(text);
  }();
  const wxFont big = mono_.Scaled(2.0f);
  const wxSize large = [&] {
    page.dc.SetFont(big);
    return page.dc.GetTextExtent(text);
  }();
  ASSERT_NE(small, large);
  {
    DcPainter painter(page.dc, &cache);
    painter.SelectFont(0, &font, {});
    EXPECT_EQ(painter.TextExtent(text), small);
  }
  font = big;
  {
    DcPainter painter(page.dc, &cache);
    painter.SelectFont(0, &font, {});
    EXPECT_EQ(painter.TextExtent(text), large);
  }
  {
    DcPainter painter(page.dc, &cache);
    painter.SelectFont(0, &mono_, {});
    painter.SaveState();
    painter.SelectFont(1, &big, {});
    EXPECT_EQ(painter.TextExtent(text), large);
    painter.RestoreState();
    EXPECT_EQ(painter.TextExtent(text), small);
  }
}

}  // namespace
