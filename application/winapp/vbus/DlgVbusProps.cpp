/*
 * Builds the panel from which a user steers a VBUS graph, and turns clicks, spins and choices into
 * numbered notices for one callback. A click on a colour sample travels as a button event from the
 * sample to the panel, which opens the colour dialog and stores the result. The samples paint
 * straight from the panel's colour fields, so a stored colour shows at the next repaint. Trace
 * visibility is reported within the click, while zoom, colour and range go through a deferred
 * call. Until a callback is set, notices are dropped.
 */
#include "application/winapp/vbus/DlgVbusProps.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/colordlg.h>
#include <wx/dcclient.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>

#include "application/winapp/foundation/ui/KeyboardControl.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/vbus/VbusGraphData.h"
#include "application/winapp/vbus/graph/GraphWnd.h"
#include "platform/ui/resources.h"
#include "platform/ui/toolkit_windows.h"

namespace {

constexpr unsigned kIdsRangeList = 265;
constexpr unsigned kIdsPower = 256, kIdsVoltage = 257, kIdsCurrent = 258, kIdsZoom = 64450;

// A button that shows a sample of its trace: a line in the trace's colour on black. Reached with
// Tab, it shows the focus mark and Space or Enter presses it.
class TraceColourButton : public wxWindow {
 public:
  // The button keeps the address of the colour, not its value, so the colour must outlive the
  // button. The panel passes its own fields, and as parent window it destroys the button before
  // those fields go.
  TraceColourButton(wxWindow* parent, int id, const GraphColour* colour)
      : wxWindow(parent, id, wxDefaultPosition, wxSize(40, 20), wxBORDER_SUNKEN), colour_(colour) {
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      wxPaintDC dc(this);
      const wxSize size = GetClientSize();
      // The sample sits inside a margin of the panel's colour, where the focus mark shows (on
      // the black it could not be seen).
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.SetBrush(wxBrush(GetParent()->GetBackgroundColour()));
      dc.DrawRectangle(0, 0, size.x, size.y);
      const wxRect sample = wxRect(size).Deflate(2);
      dc.SetBrush(*wxBLACK_BRUSH);
      dc.DrawRectangle(sample);
      dc.SetPen(wxPen(GraphWxColour(*colour_), 1));
      dc.DrawLine(sample.x + 2, size.y / 2, sample.GetRight() - 1, size.y / 2);
      DrawFocusMark(this, dc, wxRect(size));
    });
    // Mouse and keyboard share this one path. A command event climbs from the button to its
    // parent, which is how the panel's handler bound to this id receives it.
    const auto click = [this] {
      wxCommandEvent e(wxEVT_BUTTON, GetId());
      e.SetEventObject(this);
      ProcessWindowEvent(e);
    };
    Bind(wxEVT_LEFT_UP, [click](wxMouseEvent&) { click(); });
    RepaintOnFocusChange(this);
    PressOnKeys(this, click);
  }

 private:
  const GraphColour* colour_;
};

}  // namespace

std::vector<std::string> DlgVbusProps::RangeTexts() {
  std::string text = pelmor::ui::LoadResourceString(kIdsRangeList);
  // Used when the resource has no text. The closing semicolon adds no blank row, because
  // SplitToList makes no piece after a final separator: six rows come out, in the order of the
  // scale range tables.
  if (text.empty())
    text = "1 A / 9 W;500 mA / 4.5 W;250 mA / 2.25 W;-250 mA / -2.25 W;-500 mA / -4.5 W;-1 A / -9 W;";
  return SplitToList(text, ';');
}

