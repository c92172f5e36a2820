/*
 * Builds the panels on which a user edits the conditions of one trigger set and moves their values
 * between the controls and the set's leaves. Exchange(false) fills the controls from the set, and
 * Exchange(true) writes them back; the packet and VBUS panels can refuse a save by returning
 * false. User input that enters a value runs the edit hook and then the change notifier.
 * OnPortChanged fits a panel to what the selected device offers. The VBUS panel puts a model
 * between its controls and the set: input goes into the model, and Mirror then copies the model
 * back to the controls.
 */
#include "application/winapp/settingsui/trigger/ConditionDialogs.h"

#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <string>

#include "application/winapp/foundation/ui/TextCheck.h"
#include "application/winapp/mainwnd/DialogLayout.h"
#include "application/winapp/mainwnd/RangeCtrl.h"
#include "application/winapp/search/ui/PatternEditor.h"
#include "application/winapp/settings/Ticks.h"
#include "application/winapp/settingsui/PageBase.h"
#include "application/winapp/settingsui/trigger/TriggerPages.h"
#include "platform/ui/toolkit_windows.h"

using namespace trigger_ui;

namespace {

constexpr UINT kIdsCaptionPacket = 63470, kIdsCaptionError = 63471, kIdsCaptionBusState = 63472,
               kIdsCaptionExternal = 63473, kIdsCaptionVbus = 63474;
constexpr UINT kIdsInside = 276, kIdsOutside = 277, kIdsMixedQuestion = 281, kIdsNoMixed = 275;

// Starts a new radio group when `first` is set; the buttons created after it join that group until
// the next one with wxRB_GROUP. A row must therefore be created in order, with only its first
// button marked.
wxRadioButton* Radio(wxWindow* p, int id, UINT text, bool first) {
  return new wxRadioButton(p, id, ResourceWxText(text), wxDefaultPosition, wxDefaultSize, first ? wxRB_GROUP : 0);
}

// Turns a radio row into the number stored in the set: with the third of five buttons checked it
// returns 2. When no button is checked it returns 0, the same as for the first.
int CheckedIndex(wxWindow* p, const int* ids, int count) {
  for (int i = 0; i < count; ++i)
    if (GetCheck(p, ids[i])) return i;
  return 0;
}

// The reverse of CheckedIndex. A stored number outside the row falls back to the first button, so
// 7 in a row of five checks ids[0]; `count` must be at least 1.
void CheckIndex(wxWindow* p, const int* ids, int count, int index) {
  if (index < 0 || index >= count) index = 0;
  SetCheck(p, ids[index], true);
}

}  // namespace

// ---- base ----

CDialogLx::CDialogLx(wxWindow* parent, UINT captionId, const ComPtr<TriggerSet>& set,
                     const ComPtr<IChangeNotify>& notify)
    : wxPanel(parent, wxID_ANY), set_(set), notify_(notify), caption_(ResourceWxText(captionId)) {
  SetName(caption_);
}

// The notifier is optional; without one a change is simply not reported.
void CDialogLx::Notify() {
  if (notify_) notify_->Notify();
}

void CDialogLx::SaveAndNotify() {
  Exchange(true);
  Notify();
}

// The handlers are bound on the panel by control id, as command events travel up from the child.
// They capture only `this`, so the table need not outlive the call. Checking a box runs the edit
// hook as well as the notifier; clearing one only notifies, since that enters no condition. This
// also sets the panel's sizer, so it is meant to be called once per dialog.
void CDialogLx::AddCheckColumn(const CheckLeaf* boxes, std::size_t count) {
  auto* s = new wxBoxSizer(wxVERTICAL);
  for (std::size_t i = 0; i < count; ++i) {
    s->Add(new wxCheckBox(this, boxes[i].id, ResourceWxText(boxes[i].text)), 0, wxALL, 6);
    Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) {
      if (e.IsChecked()) Edited();
      Notify();
    }, boxes[i].id);
  }
  SetSizerAndFit(s);
}

// Any leaf value other than 0 loads as checked, but a save writes back exactly 1 or 0, so a loaded
// 5 is stored as 1.
void CDialogLx::ExchangeChecks(const CheckLeaf* boxes, std::size_t count, bool save) {
  for (std::size_t i = 0; i < count; ++i) {
    if (save)
      set_->SetInt(boxes[i].leaf, GetCheck(this, boxes[i].id) ? 1 : 0);
    else
      SetCheck(this, boxes[i].id, set_->GetInt(boxes[i].leaf) != 0);
  }
}

// ---- packet ----

