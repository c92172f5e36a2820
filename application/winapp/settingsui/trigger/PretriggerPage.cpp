// The pre-trigger page (sizes, the form of each trigger input and output line, the initial output
// levels) and the two modal dialogs of the trigger outputs.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <array>
#include <vector>

#include "application/winapp/mainwnd/DialogLayout.h"
#include "application/winapp/render/ViewDisplaySettings.h"
#include "application/winapp/settingsui/PageBase.h"
#include "application/winapp/settingsui/trigger/TriggerPages.h"

using namespace trigger_ui;

namespace {

// The radio pair of one line: first button value 0, second value 1.
wxBoxSizer* RadioPair(wxWindow* p, int firstId, int secondId, const wxString& label, UINT first, UINT second,
                      wxWindow** row) {
  // Each pair has a panel of its own, so it can be hidden as a unit and its radio group is kept
  // apart from the neighbouring lines.
  auto* panel = new wxPanel(p, wxID_ANY);
  auto* s = new wxBoxSizer(wxHORIZONTAL);
  auto* text = new wxStaticText(panel, wxID_ANY, label);
  SetLabelColumnWidth({text}, 70);
  s->Add(text, 0, wxALIGN_CENTER_VERTICAL);
  s->Add(new wxRadioButton(panel, firstId, ResourceWxText(first), wxDefaultPosition, wxDefaultSize, wxRB_GROUP), 0, wxRIGHT, 10);
  s->Add(new wxRadioButton(panel, secondId, ResourceWxText(second)), 0);
  panel->SetSizer(s);
  *row = panel;
  // The panel goes out through `row` for showing and hiding later, while the returned sizer is for
  // the caller's layout; `row` must not be null.
  auto* outer = new wxBoxSizer(wxHORIZONTAL);
  outer->Add(panel);
  return outer;
}

// The page itself. Build creates the controls for the largest case, Exchange moves the values, and
// OnShowPage cuts the controls down to the selected device whenever the page appears. The line
// forms reach inputs and outputs on the click as well as at the save, whereas the sizes are
// written only at the save.
class PretriggerPage : public PageObject<ILogPropertyPageControl> {
 public:
  struct Args {
    ComPtr<IGetPortDescription> port;
    ComPtr<CommonSetting> common;
    ComPtr<ITriggerType> inputs, outputs;
  };
  // The port may be null, as Caps copes with that; the other three are used without a check later,
  // so Setup reports failure when one is missing.
  bool Setup(const Args& a) {
    args_ = a;
    return a.common != nullptr && a.inputs != nullptr && a.outputs != nullptr;
  }

