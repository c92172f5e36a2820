#include "application/winapp/foundation/ui/ResourceImage.h"

#include <wx/log.h>
#include <wx/mstream.h>

#include <vector>

#include "platform/ui/resources.h"

wxImage LoadResourcePng(UINT id) {
  const pelmor::ui::ResourceModule* module = pelmor::ui::GetResourceModule();
  if (!module) return {};
  const std::vector<std::uint8_t> bytes = module->FindImage(id);
  if (bytes.empty()) return {};
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxMemoryInputStream in(bytes.data(), bytes.size());
  // A damaged picture file is answered with an empty image, which the callers draw without; the
  // toolkit's own error box for it is not wanted.
  wxLogNull quiet;
  wxImage image;
  if (!image.LoadFile(in, wxBITMAP_TYPE_PNG)) return {};
  return image;
}

std::vector<wxImage> SplitImageStrip(const wxImage& strip, int width) {
  std::vector<wxImage> cells;
  if (!strip.IsOk() || width <= 0) return cells;
  for (int x = 0; x + width <= strip.GetWidth(); x += width)
    cells.push_back(strip.GetSubImage(wxRect(x, 0, width, strip.GetHeight())));
  return cells;
}
