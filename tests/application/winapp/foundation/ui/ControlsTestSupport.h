// Shared pieces of the control tests: a resource module with the header texts and the side bar's
// pictures, and a window that records the notices and scroll actions it receives.
#pragma once

#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/window.h>

#include <map>
#include <string>
#include <vector>

#include "application/winapp/foundation/ui/NotifyEvent.h"
#include "application/winapp/foundation/ui/ScrollBarEx.h"
#include "platform/ui/resources.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace ctrltest {

inline std::vector<std::uint8_t> PngBytes(const wxImage& image) {
  wxMemoryOutputStream out;
  image.SaveFile(out, wxBITMAP_TYPE_PNG);
  std::vector<std::uint8_t> bytes(out.GetSize());
  out.CopyTo(bytes.data(), bytes.size());
  return bytes;
}

// A solid picture of one colour.
inline wxImage Solid(int width, int height, const wxColour& colour) {
  wxImage image(width, height);
  image.SetRGB(wxRect(0, 0, width, height), colour.Red(), colour.Green(), colour.Blue());
  return image;
}

// Icon strip: icon i is pure blue (transparent) except a 6 x 5 block of kIconColours[i] at
// (7, 5) of its 20 x 15 cell.
inline const wxColour kIconColours[3] = {wxColour(255, 0, 0), wxColour(0, 200, 0), wxColour(250, 200, 0)};
inline wxImage IconStrip() {
  wxImage strip = Solid(20, 45, wxColour(0, 0, 255));
  for (int i = 0; i < 3; ++i)
    strip.SetRGB(wxRect(7, i * 15 + 5, 6, 5), kIconColours[i].Red(), kIconColours[i].Green(), kIconColours[i].Blue());
  return strip;
}
inline const wxColour kLogoColour(120, 0, 120);

class Resources : public pelmor::ui::ResourceModule {
 public:
  Resources() {
    const char* titles[8] = {"Frame", "Token", "Addr", "EP", "Data", "Handshake", "Time", "Info"};
    for (int i = 0; i < 8; ++i) strings_[62406 + i] = titles[i];
    images_[159] = PngBytes(IconStrip());
    images_[153] = PngBytes(Solid(16, 30, kLogoColour));
    previous_ = pelmor::ui::SetResourceModule(this);
  }
  ~Resources() override { pelmor::ui::SetResourceModule(previous_); }
  std::optional<std::string> FindString(UINT id, pelmor::ui::UiLanguage) const override {
    auto it = strings_.find(id);
    if (it == strings_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::uint8_t> FindImage(UINT id) const override {
    auto it = images_.find(id);
    return it == images_.end() ? std::vector<std::uint8_t>() : it->second;
  }

 private:
  std::map<UINT, std::string> strings_;
  std::map<UINT, std::vector<std::uint8_t>> images_;
  const pelmor::ui::ResourceModule* previous_ = nullptr;
};

// Installs the resources for the whole test program before the first test runs: the side bar
// loads its pictures once per process, at the first bar.
class ResourcesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The pictures need wx's image handlers; without a display the window tests fail on their own.
    if (!resources_ && pelmor::test::EnsureWxApp()) resources_ = new Resources();
  }

 private:
  Resources* resources_ = nullptr;  // lives as long as the program
};

// Records the notices and scroll actions sent to it.
struct Recorder {
  struct Notice {
    int id;
    int code;
    wxPoint point;
    std::string text;
    int cancelled;
    long lParam;
    bool shift;
  };
  std::vector<Notice> notices;
  std::vector<int> scrollCodes;
  std::vector<int> scrollPositions;

  void Attach(wxWindow* window) {
    window->Bind(EVT_CONTROL_NOTIFY, [this](NotifyEvent& e) {
      notices.push_back({e.IdFrom(), e.Code(), e.point, e.text, e.cancelled, e.lParam, e.shift});
      e.Skip();  // the window's own handling still runs
    });
    window->Bind(EVT_SCROLLBAREX, [this](ScrollBarExEvent& e) {
      scrollCodes.push_back(e.Code());
      scrollPositions.push_back(e.Position());
      e.Skip();
    });
  }
};

inline wxColour PixelAt(const wxImage& image, int x, int y) {
  return {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
}

}  // namespace ctrltest
