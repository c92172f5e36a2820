// The focus mark of own-drawn controls: drawn only while the control has the focus, plainly
// visible along the given edge.
#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/settings.h>

#include <algorithm>
#include <cstdlib>

#include "application/winapp/foundation/ui/KeyboardControl.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

// The largest brightness difference from `background` along the edge of `image`.
int EdgeContrast(const wxImage& image, const wxColour& background) {
  // The weights add up to 100, so brightness stays within 0 to 255 and a grey of 240 gives 240.
  const auto bright = [](int r, int g, int b) { return (r * 30 + g * 59 + b * 11) / 100; };
  const int base = bright(background.Red(), background.Green(), background.Blue());
  int most = 0;
  for (int x = 0; x < image.GetWidth(); ++x)
    for (int y = 0; y < image.GetHeight(); ++y) {
      // Only the outermost ring of pixels counts; a mark drawn further in would measure 0.
      if (x != 0 && y != 0 && x != image.GetWidth() - 1 && y != image.GetHeight() - 1) continue;
      // One contrasting pixel is enough, so gaps in a dotted mark do no harm: black on a grey of
      // 240 gives 240.
      most = std::max(most, std::abs(bright(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)) - base));
    }
  return most;
}

TEST(FocusMark, ShowsPlainlyAlongTheEdgeOnlyWithTheFocus) {
  if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
  auto* frame = new wxFrame(nullptr, wxID_ANY, "focus mark", wxDefaultPosition, wxSize(200, 100));
  auto* other = new wxWindow(frame, wxID_ANY, wxPoint(0, 0), wxSize(40, 20));
  auto* control = new wxWindow(frame, wxID_ANY, wxPoint(50, 0), wxSize(40, 20));
  frame->Show();
  const wxColour background = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
  // Each call starts from a fresh bitmap filled with the background, so a contrast of 0 means that
  // nothing visible reached the edge.
  const auto draw = [&] {
    wxBitmap bitmap(40, 20, 24);
    {
      // The inner scope ends the DC, which releases the bitmap before its pixels are read.
      wxMemoryDC dc(bitmap);
      dc.SetBackground(wxBrush(background));
      dc.Clear();
      DrawFocusMark(control, dc, wxRect(0, 0, 40, 20));
    }
    return EdgeContrast(bitmap.ConvertToImage(), background);
  };
  struct Case {
    wxWindow* focus;
    bool marked;
  } cases[] = {{control, true}, {other, false}};
  // The control comes first, so the second case also checks that the mark goes once the focus
  // moves away.
  for (const Case& c : cases) {
    c.focus->SetFocus();
    // Focus may arrive only through events, so drawing waits for it.
    ASSERT_TRUE(pelmor::test::PumpUntil([&] { return c.focus->HasFocus(); }));
    if (c.marked) EXPECT_GT(draw(), 128) << "the mark is faint or missing";
    else EXPECT_EQ(draw(), 0) << "a mark without the focus";
  }
  frame->Destroy();
  pelmor::test::PumpFor(20);
}

}  // namespace