DlgPacketTrigger::DlgPacketTrigger(wxWindow* parent, const ComPtr<TriggerSet>& set,
                                   const ComPtr<IChangeNotify>& notify, const ComPtr<IGetPortDescription>& port)
    : CDialogLx(parent, kIdsCaptionPacket, set, notify), port_(port) {
  // The pattern is loaded before the editor below is created, because the editor gets a pointer to
  // criteria_, and criteria_ in turn points into pattern_.record. The form is a copy, not a
  // pointer, so Exchange has to carry it across in both directions.
  pattern_.Load(*set_);
  criteria_.form = pattern_.form;
  criteria_.record = &pattern_.record;

  auto* s = new wxBoxSizer(wxVERTICAL);
  auto* grid = new wxFlexGridSizer(2, 4, 6);
  grid->Add(new wxStaticText(this, wxID_ANY, ResourceWxText(63479)), 0, wxALIGN_CENTER_VERTICAL);
  auto* address = KeepOneLine(new wxTextCtrl(this, kIdAddress, "", wxDefaultPosition, wxSize(80, -1)));
  address->SetToolTip(ResourceWxText(62796));
  grid->Add(address);
  grid->Add(new wxStaticText(this, wxID_ANY, ResourceWxText(63480)), 0, wxALIGN_CENTER_VERTICAL);
  auto* endpoint = KeepOneLine(new wxTextCtrl(this, kIdEndpoint, "", wxDefaultPosition, wxSize(80, -1)));
  endpoint->SetToolTip(ResourceWxText(62797));
  grid->Add(endpoint);
  s->Add(grid, 0, wxALL, 6);

  auto* kinds = new wxBoxSizer(wxHORIZONTAL);
  auto* tokens = new wxStaticBoxSizer(wxHORIZONTAL, this, ResourceWxText(63481));
  // The button texts are a run of consecutive string ids, 63482 to 63486 for the five tokens; the
  // order of kIdTokens must match both this run and the numbers stored in TokenType. The
  // handshakes below work the same way, with six buttons from 63488.
  for (int i = 0; i < 5; ++i) tokens->Add(Radio(tokens->GetStaticBox(), kIdTokens[i], 63482 + i, i == 0), 0, wxRIGHT, 6);
  kinds->Add(tokens, 0, wxRIGHT, 6);
  s->Add(kinds, 0, wxLEFT | wxRIGHT, 6);
  auto* hs = new wxStaticBoxSizer(wxHORIZONTAL, this, ResourceWxText(63487));
  for (int i = 0; i < 6; ++i) hs->Add(Radio(hs->GetStaticBox(), kIdHandshakes[i], 63488 + i, i == 0), 0, wxRIGHT, 6);
  s->Add(hs, 0, wxLEFT | wxRIGHT | wxTOP, 6);

  s->Add(new wxCheckBox(this, kIdUseData, ResourceWxText(63494)), 0, wxLEFT | wxRIGHT | wxTOP, 6);
  editor_ = new search::ui::CDlgFTCriteria(this, &criteria_, 8);
  s->Add(editor_, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
  s->Add(new wxCheckBox(this, kIdDataOverPackets, ResourceWxText(63495)), 0, wxALL, 6);
  SetSizerAndFit(s);

  for (int id : kIdTokens)
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
      Edited();
      Notify();
    }, id);
  for (int id : kIdHandshakes)
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
      Edited();
      Notify();
    }, id);
  // The notation of the pattern and the bytes: a change to report.
  for (int id = search::ui::kRadioHexId; id <= search::ui::kRadioTextId; ++id)
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { Notify(); }, id);
  // This leaf is written on the click and not only at the save, because EnablePattern reads the
  // set and not the check box. The write must stay ahead of that call, or the editor would be
  // enabled by the previous state.
  Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
    set_->SetInt(TriggerSet::UseDataTrigger, GetCheck(this, kIdUseData) ? 1 : 0);
    EnablePattern();
    if (GetCheck(this, kIdUseData)) Edited();
    Notify();
  }, kIdUseData);
  // Only checking the box counts as entering a condition; clearing it is reported as a plain
  // change.
  Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) {
    if (e.IsChecked()) Edited();
    Notify();
  }, kIdDataOverPackets);
  // Typing in the address, the endpoint or the pattern is reported; the values are checked and
  // written when the page saves.
  Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
    // Exchange fills the fields with loading_ set, so text put there by the program is not taken
    // for typing. Emptying a field is still reported, but does not run the edit hook.
    if (!loading_) {
      if (!e.GetString().empty()) Edited();
      Notify();
    }
    e.Skip();
  });
  // OnPortChanged does nothing for a hidden panel, so a device chosen meanwhile is caught up with
  // here, when the panel appears.
  Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
    OnPortChanged(port_.Get(), e.IsShown());
    e.Skip();
  });
}

// The body runs while pattern_ is still whole; the members are destroyed after it, and the child
// windows later still, in the base class.
DlgPacketTrigger::~DlgPacketTrigger() { pattern_.ClearPeers(); }