DlgVbusProps::DlgVbusProps(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
  auto* grid = new wxFlexGridSizer(3, 2, 4);
  // Adds one grid row: check box, colour sample and an empty cell. The box pointer is filled in
  // through the last argument, since OnShowClicked later reads the three boxes together.
  auto addTrace = [&](int checkId, unsigned label, int colourId, const GraphColour* colour, wxCheckBox** box) {
    *box = new wxCheckBox(this, checkId, ResourceWxText(label));
    (*box)->SetValue(true);
    (*box)->Bind(wxEVT_CHECKBOX, &DlgVbusProps::OnShowClicked, this);
    grid->Add(*box, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(new TraceColourButton(this, colourId, colour), 0, wxALIGN_CENTER_VERTICAL);
    // Bound on the panel but filtered by the sample's id, so the three handlers do not answer for
    // one another.
    Bind(wxEVT_BUTTON, [this, colourId](wxCommandEvent&) { OnColourClicked(colourId); }, colourId);
    // The grid has three columns; without this filler the next trace's check box would land in
    // this row.
    grid->AddSpacer(0);
  };
  addTrace(kShowVoltage, kIdsVoltage, kVoltageColour, &voltage_, &showVoltage_);
  addTrace(kShowCurrent, kIdsCurrent, kCurrentColour, &current_, &showCurrent_);
  addTrace(kShowPower, kIdsPower, kPowerColour, &power_, &showPower_);

  auto* zoomRow = new wxBoxSizer(wxHORIZONTAL);
  zoomRow->Add(new wxStaticText(this, wxID_ANY, ResourceWxText(kIdsZoom)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  zoom_ = new wxSpinButton(this, kZoom, wxDefaultPosition, wxDefaultSize, wxSP_HORIZONTAL);
  // Positions run from 0 to 11 for twelve levels.
  zoom_->SetRange(0, kZoomLevels - 1);
  pelmor::ui::MakeSpinStepOnly(zoom_);
  zoom_->SetValue(0);
  zoom_->Bind(wxEVT_SPIN, [this](wxSpinEvent&) { PostNotice(2); });
  zoomRow->Add(zoom_, 0, wxALIGN_CENTER_VERTICAL);

  range_ = new wxChoice(this, kRange);
  for (const std::string& piece : RangeTexts()) range_->Append(wxString::FromUTF8(piece));
  if (range_->GetCount() > 0) range_->SetSelection(0);
  range_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { PostNotice(4); });

  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(grid, 0, wxALL, 3);
  column->Add(zoomRow, 0, wxLEFT | wxRIGHT | wxBOTTOM, 3);
  column->Add(range_, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 3);
  SetSizerAndFit(column);
  Bind(wxEVT_CHAR_HOOK, &DlgVbusProps::OnCharHook, this);
}

void DlgVbusProps::OnCharHook(wxKeyEvent& event) {
  // The panel sits in a view, not in a dialog: the toolkit's own chain would take the focus out
  // of it to the view's other windows. The key is taken before that chain moves it.
  if (!MoveFocusRound(this, event)) event.Skip();
}

void DlgVbusProps::SetZoomPos(int position) { zoom_->SetValue(position); }
int DlgVbusProps::GetZoomPos() const { return zoom_->GetValue(); }
int DlgVbusProps::GetScaleIndex() const { return range_->GetSelection(); }

void DlgVbusProps::OnShowClicked(wxCommandEvent&) {
  // The word carries the state of the three boxes, not just the one clicked. With power and
  // current shown and voltage hidden it is 1 + 4 = 5.
  const long bits = (showPower_->GetValue() ? 1 : 0) | (showVoltage_->GetValue() ? 2 : 0) | (showCurrent_->GetValue() ? 4 : 0);
  if (notify_) notify_(1, bits);
}

// An unknown id changes nothing and sends no notice. The colour is stored before the notice is
// queued, so the receiver already finds the new one through the getters.
void DlgVbusProps::ChooseColour(int id, GraphColour colour) {
  if (id == kPowerColour) power_ = colour;
  else if (id == kVoltageColour) voltage_ = colour;
  else if (id == kCurrentColour) current_ = colour;
  else return;
  Refresh(false);
  if (wxWindow* button = FindWindow(id)) button->Refresh(false);
  PostNotice(3);
}

void DlgVbusProps::OnColourClicked(int id) {
  wxColourData data;
  wxColourDialog dialog(this, &data);
  if (dialog.ShowModal() != wxID_OK) return;
  const wxColour c = dialog.GetColourData().GetColour();
  // Red goes in the lowest byte and blue in the third: pure red gives 0x0000FF, pure blue
  // 0xFF0000.
  ChooseColour(id, GraphColour(c.Red()) | GraphColour(c.Green()) << 8 | GraphColour(c.Blue()) << 16);
}

void DlgVbusProps::PostNotice(int code) {
  // The view reads the control after it has changed.
  CallAfter([this, code] {
    if (notify_) notify_(code, 0);
  });
}
