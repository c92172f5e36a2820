// Pictures of the host's resource module by number.
#pragma once

#include <wx/image.h>

#include <vector>

#include "platform/com/unknown.h"

// The PNG picture `id`; an empty image when there is none or it does not decode.
wxImage LoadResourcePng(UINT id);
// The picture split into square-height cells of `width` pixels from the left (an image strip);
// the cells that do not fit whole are left out.
std::vector<wxImage> SplitImageStrip(const wxImage& strip, int width);