// Follows the leaf in the set, so whoever changes the check box must write the leaf first.
void DlgPacketTrigger::EnablePattern() {
  const bool on = set_->GetInt(TriggerSet::UseDataTrigger) != 0;
  editor_->Enable(on);
  SetDlgItemEnabled(this, kIdDataOverPackets, on);
}

// On a save both numbers are parsed and checked before the first write, so a refused field leaves
// the set as it was. The limits are those of USB: a 7-bit device address, 0 to 127, and a 4-bit
// endpoint number, 0 to 15. A refusal also returns before EnablePattern.
bool DlgPacketTrigger::Exchange(bool save) {
  if (save) {
    unsigned address = 0, endpoint = 0;
    const FieldResult a = ParseNumberField(GetText(this, kIdAddress), 127, &address);
    if (a == FieldResult::NotNumber || a == FieldResult::OutOfRange) return RangeFailure(this, kIdAddress, 0, 127);
    const FieldResult e = ParseNumberField(GetText(this, kIdEndpoint), 15, &endpoint);
    if (e == FieldResult::NotNumber || e == FieldResult::OutOfRange) return RangeFailure(this, kIdEndpoint, 0, 15);
    // A field that gave no value, but was no error either, switches its condition off. With 5 in
    // the address field the set gets SpecifyAddr 1 and SpecificAddr 5; with no value only
    // SpecifyAddr is written, as 0, and the former number stays in its leaf.
    set_->SetInt(TriggerSet::SpecifyAddr, a == FieldResult::Value ? 1 : 0);
    if (a == FieldResult::Value) set_->SetUInt(TriggerSet::SpecificAddr, address);
    set_->SetInt(TriggerSet::SpecifyEndp, e == FieldResult::Value ? 1 : 0);
    if (e == FieldResult::Value) set_->SetUInt(TriggerSet::SpecificEndp, endpoint);
    set_->SetInt(TriggerSet::TokenType, CheckedIndex(this, kIdTokens, 5));
    set_->SetInt(TriggerSet::HsType, CheckedIndex(this, kIdHandshakes, 6));
    set_->SetInt(TriggerSet::UseDataTrigger, GetCheck(this, kIdUseData) ? 1 : 0);
    set_->SetInt(TriggerSet::DataTriggerOverPackets, GetCheck(this, kIdDataOverPackets) ? 1 : 0);
    // The editor has to hand over its contents first: criteria_.form is only then current and can
    // be copied to pattern_, which is what gets saved.
    editor_->TransferDataFromWindow();
    pattern_.form = criteria_.form;
    pattern_.Save(*set_);
  } else {
    // Keeps the wxEVT_TEXT handler quiet while the fields are filled; without it, opening the page
    // could look like an edit and make the set use the condition.
    loading_ = true;
    if (set_->GetInt(TriggerSet::SpecifyAddr)) SetText(this, kIdAddress, std::to_string(set_->GetUInt(TriggerSet::SpecificAddr)));
    if (set_->GetInt(TriggerSet::SpecifyEndp)) SetText(this, kIdEndpoint, std::to_string(set_->GetUInt(TriggerSet::SpecificEndp)));
    CheckIndex(this, kIdTokens, 5, set_->GetInt(TriggerSet::TokenType));
    CheckIndex(this, kIdHandshakes, 6, set_->GetInt(TriggerSet::HsType));
    SetCheck(this, kIdUseData, set_->GetInt(TriggerSet::UseDataTrigger) != 0);
    SetCheck(this, kIdDataOverPackets, set_->GetInt(TriggerSet::DataTriggerOverPackets) != 0);
    // The pattern is read from the set before the editor is told its form and asked to show it, so
    // the editor does not display the former pattern.
    pattern_.Load(*set_);
    editor_->SetForm(pattern_.form);
    editor_->TransferDataToWindow();
    loading_ = false;
  }
  // Reached after a load and after an accepted save; in both cases the UseDataTrigger leaf and its
  // check box agree by now.
  EnablePattern();
  return true;
}

bool DlgPacketTrigger::OnPortChanged(IGetPortDescription* port, bool shown) {
  // A hidden panel is left alone, as its show event calls this again with the port current at that
  // time.
  if (!shown) return true;
  const TriggerPortCaps caps = ReadTriggerPortCaps(port ? port->GetSelectedPort() : nullptr);
  ShowDlgItems(this, kIdHighSpeedOnly, caps.highSpeed, false);
  SetDlgItemsEnabled(this, kIdHighSpeedOnly, caps.highSpeed);
  // Disables the whole panel when no device is present or the device has no triggers, on top of
  // the single controls switched above.
  Enable(caps.present && caps.triggers);
  Layout();
  return true;
}

// ---- error and bus state ----