 protected:
  void Build(wxPanel* p) override {
    auto* s = new wxBoxSizer(wxVERTICAL);
    auto* preLabel = new wxStaticText(p, wxID_ANY, ResourceWxText(63507));
    auto* postLabel = new wxStaticText(p, wxID_ANY, ResourceWxText(63508));
    SetLabelColumnWidth({preLabel, postLabel}, 130);
    group0_ = new wxBoxSizer(wxHORIZONTAL);
    group0_->Add(preLabel, 0, wxALIGN_CENTER_VERTICAL);
    pre_ = new wxChoice(p, kIdPretriggerSize);
    group0_->Add(pre_);
    s->Add(group0_, 0, wxALL, 6);
    group1_ = new wxBoxSizer(wxHORIZONTAL);
    group1_->Add(postLabel, 0, wxALIGN_CENTER_VERTICAL);
    post_ = new wxChoice(p, kIdPosttriggerSize);
    // This list is complete and in table order, so a position in it is also the index into
    // kPosttriggerSizes. The pre-trigger list can have gaps and carries its indexes as client data
    // instead.
    for (int v : kPosttriggerSizes) post_->Append(wxString::Format("%d", v));
    group1_->Add(post_);
    s->Add(group1_, 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);

    lines_ = new wxBoxSizer(wxHORIZONTAL);
    auto* in = new wxStaticBoxSizer(wxVERTICAL, p, ResourceWxText(63509));
    auto* out = new wxStaticBoxSizer(wxVERTICAL, p, ResourceWxText(63510));
    // Line k owns two neighbouring ids, the even offset for value 0 and the odd one for value 1.
    // Eight rows are built for either side; OnShowPage hides those the device lacks.
    for (int k = 0; k < 8; ++k) {
      in->Add(RadioPair(in->GetStaticBox(), kIdInEdgeFirst + 2 * k, kIdInEdgeFirst + 2 * k + 1,
                        wxString::Format(ResourceWxText(63511), k + 1), 63514, 63515, &inRows_[static_cast<std::size_t>(k)]),
              0, wxALL, 2);
      out->Add(RadioPair(out->GetStaticBox(), kIdOutPulseFirst + 2 * k, kIdOutPulseFirst + 2 * k + 1,
                         wxString::Format(ResourceWxText(63512), k + 1), 63514, 63516,
                         &outRows_[static_cast<std::size_t>(k)]),
               0, wxALL, 2);
    }
    inBox_ = in->GetStaticBox();
    outBox_ = out->GetStaticBox();
    lines_->Add(in, 0, wxRIGHT, 8);
    lines_->Add(out, 0);
    s->Add(lines_, 0, wxLEFT | wxRIGHT, 6);
    s->Add(new wxButton(p, kIdInitLevels, ResourceWxText(63513)), 0, wxALL, 6);
    p->SetSizer(s);

    // The line forms are written at once.
    for (int k = 0; k < 8; ++k)
      for (int v = 0; v < 2; ++v) {
        // The id encodes line and value: offset 5 is k = 2 and v = 1, so the click runs Set(2,
        // true).
        p->Bind(wxEVT_RADIOBUTTON, [this, k, v](wxCommandEvent&) { args_.inputs->Set(k, v != 0); },
                kIdInEdgeFirst + 2 * k + v);
        p->Bind(wxEVT_RADIOBUTTON, [this, k, v](wxCommandEvent&) { args_.outputs->Set(k, v != 0); },
                kIdOutPulseFirst + 2 * k + v);
      }
    p->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnInitLevels(); }, kIdInitLevels);
    // A mask with every bit set offers the sizes without regard to the device, so that a stored
    // size can be selected before the page is first shown and the list narrowed.
    FillPretrigger(0xFFFFFFFFu);
  }

  bool Exchange(bool save) override {
    const CommonSetting& c = *args_.common;
    if (save) {
      // The combo entries carry their table index: a mask with gaps saves the size picked.
      const int sel = pre_->GetSelection();
      // The position in the list is not the table index. If the device offers indexes 0, 2 and 5,
      // the second entry has position 1 but carries 2, and 2 is what selects the size. Without a
      // selection index 6 is saved.
      const int index = sel == wxNOT_FOUND ? 6 : static_cast<int>(reinterpret_cast<std::intptr_t>(pre_->GetClientData(static_cast<unsigned>(sel))));
      c.SetUInt(CommonSetting::PretriggerSize, static_cast<unsigned>(kPretriggerSizes[index]));
      const int post = post_->GetSelection() == wxNOT_FOUND ? 0 : post_->GetSelection();
      c.SetUInt(CommonSetting::PosttriggerSize, static_cast<unsigned>(kPosttriggerSizes[post]));
      for (int k = 0; k < 8; ++k) {
        // Asking the second button is enough: checked means 1, and otherwise the line gets 0.
        args_.inputs->Set(k, GetCheck(Panel(), kIdInEdgeFirst + 2 * k + 1));
        args_.outputs->Set(k, GetCheck(Panel(), kIdOutPulseFirst + 2 * k + 1));
      }
    } else {
      SelectPretrigger(PretriggerPosition(static_cast<int>(c.GetUInt(CommonSetting::PretriggerSize))));
      post_->SetSelection(PosttriggerPosition(static_cast<int>(c.GetUInt(CommonSetting::PosttriggerSize))));
      for (int k = 0; k < 8; ++k) {
        // Adds the stored value to the id of the pair's first button, which picks the button to
        // check; its partner is cleared by the radio group.
        SetCheck(Panel(), kIdInEdgeFirst + 2 * k + (args_.inputs->Get(k) ? 1 : 0), true);
        SetCheck(Panel(), kIdOutPulseFirst + 2 * k + (args_.outputs->Get(k) ? 1 : 0), true);
      }
    }
    return true;
  }

  void AfterInit() override {
    const TriggerPortCaps caps = Caps();
    // Found once after the page is set up, while OnShowPage reads the other capabilities anew each
    // time.
    offers_ = OffersTriggers(GetDisplayEdition(), caps);
  }

  void OnShowPage() override {
    const TriggerPortCaps caps = Caps();
    const TriggerControlStates st = ControlStatesFor(GetDisplayEdition(), caps, true, false);
    wxSizer* s = Panel()->GetSizer();
    if (st.pretriggerSizes) {
      // Refilling clears the list, so the table index of the choice is kept across it. The
      // position would not do, as another mask moves the entries. A size the new device does not
      // offer ends up with nothing selected.
      const int index = SelectedIndex();
      FillPretrigger(caps.pretriggerMask);
      SelectPretrigger(index);
    }
    s->Show(group0_, st.pretriggerSizes, true);
    s->Show(group1_, offers_ && st.posttrigger, true);
    // One count governs the input rows and the output rows alike; at 0 the whole block is hidden.
    const int count = offers_ ? st.outputLines : 0;
    s->Show(lines_, count > 0, true);
    for (int k = 0; k < 8; ++k) {
      inRows_[static_cast<std::size_t>(k)]->Show(k < count);
      outRows_[static_cast<std::size_t>(k)]->Show(k < count);
    }
    const int button[] = {kIdInitLevels};
    ShowDlgItems(Panel(), button, offers_, false);
    SetDlgItemEnabled(Panel(), kIdInitLevels, st.initLevelsButton);
    // Showing and hiding does not move the remaining controls; this closes the gaps.
    Panel()->Layout();
    Panel()->Enable(caps.present && caps.triggers);
  }

 private:
  TriggerPortCaps Caps() const { return ReadTriggerPortCaps(args_.port ? args_.port->GetSelectedPort() : nullptr); }

  void FillPretrigger(std::uint32_t mask) {
    pre_->Clear();
    // The index itself is stored in the pointer value, not an address, so nothing has to be freed
    // and the pointer must not be followed.
    for (int index : OfferedPretriggerIndexes(mask))
      pre_->Append(wxString::Format("%d", kPretriggerSizes[index]), reinterpret_cast<void*>(static_cast<std::intptr_t>(index)));
  }
  // Returns a table index or -1. No entry carries -1, so passing it on to SelectPretrigger leaves
  // the list without a selection.
  int SelectedIndex() const {
    const int sel = pre_->GetSelection();
    return sel == wxNOT_FOUND ? -1 : static_cast<int>(reinterpret_cast<std::intptr_t>(pre_->GetClientData(static_cast<unsigned>(sel))));
  }
  void SelectPretrigger(int index) {
    for (unsigned i = 0; i < pre_->GetCount(); ++i)
      if (reinterpret_cast<std::intptr_t>(pre_->GetClientData(i)) == index) {
        pre_->SetSelection(static_cast<int>(i));
        return;
      }
    pre_->SetSelection(wxNOT_FOUND);
  }

  // The dialog works on its own copy of the eight levels, and only OK brings them back to the
  // settings. A hook, when set, runs in place of ShowModal and must return wxID_OK for the values
  // to be taken.
  void OnInitLevels() {
    const PortDeviceEntry* device = args_.port ? args_.port->GetSelectedPort() : nullptr;
    CTrigOutInitDlg dialog(Panel(), device);
    for (int i = 0; i < 8; ++i)
      dialog.values[i] = args_.common->GetInt(CommonSetting::TriggerOutInitLow1 + static_cast<std::size_t>(i));
    const int answer = TriggerHooks().runInitLevels ? TriggerHooks().runInitLevels(dialog) : dialog.ShowModal();
    if (answer != wxID_OK) return;
    for (int i = 0; i < 8; ++i)
      args_.common->SetInt(CommonSetting::TriggerOutInitLow1 + static_cast<std::size_t>(i), dialog.values[i]);
  }

  Args args_;
  wxChoice* pre_ = nullptr;
  wxChoice* post_ = nullptr;
  wxBoxSizer* group0_ = nullptr;
  wxBoxSizer* group1_ = nullptr;
  wxBoxSizer* lines_ = nullptr;
  wxWindow* inBox_ = nullptr;
  wxWindow* outBox_ = nullptr;
  std::array<wxWindow*, 8> inRows_{}, outRows_{};
  bool offers_ = true;
};

