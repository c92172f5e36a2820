// Bitmaps loaded from picture files or bytes, with colour replacement and a monochrome mask,
// and scopes that select a drawing object into a device context and restore the previous one.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/dcmemory.h>
#include <wx/font.h>

#include <cstddef>

#include "platform/com/objidl.h"

class CBitmapEx : public wxBitmap {
 public:
  // Each load needs an empty bitmap; a load into a bitmap that holds one fails and keeps it.
  bool LoadFile(const char* path);
  bool LoadMemory(const void* bytes, std::size_t count);
  bool LoadStream(IStream* stream);

  // Replaces every pixel of `colour` by `replacement`; with a mask, the mask gets white (1) at
  // those pixels and black elsewhere. False for an empty bitmap.
  bool CreateMask(const wxColour& colour, const wxColour& replacement, wxBitmap* mask = nullptr);

 private:
  bool LoadBytes(const void* bytes, std::size_t count);
};

// Selects a bitmap into a memory DC for a scope and selects the previous one back at its end.
class CBitmapSelector {
 public:
  CBitmapSelector(wxMemoryDC& dc, wxBitmap& bitmap);
  ~CBitmapSelector();
  bool Selected() const { return dc_ != nullptr; }

 private:
  wxMemoryDC* dc_ = nullptr;
  wxBitmap previous_;
};

// Sets a font on a DC for a scope and restores the previous one at its end.
class CFontSelector {
 public:
  CFontSelector(wxDC& dc, const wxFont& font);
  ~CFontSelector();

 private:
  wxDC* dc_ = nullptr;
  wxFont previous_;
};