namespace {
// One table drives both the layout in the constructor and the exchange, so a row added here is
// shown, loaded and saved without further code. The bus state table below is used the same way.
const CDialogLx::CheckLeaf kErrorChecks[] = {{kIdBitStuffing, 63496, TriggerSet::BitStuffingError},
                                             {kIdCrc, 63497, TriggerSet::CrcError},
                                             {kIdPid, 63498, TriggerSet::PidError}};
const CDialogLx::CheckLeaf kBusStateChecks[] = {{kIdBusReset, 63499, TriggerSet::BusReset},
                                                {kIdSuspend, 63500, TriggerSet::Suspend},
                                                {kIdDisconnect, 63501, TriggerSet::Disconnect}};
}  // namespace

DlgErrorTrigger::DlgErrorTrigger(wxWindow* parent, const ComPtr<TriggerSet>& set, const ComPtr<IChangeNotify>& notify)
    : CDialogLx(parent, kIdsCaptionError, set, notify) {
  AddCheckColumn(kErrorChecks, std::size(kErrorChecks));
}

bool DlgErrorTrigger::Exchange(bool save) {
  ExchangeChecks(kErrorChecks, std::size(kErrorChecks), save);
  return true;
}

// Runs for a hidden panel too, since it does not look at the second argument.
bool DlgErrorTrigger::OnPortChanged(IGetPortDescription* port, bool) {
  const TriggerPortCaps caps = ReadTriggerPortCaps(port ? port->GetSelectedPort() : nullptr);
  const int ids[] = {kIdBitStuffing};
  // Bit 0 of the features decides about the bit stuffing box alone; the other two boxes stay
  // visible for any device.
  ShowDlgItems(this, ids, (caps.features & 1) != 0, false);
  Layout();
  return true;
}

DlgBusStateTrigger::DlgBusStateTrigger(wxWindow* parent, const ComPtr<TriggerSet>& set,
                                       const ComPtr<IChangeNotify>& notify)
    : CDialogLx(parent, kIdsCaptionBusState, set, notify) {
  AddCheckColumn(kBusStateChecks, std::size(kBusStateChecks));
}

bool DlgBusStateTrigger::Exchange(bool save) {
  ExchangeChecks(kBusStateChecks, std::size(kBusStateChecks), save);
  return true;
}

// ---- external input ----

namespace {

// The mark of one check box of a trigger line: an edge (rising or falling) or a level (high or
// low), drawn right of the box.
void DrawLineMark(wxDC& dc, const wxRect& box, bool edge, bool second) {
  // The mark takes 12 pixels, starting 4 to the right of the box, and is inset by 2 at top and
  // bottom. The 24 pixel gap after each box in the row leaves room for these 16.
  const int x = box.GetRight() + 4, top = box.GetTop() + 2, bottom = box.GetBottom() - 2, w = 12;
  dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT)));
  if (edge) {
    // The line starts at `low` and ends at `high`. For the first box that runs from bottom to top,
    // a rising edge; for the second the two are swapped, which gives a falling one.
    const int low = second ? top : bottom, high = second ? bottom : top;
    const wxPoint pts[] = {{x, low}, {x + w / 2, low}, {x + w / 2, high}, {x + w, high}};
    dc.DrawLines(4, pts);
  } else {
    // The first box gets the line at the top, for the high level, and the second at the bottom,
    // for the low one.
    const int y = second ? bottom : top;
    dc.DrawLine(x, y, x + w, y);
  }
}

}  // namespace

