// The VBUS reading bar: volts, milliamperes and watts of the selected unit, in three text fields
// (controls 254, 255, 256). The frame shows it as a pane of its own row, hidden at first.
#pragma once

#include <wx/panel.h>
#include <wx/stattext.h>

#include <cstdint>

#include "application/winapp/mainwnd/VbusReadingTexts.h"

inline constexpr int kVbusVoltsId = 254;
inline constexpr int kVbusMilliampsId = 255;
inline constexpr int kVbusWattsId = 256;

class VbusReadingBar : public wxPanel {
 public:
  VbusReadingBar() = default;
  bool Create(wxWindow* parent, wxWindowID id = wxID_ANY);
  // -1 (0xFFFFFFFF) for both when the unit gave no reading.
  void ShowVbusReading(std::uint32_t millivolts, std::uint32_t milliamperes);
  VbusReadingTexts Texts() const;

 private:
  wxStaticText* volts_ = nullptr;
  wxStaticText* milliamps_ = nullptr;
  wxStaticText* watts_ = nullptr;
};