// Rows of two controls per output line, ids 270 + i and 278 + i.
void BuildOutputRows(wxDialog* d, bool checks, int lines) {
  auto* s = new wxBoxSizer(wxVERTICAL);
  // Rows beyond `lines` are created and then hidden, because both dialogs transfer eight rows and
  // look their controls up by id.
  for (int i = 0; i < 8; ++i) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* label = new wxStaticText(d, wxID_ANY, wxString::Format(ResourceWxText(63512), i + 1));
    SetLabelColumnWidth({label}, 70);
    row->Add(label, 0, wxALIGN_CENTER_VERTICAL);
    if (checks) {
      // The boxes have no text yet, hence the fixed width; CTrigOutSettingDlg labels them
      // afterwards. The gap of 24 takes the mark its OnPaint draws, which ends 16 pixels to the
      // right of the box.
      row->Add(new wxCheckBox(d, kIdOutPairFirst + i, "", wxDefaultPosition, wxSize(170, -1)), 0, wxRIGHT, 24);
      row->Add(new wxCheckBox(d, kIdOutPairSecond + i, "", wxDefaultPosition, wxSize(170, -1)), 0, wxRIGHT, 24);
    } else {
      row->Add(new wxRadioButton(d, kIdOutPairFirst + i, ResourceWxText(63518), wxDefaultPosition, wxDefaultSize, wxRB_GROUP),
               0, wxRIGHT, 10);
      row->Add(new wxRadioButton(d, kIdOutPairSecond + i, ResourceWxText(63519)));
    }
    s->Add(row, 0, wxALL, 3);
    s->Show(row, i < lines, true);
  }
  s->Add(d->CreateSeparatedButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 6);
  d->SetSizerAndFit(s);
  // The dialog is at least as wide as its whole title in a bold face, with room for the title
  // bar's buttons: few lines (or none) would otherwise cut the title short.
  wxFont bold = d->GetFont();
  bold.MakeBold();
  int title = 0, height = 0;
  d->GetTextExtent(d->GetTitle(), &title, &height, nullptr, nullptr, &bold);
  constexpr int kTitleBarButtons = 120;
  // A title 300 pixels wide asks for at least 420; a dialog already that wide is left as it is.
  if (d->GetSize().x < title + kTitleBarButtons) {
    d->SetMinSize(wxSize(title + kTitleBarButtons, -1));
    d->Fit();
  }
}

}  // namespace