DlgExternalTrigger::DlgExternalTrigger(wxWindow* parent, const ComPtr<TriggerSet>& set,
                                       const ComPtr<IChangeNotify>& notify, const ComPtr<IGetPortDescription>& port,
                                       const ComPtr<ITriggerType>& inputs)
    : CDialogLx(parent, kIdsCaptionExternal, set, notify), port_(port), inputs_(inputs) {
  auto* s = new wxBoxSizer(wxVERTICAL);
  // Eight rows are built whatever the device has, and AdaptPairs hides the surplus; Exchange can
  // then rely on the 16 boxes being there. Line n owns the ids kIdExternalFirst + 2n and + 2n + 1,
  // so n = 3 is labelled 4 and uses + 6 and + 7.
  for (int n = 0; n < 8; ++n) {
    auto* row = new wxPanel(this, wxID_ANY);
    auto* rs = new wxBoxSizer(wxHORIZONTAL);
    auto* label = new wxStaticText(row, wxID_ANY, wxString::Format(ResourceWxText(63502), n + 1));
    SetLabelColumnWidth({label}, 70);
    rs->Add(label, 0, wxALIGN_CENTER_VERTICAL);
    rs->Add(new wxCheckBox(row, kIdExternalFirst + 2 * n, ""), 0, wxRIGHT, 24);
    rs->Add(new wxCheckBox(row, kIdExternalFirst + 2 * n + 1, ""), 0, wxRIGHT, 24);
    row->SetSizer(rs);
    row->Bind(wxEVT_PAINT, [this, row, n](wxPaintEvent&) {
      // The paint DC is created before any early return: on Windows a paint handler that creates
      // none leaves the area invalid, and paint messages keep coming.
      wxPaintDC dc(row);
      wxWindow* first = row->FindWindow(kIdExternalFirst + 2 * n);
      wxWindow* second = row->FindWindow(kIdExternalFirst + 2 * n + 1);
      if (!first || !second || !first->IsEnabled() || !first->IsShown()) return;
      // The form of the line is read at each paint, so a change made elsewhere needs only a
      // Refresh to show. The boxes are children of the row, hence their rectangles are already in
      // the coordinates of this DC.
      const bool edge = inputs_ && inputs_->Get(n);
      DrawLineMark(dc, first->GetRect(), edge, false);
      DrawLineMark(dc, second->GetRect(), edge, true);
    });
    rows_[static_cast<std::size_t>(n)] = row;
    s->Add(row, 0, wxLEFT | wxRIGHT | wxTOP, 4);
  }
  SetSizerAndFit(s);
  // The handlers keep their own copies of this list, since it is gone when the constructor ends.
  std::vector<IdPair> pairs;
  for (int n = 0; n < 8; ++n) pairs.push_back({kIdExternalFirst + 2 * n, kIdExternalFirst + 2 * n + 1});
  for (int id = kIdExternalFirst; id < kIdExternalFirst + 16; ++id)
    Bind(wxEVT_CHECKBOX, [this, pairs](wxCommandEvent& e) {
      // The pair is settled before the hook and the notifier run, so that they do not meet a
      // half-finished state.
      SetRadioPairExclusive(this, e.GetId(), pairs);
      if (e.IsChecked()) Edited();
      Notify();
    }, id);
  Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
    OnPortChanged(port_.Get(), e.IsShown());
    e.Skip();
  });
  // Must come last: it uses the rows, the boxes and their ids set up above.
  AdaptPairs();
}

// Shows as many rows as the device has lines and gives each box the text for its line's form. The
// ids are consecutive, two per line: line index 3 takes 62808 and 62809 as an edge, or 62824 and
// 62825 as a level.
void DlgExternalTrigger::AdaptPairs() {
  const TriggerPortCaps caps = ReadTriggerPortCaps(port_ ? port_->GetSelectedPort() : nullptr);
  for (int n = 0; n < 8; ++n) {
    rows_[static_cast<std::size_t>(n)]->Show(n < caps.lineCount);
    const bool edge = inputs_ && inputs_->Get(n);
    const UINT base = edge ? 62802 : 62818;
    if (auto* c = dynamic_cast<wxCheckBox*>(FindWindow(kIdExternalFirst + 2 * n)))
      c->SetLabel(ResourceWxText(base + 2 * static_cast<UINT>(n)));
    if (auto* c = dynamic_cast<wxCheckBox*>(FindWindow(kIdExternalFirst + 2 * n + 1)))
      c->SetLabel(ResourceWxText(base + 2 * static_cast<UINT>(n) + 1));
    // New texts can change the width of the boxes, so the row is laid out again, and it is
    // repainted because the marks sit beside the boxes.
    rows_[static_cast<std::size_t>(n)]->Layout();
    rows_[static_cast<std::size_t>(n)]->Refresh();
  }
  Layout();
}

// The device passed in is ignored; AdaptPairs asks port_ itself.
bool DlgExternalTrigger::OnPortChanged(IGetPortDescription*, bool shown) {
  if (shown) AdaptPairs();
  return true;
}

bool DlgExternalTrigger::Exchange(bool save) {
  // Every line is exchanged, also the lines the device does not have.
  for (int n = 0; n < 8; ++n) {
    // Relies on the eight Pos leaves following each other in the set, and likewise the eight Neg
    // leaves. The first box of a line goes with Pos, the second with Neg.
    const std::size_t pos = TriggerSet::ExternalTriggerPos1 + static_cast<std::size_t>(n);
    const std::size_t neg = TriggerSet::ExternalTriggerNeg1 + static_cast<std::size_t>(n);
    if (save) {
      set_->SetInt(pos, GetCheck(this, kIdExternalFirst + 2 * n) ? 1 : 0);
      set_->SetInt(neg, GetCheck(this, kIdExternalFirst + 2 * n + 1) ? 1 : 0);
    } else {
      SetCheck(this, kIdExternalFirst + 2 * n, set_->GetInt(pos) != 0);
      SetCheck(this, kIdExternalFirst + 2 * n + 1, set_->GetInt(neg) != 0);
    }
  }
  return true;
}

// ---- VBUS ----

