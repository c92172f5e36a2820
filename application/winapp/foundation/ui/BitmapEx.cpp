/*
 * Turns picture bytes into a 24-bit bitmap scaled to the screen's resolution, recolours pixels of
 * one exact colour, and swaps drawing objects in and out of device contexts. The public loads
 * gather bytes and refuse a bitmap that is already filled; decoding happens in LoadBytes, which
 * assigns the bitmap as its last step, so a failed load leaves it empty. The two selectors stand
 * apart from this: a null context pointer tells their destructors that nothing was selected and
 * nothing is to be restored.
 */
#include "application/winapp/foundation/ui/BitmapEx.h"

#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {
// Pixels at the screen's resolution for a picture that states its own resolution.
int ScaleToScreen(int pixels, int pictureDpi, int screenDpi) {
  if (pictureDpi <= 0 || screenDpi <= 0) return pixels;
  // Half the divisor is added so the division rounds to the nearest pixel: 100 pixels at 72 dpi on
  // a 96 dpi screen give (9600 + 36) / 72 = 133. The product is made in long long so that it does
  // not overflow an int.
  return static_cast<int>((static_cast<long long>(pixels) * screenDpi + pictureDpi / 2) / pictureDpi);
}

int ImageDpi(const wxImage& image, const wxString& option) {
  // 0 stands for no stated resolution, which makes ScaleToScreen keep the pixel count.
  if (!image.HasOption(option)) return 0;
  int dpi = image.GetOptionInt(option);
  // Dots per centimetre become dots per inch: 38 gives 96.52, rounded to 97.
  if (image.HasOption(wxIMAGE_OPTION_RESOLUTIONUNIT) &&
      image.GetOptionInt(wxIMAGE_OPTION_RESOLUTIONUNIT) == wxIMAGE_RESOLUTION_CM)
    dpi = static_cast<int>(dpi * 2.54 + 0.5);
  return dpi;
}
}  // namespace

bool CBitmapEx::LoadFile(const char* path) {
  if (IsOk()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  return LoadBytes(bytes.data(), bytes.size());
}

bool CBitmapEx::LoadMemory(const void* bytes, std::size_t count) {
  if (IsOk()) return false;
  return LoadBytes(bytes, count);
}

bool CBitmapEx::LoadStream(IStream* stream) {
  if (IsOk() || !stream) return false;
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return false;
  LARGE_INTEGER zero{};
  // The caller may have left the stream anywhere, while the size from Stat counts from its start.
  if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) return false;
  const auto size = static_cast<std::uint32_t>(stat.cbSize.QuadPart);
  std::vector<char> bytes(size);
  ULONG read = 0;
  if (FAILED(stream->Read(bytes.data(), size, &read)) || read != size) return false;
  return LoadBytes(bytes.data(), bytes.size());
}

bool CBitmapEx::LoadBytes(const void* bytes, std::size_t count) {
  if (!count) return false;
  wxLogNull quiet;  // a bad picture is an answer, not a message box
  wxMemoryInputStream in(bytes, count);
  wxImage image;
  if (!image.LoadFile(in, wxBITMAP_TYPE_ANY) || !image.IsOk()) return false;
  const wxSize screen = wxScreenDC().GetPPI();
  const int width = ScaleToScreen(image.GetWidth(), ImageDpi(image, wxIMAGE_OPTION_RESOLUTIONX), screen.x);
  const int height = ScaleToScreen(image.GetHeight(), ImageDpi(image, wxIMAGE_OPTION_RESOLUTIONY), screen.y);
  // The axes are scaled apart, so a picture with unequal resolutions changes its pixel proportions
  // here.
  if (width != image.GetWidth() || height != image.GetHeight()) image.Rescale(width, height, wxIMAGE_QUALITY_HIGH);
  if (image.HasAlpha()) image.ClearAlpha();
  wxBitmap bitmap(image, 24);
  if (!bitmap.IsOk()) return false;
  static_cast<wxBitmap&>(*this) = bitmap;
  return true;
}

bool CBitmapEx::CreateMask(const wxColour& colour, const wxColour& replacement, wxBitmap* mask) {
  if (!IsOk()) return false;
  // The recolouring works on a copy of the pixels; the bitmap itself is replaced once the new one
  // exists.
  wxImage image = ConvertToImage();
  if (!image.IsOk()) return false;
  if (image.HasAlpha()) image.ClearAlpha();
  const int w = image.GetWidth(), h = image.GetHeight();
  wxImage monochrome(w, h, true);  // black
  unsigned char* p = image.GetData();
  unsigned char* m = monochrome.GetData();
  for (int i = 0; i < w * h; ++i, p += 3, m += 3) {
    if (p[0] == colour.Red() && p[1] == colour.Green() && p[2] == colour.Blue()) {
      p[0] = replacement.Red();
      p[1] = replacement.Green();
      p[2] = replacement.Blue();
      m[0] = m[1] = m[2] = 0xFF;
    }
  }
  wxBitmap replaced(image, 24);
  if (!replaced.IsOk()) return false;
  static_cast<wxBitmap&>(*this) = replaced;
  if (mask) {
    wxBitmap bits(monochrome, 1);
    if (!bits.IsOk()) return false;
    *mask = bits;
  }
  return true;
}

CBitmapSelector::CBitmapSelector(wxMemoryDC& dc, wxBitmap& bitmap) {
  if (!bitmap.IsOk()) return;
  previous_ = dc.GetSelectedBitmap();
  dc.SelectObject(bitmap);
  // Set only when the selection took, so Selected() and the destructor agree on whether there is
  // something to undo.
  if (dc.IsOk()) dc_ = &dc;
}

CBitmapSelector::~CBitmapSelector() {
  if (!dc_) return;
  // Without an earlier bitmap the null one is selected, because a bitmap must be out of a memory
  // DC before it is used elsewhere.
  if (previous_.IsOk())
    dc_->SelectObject(previous_);
  else
    dc_->SelectObject(wxNullBitmap);
}

CFontSelector::CFontSelector(wxDC& dc, const wxFont& font) {
  if (!font.IsOk()) return;
  previous_ = dc.GetFont();
  dc.SetFont(font);
  dc_ = &dc;
}

CFontSelector::~CFontSelector() {
  if (dc_) dc_->SetFont(previous_.IsOk() ? previous_ : wxNullFont);
}