bool CreatePretriggerPage(ILogPropertyPageControl** out, wxWindow** wnd, UINT templateId, wxWindow* parent,
                          const ComPtr<IGetPortDescription>& port, const ComPtr<CommonSetting>& common,
                          const ComPtr<ITriggerType>& inputs, const ComPtr<ITriggerType>& outputs) {
  // A different template id is turned down before anything is created, leaving both results
  // untouched. `wnd` is optional and is written only after success.
  if (templateId != kTemplatePretriggerPage) return false;
  wxWindow* w = nullptr;
  if (!WndImplWithRCObjectEx<PretriggerPage, PretriggerPage::Args>::Create(
          out, &w, parent, PretriggerPage::Args{port, common, inputs, outputs}))
    return false;
  if (wnd) *wnd = w;
  return true;
}

// ---- initial levels ----

CTrigOutInitDlg::CTrigOutInitDlg(wxWindow* parent, const PortDeviceEntry* device)
    : wxDialog(parent, wxID_ANY, ResourceWxText(63517)), lines_(ReadTriggerPortCaps(device).lineCount) {
  // Without a device there is no line count: no line is shown.
  BuildOutputRows(this, false, lines_);
}

bool CTrigOutInitDlg::TransferDataToWindow() {
  // A level other than 0 checks the second button of the row, 0 the first. Hidden rows are filled
  // too, so their values survive an OK unchanged apart from becoming 1 or 0.
  for (int i = 0; i < 8; ++i) SetCheck(this, (values[i] ? kIdOutPairSecond : kIdOutPairFirst) + i, true);
  return true;
}