DlgVBusTrigger::DlgVBusTrigger(wxWindow* parent, const ComPtr<IGetPortDescription>& port,
                               const ComPtr<TotalSetting::LogOpSetting>& logOp, const ComPtr<TriggerSet>& set,
                               const ComPtr<IChangeNotify>& notify)
    : CDialogLx(parent, kIdsCaptionVbus, set, notify), port_(port), logOp_(logOp) {
  // Without a text for the question there is nothing to ask: Permission then grants each change at
  // once.
  askMixed_ = !pelmor::ui::LoadResourceString(kIdsMixedQuestion).empty();
  model_.permission = [this] { return Permission(); };
  // An allowed change of the bounds: a window entered is a condition the set uses.
  model_.notify = [this] {
    for (int b = 0; b < VbusBoundsModel::kBoundCount; ++b)
      if (!model_.Text(b).empty()) {
        Edited();
        break;
      }
    Notify();
  };

  auto* s = new wxBoxSizer(wxHORIZONTAL);
  // Bounds are numbered 0 to 3: voltage low, voltage high, current low, current high. So b / 2 is
  // the group and an odd b is an upper bound; the arrays edits_, spins_ and kIdSpins follow this
  // order.
  const int editIds[4] = {kIdVoltLow, kIdVoltHigh, kIdCurLow, kIdCurHigh};
  const int sliderIds[2] = {kIdVoltSlider, kIdCurSlider}, labelIds[2] = {kIdVoltLabel, kIdCurLabel};
  for (int g = 0; g < 2; ++g) {
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, ResourceWxText(g == 0 ? 63503 : 63504));
    wxWindow* sb = box->GetStaticBox();
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* slider = new RangeCtrl(sb, sliderIds[g], wxDefaultPosition, wxSize(90, 230));
    slider->m_notifyMsg = RangeCtrlNotificationMessage();
    slider->SetRange(1023, 0);  // the last position first: the slider runs reversed
    // The two tick tables have different types, and the conditional operator needs a common one,
    // hence the cast of the first to the base.
    slider->m_ticks = g == 0 ? static_cast<const Ticks_root*>(&Ticks4VBusVoltage) : &Ticks4VBusCurrent;
    sliders_[static_cast<std::size_t>(g)] = slider;
    row->Add(slider, 0, wxRIGHT, 8);
    auto* fields = new wxFlexGridSizer(3, 4, 4);
    // Upper bound above the lower one, as on the slider.
    for (int b : {g * 2 + 1, g * 2}) {
      fields->Add(new wxStaticText(sb, wxID_ANY, ResourceWxText(b % 2 ? 63506 : 63505)), 0, wxALIGN_CENTER_VERTICAL);
      auto* edit = new wxTextCtrl(sb, editIds[b], "", wxDefaultPosition, wxSize(80, -1));
      auto* spin = new wxSpinButton(sb, kIdSpins[b], wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL);
      spin->SetRange(0, 1023);
      pelmor::ui::MakeSpinStepOnly(spin);
      edits_[static_cast<std::size_t>(b)] = edit;
      spins_[static_cast<std::size_t>(b)] = spin;
      fields->Add(edit);
      fields->Add(spin);
      edit->Bind(wxEVT_CHAR, [this, b](wxKeyEvent& e) {
        const int key = e.GetKeyCode();
        // Printable characters and Backspace are not skipped, so the native field does not insert
        // them itself; TypeChar works out the new text and writes it through the model.
        if (key == WXK_BACK || (key >= 32 && key < 127)) {
          TypeChar(b, static_cast<char>(key == WXK_BACK ? '\b' : key));
        } else if (key == WXK_DELETE) {
          long from = 0, to = 0;
          edits_[static_cast<std::size_t>(b)]->GetSelection(&from, &to);
          if (from == to) edits_[static_cast<std::size_t>(b)]->SetSelection(from, from + 1);
          TypeChar(b, '\b');
        } else {
          e.Skip();  // moving the caret, Tab, clipboard keys
        }
      });
      BindTextCheck(edit, [this, b] {
        // Text written by Mirror comes from the model and must not be fed back into it.
        if (mirroring_) return;
        // Text that did not come through the character check (pasted): taken when it is a
        // valid number, else put back once the toolkit has finished inserting it.
        const std::string text = edits_[static_cast<std::size_t>(b)]->GetValue().utf8_string();
        std::string built;
        bool ok = true;
        // The text is replayed as if typed at the end, each character checked against what was
        // accepted before it: "5.2" is tried as "5", then "5.", then "5.2". One refused character
        // rejects the whole text.
        for (char c : text) {
          auto next = CheckBoundChar(VbusBoundsModel::MappingOf(b), built, static_cast<int>(built.size()),
                                     static_cast<int>(built.size()), c);
          if (!next) {
            ok = false;
            break;
          }
          built = *next;
        }
        if (!ok) {
          wxBell();
          // The model has not been told of the refused text, so mirroring it restores the former
          // one.
          Mirror();
          return;
        }
        model_.EditChanged(b, text);
        Mirror();
        CommitTyped();
      });
      edit->Bind(wxEVT_KILL_FOCUS, [this, b](wxFocusEvent& e) {
        FocusLost(b);
        e.Skip();
      });
      edit->Bind(wxEVT_SET_FOCUS, [this, b](wxFocusEvent& e) {
        e.Skip();
        // While the question is up, focus changes are not the user's doing, and a caret kept for
        // another bound does not concern this field.
        if (asking_ || !caretBack_ || caretBack_->first != b) return;
        // Copied before the reset, which destroys the stored pair. The caret is placed through
        // CallAfter, after the toolkit has finished its own handling of the focus.
        const long caret = caretBack_->second;
        caretBack_.reset();
        CallAfter([this, b, caret] {
          wxTextCtrl* field = edits_[static_cast<std::size_t>(b)];
          field->SetInsertionPoint(std::min<long>(caret, field->GetLastPosition()));
        });
      });
      // The permission is asked for before the step; a veto keeps the position, so wxEVT_SPIN does
      // not follow and the model stays unchanged.
      spin->Bind(wxEVT_SPIN_UP, [this](wxSpinEvent& e) {
        if (!Permission()) e.Veto();
      });
      spin->Bind(wxEVT_SPIN_DOWN, [this](wxSpinEvent& e) {
        if (!Permission()) e.Veto();
      });
      spin->Bind(wxEVT_SPIN, [this, b](wxSpinEvent& e) {
        model_.SpinTo(b, e.GetPosition());
        Mirror();
      });
    }
    row->Add(fields, 0, wxALIGN_CENTER_VERTICAL);
    box->Add(row, 0, wxALL, 4);
    box->Add(new wxStaticText(sb, labelIds[g], ResourceWxText(kIdsInside)), 0, wxALL, 4);
    s->Add(box, 0, wxALL, 6);
  }
  // A small legend square in the colour the slider uses for its span.
  auto* sample = new wxStaticText(this, kIdSpanSample, "   ", wxDefaultPosition, wxSize(16, 16));
  sample->SetBackgroundColour(sliders_[0]->SpanColour());
  s->Add(sample, 0, wxALL, 6);
  SetSizerAndFit(s);

  // The label font: two thirds of the edits' font.
  labelFont_ = edits_[0]->GetFont();
  // A 9 point font becomes 6 point; 7 would give 4 in integer division and is raised to the
  // minimum of 5.
  labelFont_.SetPointSize(std::max(5, labelFont_.GetPointSize() * 2 / 3));
  for (RangeCtrl* slider : sliders_) {
    // The sliders keep a pointer to the font, which is why it is a member and not a local
    // variable.
    slider->m_font = &labelFont_;
    slider->m_rebuild = true;
  }
  Bind(EVT_RANGECTRL_NOTIFY, &DlgVBusTrigger::OnSlider, this);
}

