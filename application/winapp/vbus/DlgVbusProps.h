// The properties panel at the top-left corner of a VBUS graph view: show or hide the voltage,
// current and power traces, their colours, twelve zoom levels and six ranges of the current and
// power axes. It keeps only the colours; the rest it reads from its controls when asked. Every
// change goes to the view: notice 1 (traces shown, lParam bit 0 power, bit 1 voltage, bit 2
// current) at once, 2 (zoom), 3 (colours) and 4 (range) after the control has changed. Tab and
// Shift+Tab go round its controls without leaving it.
#pragma once

#include <wx/panel.h>

#include <functional>

#include "application/winapp/vbus/graph/GraphKit.h"

class wxCheckBox;
class wxChoice;
class wxSpinButton;

class DlgVbusProps : public wxPanel {
 public:
  // Control ids.
  static constexpr int kShowVoltage = 254;
  static constexpr int kShowCurrent = 255;
  static constexpr int kShowPower = 256;
  static constexpr int kPowerColour = 257;
  static constexpr int kVoltageColour = 259;
  static constexpr int kCurrentColour = 260;
  static constexpr int kZoom = 261;
  static constexpr int kRange = 263;
  static constexpr int kZoomLevels = 12;

  using Notify = std::function<void(int code, long lParam)>;

  explicit DlgVbusProps(wxWindow* parent);

  void SetNotify(Notify notify) { notify_ = std::move(notify); }
  void SetZoomPos(int position);
  int GetZoomPos() const;
  // The selected range row, -1 when none is selected.
  int GetScaleIndex() const;

  GraphColour VoltageColour() const { return voltage_; }
  GraphColour CurrentColour() const { return current_; }
  GraphColour PowerColour() const { return power_; }
  // Stores a chosen colour of button id and tells the view (as a confirmed colour dialog does).
  void ChooseColour(int id, GraphColour colour);

  // The pieces of the range list's text (string 265).
  static std::vector<std::string> RangeTexts();

 private:
  void OnCharHook(wxKeyEvent& event);
  void OnShowClicked(wxCommandEvent& event);
  void OnColourClicked(int id);
  void PostNotice(int code);

  GraphColour voltage_ = 0x0000FF;
  GraphColour current_ = 0x00A000;
  GraphColour power_ = 0xFF0000;
  wxCheckBox* showVoltage_ = nullptr;
  wxCheckBox* showCurrent_ = nullptr;
  wxCheckBox* showPower_ = nullptr;
  wxSpinButton* zoom_ = nullptr;
  wxChoice* range_ = nullptr;
  Notify notify_;
};