bool CTrigOutInitDlg::TransferDataFromWindow() {
  for (int i = 0; i < 8; ++i) values[i] = GetCheck(this, kIdOutPairSecond + i) ? 1 : 0;
  return true;
}

// ---- output pulses of a set ----

CTrigOutSettingDlg::CTrigOutSettingDlg(ITriggerType* outputs, unsigned short lineCount, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, ResourceWxText(63520)), outputs_(outputs), lines_(std::min<int>(lineCount, 8)) {
  // The controls must exist before the loop below sets their texts, as it uses what FindWindow
  // returns directly.
  BuildOutputRows(this, true, lines_);
  for (int i = 0; i < 8; ++i) {
    const bool pulse = outputs_ && outputs_->Get(i);
    // Two consecutive texts per line, from one of two runs: output index 3 takes 62840 and 62841
    // as a pulse, otherwise 62856 and 62857.
    const UINT base = (pulse ? 62834 : 62850) + 2 * static_cast<UINT>(i);
    FindWindow(kIdOutPairFirst + i)->SetLabel(ResourceWxText(base));
    FindWindow(kIdOutPairSecond + i)->SetLabel(ResourceWxText(base + 1));
  }
  std::vector<IdPair> pairs;
  for (int i = 0; i < 8; ++i) pairs.push_back({kIdOutPairFirst + i, kIdOutPairSecond + i});
  // Covers both columns in one run, which works because the second starts right after the eight
  // ids of the first. Clicks change just the boxes; `values` follows in TransferDataFromWindow.
  for (int id = kIdOutPairFirst; id < kIdOutPairSecond + 8; ++id)
    Bind(wxEVT_CHECKBOX, [this, pairs](wxCommandEvent& e) { SetRadioPairExclusive(this, e.GetId(), pairs); }, id);
  Bind(wxEVT_PAINT, &CTrigOutSettingDlg::OnPaint, this);
}

bool CTrigOutSettingDlg::TransferDataToWindow() {
  for (int i = 0; i < 8; ++i) {
    // The 16 values hold the first column in 0 to 7 and the second in 8 to 15, so the second box
    // of the third output is values[10].
    SetCheck(this, kIdOutPairFirst + i, values[i] != 0);
    SetCheck(this, kIdOutPairSecond + i, values[8 + i] != 0);
  }
  return true;
}

bool CTrigOutSettingDlg::TransferDataFromWindow() {
  for (int i = 0; i < 8; ++i) {
    values[i] = GetCheck(this, kIdOutPairFirst + i) ? 1 : 0;
    values[8 + i] = GetCheck(this, kIdOutPairSecond + i) ? 1 : 0;
  }
  return true;
}

void CTrigOutSettingDlg::OnPaint(wxPaintEvent&) {
  // Created ahead of the loop, so the area is validated even when there is no line to draw.
  wxPaintDC dc(this);
  dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT)));
  for (int i = 0; i < lines_; ++i) {
    wxWindow* first = FindWindow(kIdOutPairFirst + i);
    wxWindow* second = FindWindow(kIdOutPairSecond + i);
    if (!first || !second || !first->IsShown() || !first->IsEnabled()) continue;
    const bool pulse = outputs_ && outputs_->Get(i);
    for (int k = 0; k < 2; ++k) {
      const wxRect r = (k == 0 ? first : second)->GetRect();
      const int x = r.GetRight() + 4, top = r.GetTop() + 2, bottom = r.GetBottom() - 2;
      // The mark of the first box starts at the bottom and goes up; that of the second is its
      // mirror image.
      const int from = k == 0 ? bottom : top, to = k == 0 ? top : bottom;
      if (pulse) {
        // A pulse leaves its starting level and returns: with x = 204 it steps at 208 and back at
        // 212, ending at 216. The other form steps once, at 210, and stays there.
        const wxPoint pts[] = {{x, from}, {x + 4, from}, {x + 4, to}, {x + 8, to}, {x + 8, from}, {x + 12, from}};
        dc.DrawLines(6, pts);
      } else {
        const wxPoint pts[] = {{x, from}, {x + 6, from}, {x + 6, to}, {x + 12, to}};
        dc.DrawLines(4, pts);
      }
    }
  }
}