// Decides in order: no question text means yes, a device without flag 17 gets a message and no,
// and a setting already on means yes. Otherwise the user is asked. A yes is stored in the setting,
// so the question does not come back for the next change; without logOp_ it cannot be remembered.
bool DlgVBusTrigger::Permission() {
  if (!askMixed_) return true;
  if (!PortDescriptionFlag17Set(port_.Get())) {
    PageMessage(this, wxOK | wxICON_INFORMATION, kIdsNoMixed);
    return false;
  }
  if (logOp_ && logOp_->GetInt(TotalSetting::LogOpSetting::MixedUsbAndVbus)) return true;
  // Set before the box opens, because the box takes the focus and the field's FocusLost then runs
  // while it is up. asking_ ends with the box, whereas asked_ stays set for TypeChar to read.
  asking_ = asked_ = true;
  const int answer = PageMessage(this, wxYES_NO | wxICON_QUESTION, kIdsMixedQuestion);
  asking_ = false;
  if (answer != wxYES) return false;
  if (logOp_) logOp_->SetInt(TotalSetting::LogOpSetting::MixedUsbAndVbus, 1);
  Notify();
  return true;
}

// Checks the key against the present text and selection, and on success sends the resulting text
// through the model instead of inserting it in the field. A refused key only sounds the bell.
void DlgVBusTrigger::TypeChar(int bound, char c) {
  wxTextCtrl* edit = edits_[static_cast<std::size_t>(bound)];
  long from = 0, to = 0;
  edit->GetSelection(&from, &to);
  const std::string text = edit->GetValue().utf8_string();
  const auto next = CheckBoundChar(VbusBoundsModel::MappingOf(bound), text, static_cast<int>(from),
                                   static_cast<int>(to), c);
  if (!next) {
    wxBell();
    return;
  }
  // Typing puts the caret one behind the start of the selection. Backspace leaves it at that start
  // when something was selected, else moves it one back, but not below 0: from 3 to 2, from 0 to
  // 0.
  long caret = c == '\b' ? (to > from ? from : std::max(0L, from - 1)) : from + 1;
  model_.EditChanged(bound, *next);
  Mirror();
  edit->SetInsertionPoint(std::min<long>(caret, edit->GetLastPosition()));
  // The change shows first, then its permission check (the question comes at the first key).
  // A question took the focus meanwhile: the caret goes back where the key put it once the
  // field has the focus again (taking it, the toolkit's field selects its whole text).
  asked_ = false;
  // CommitTyped has to be the left operand, since it is what may set asked_. After a refusal no
  // caret is kept, as the typed text is gone.
  if (CommitTyped() && asked_) caretBack_ = {bound, caret};
  // Set a second time because CommitTyped mirrors again and may have rewritten the field; the text
  // may be shorter now, hence the limit.
  edit->SetInsertionPoint(std::min<long>(caret, edit->GetLastPosition()));
}

