#include "application/winapp/mainwnd/VbusReadingBar.h"

#include <wx/sizer.h>

bool VbusReadingBar::Create(wxWindow* parent, wxWindowID id) {
  if (!wxPanel::Create(parent, id)) return false;
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto field = [&](int controlId, const char* unit) {
    auto* value = new wxStaticText(this, controlId, wxEmptyString, wxDefaultPosition, wxSize(90, -1),
                                   wxALIGN_RIGHT | wxST_NO_AUTORESIZE | wxBORDER_SUNKEN);
    value->SetFont(wxFontInfo(12).Family(wxFONTFAMILY_TELETYPE).Bold());
    row->Add(value, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
    row->Add(new wxStaticText(this, wxID_ANY, unit), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 4);
    return value;
  };
  volts_ = field(kVbusVoltsId, "V");
  milliamps_ = field(kVbusMilliampsId, "mA");
  watts_ = field(kVbusWattsId, "W");
  SetSizerAndFit(row);
  ShowVbusReading(0xFFFFFFFFu, 0xFFFFFFFFu);
  return true;
}

void VbusReadingBar::ShowVbusReading(std::uint32_t millivolts, std::uint32_t milliamperes) {
  const VbusReadingTexts t = FormatVbusReading(millivolts, milliamperes);
  volts_->SetLabel(wxString::FromUTF8(t.volts));
  milliamps_->SetLabel(wxString::FromUTF8(t.milliamperes));
  watts_->SetLabel(wxString::FromUTF8(t.watts));
}

VbusReadingTexts VbusReadingBar::Texts() const {
  return {volts_->GetLabel().utf8_string(), milliamps_->GetLabel().utf8_string(), watts_->GetLabel().utf8_string()};
}