void DlgVBusTrigger::FocusLost(int bound) {
  // The question about the change being typed took the focus: the user has not left the field,
  // and the text and its caret stay as typed.
  if (asking_) return;
  const std::string text = edits_[static_cast<std::size_t>(bound)]->GetValue().utf8_string();
  const std::string normal = NormaliseBoundText(VbusBoundsModel::MappingOf(bound), text);
  // The model hears only of a real difference, so leaving an untouched field does not count as an
  // edit.
  if (normal != text) {
    model_.EditChanged(bound, normal);
    Mirror();
  }
  // A text the normalising changed is checked once the focus has moved (a message box inside
  // the focus change would take the focus from the window that gets it). A save that comes
  // first has checked it; after Cancel (the settings dialog hidden) nothing is asked.
  if (model_.HasTyped())
    CallAfter([this] {
      if (wxGetTopLevelParent(this)->IsShown()) CommitTyped();
    });
}

// Mirrors after a refusal as well, so the controls go back to what the model then holds.
bool DlgVBusTrigger::CommitTyped() {
  const bool allowed = model_.Commit();
  Mirror();
  return allowed;
}

void DlgVBusTrigger::OnSlider(RangeCtrlEvent& event) {
  // Just two sliders send this event, so an id other than the voltage slider's means the current.
  const int group = event.GetId() == kIdVoltSlider ? 0 : 1;
  model_.SliderNotify(group, event.notify);
  Mirror();
}

// Copies the model to the edits, spin buttons, sliders and labels. It is called after each change
// of the model, which keeps the different views of one bound in step.
void DlgVBusTrigger::Mirror() {
  mirroring_ = true;
  for (int b = 0; b < 4; ++b) {
    wxTextCtrl* edit = edits_[static_cast<std::size_t>(b)];
    const wxString text = wxString::FromUTF8(model_.Text(b));
    // ChangeValue sends no text event, and an equal text is not written again, which would disturb
    // the caret.
    if (edit->GetValue() != text) edit->ChangeValue(text);
    spins_[static_cast<std::size_t>(b)]->SetValue(model_.SpinPos(b));
  }
  for (int g = 0; g < 2; ++g) {
    RangeCtrl* slider = sliders_[static_cast<std::size_t>(g)];
    const RangeCtrlModel& m = model_.Slider(g);
    // A slider the user is dragging is left alone; writing its positions would work against the
    // mouse.
    if (!slider->Model().Grabbed()) {
      m.Lower().enabled ? slider->SetLowPos(m.Lower().pos) : slider->ClearLowPos();
      m.Upper().enabled ? slider->SetHighPos(m.Upper().pos) : slider->ClearHighPos();
    }
    if (auto* label = FindWindow(g == 0 ? kIdVoltLabel : kIdCurLabel))
      label->SetLabel(ResourceWxText(model_.Inverted(g) ? kIdsOutside : kIdsInside));
  }
  mirroring_ = false;
}

bool DlgVBusTrigger::Exchange(bool save) {
  if (save) {
    // Values still being typed are complete now; refused, they are put back and the page stays.
    if (!CommitTyped()) return false;
    model_.Save(*set_);
  } else {
    model_.Load(*set_);
    Mirror();
  }
  return true;
}

bool DlgVBusTrigger::OnPortChanged(IGetPortDescription* port, bool) {
  const TriggerPortCaps caps = ReadTriggerPortCaps(port ? port->GetSelectedPort() : nullptr);
  // With the question available the controls stay enabled even when mixed capture is off, since
  // Permission can switch it on at the first change. Without it, the setting must already be on.
  const bool mixed = logOp_ && logOp_->GetInt(TotalSetting::LogOpSetting::MixedUsbAndVbus) != 0;
  const bool on = caps.vbus && PortDescriptionFlag18Set(port) && (askMixed_ || mixed);
  const int ids[] = {kIdVoltLow, kIdSpins[0], kIdVoltHigh, kIdSpins[1], kIdVoltSlider,
                     kIdCurLow,  kIdSpins[2], kIdCurHigh,  kIdSpins[3], kIdCurSlider};
  SetDlgItemsEnabled(this, ids, on);
  return true;
}
