// The page of one trigger set: the strip of condition tabs (a click selects a tab, a click with
// Ctrl presses or releases it; pressed = the set uses that kind, shown by a check mark on the
// tab), the condition dialog of the selected tab, a check box that says whether the set uses the
// selected tab's kind and presses or releases it as Ctrl+click does, Start/Stop and the trigger
// outputs. Entering a value in a condition dialog presses its kind. From the keyboard the strip
// is reached with Tab and shows the focus mark on its selected tab; the arrows, Home and End
// select a tab, Space presses or releases it, and Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+Page Down and
// Ctrl+Page Up select the next or previous tab from anywhere on the page.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcbuffer.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include "application/winapp/foundation/ui/KeyboardControl.h"
#include "application/winapp/mainwnd/DialogLayout.h"
#include "application/winapp/render/ViewDisplaySettings.h"
#include "application/winapp/settingsui/PageBase.h"
#include "application/winapp/settingsui/trigger/ConditionDialogs.h"
#include "application/winapp/settingsui/trigger/TriggerPages.h"

using namespace trigger_ui;

namespace {

constexpr UINT kIdsNoMixedCapture = 275, kIdsNoVbusTrigger = 282, kIdsNoUnitForVbus = 63521;
constexpr UINT kIdsUseCondition = 63522, kIdsTabsTip = 63523;

TriggerUiHooks g_hooks;
// The size of the condition dialogs' area, measured once.
wxSize g_conditionArea;
constexpr UINT kCaptionIds[kKindCount] = {63470, 63471, 63472, 63473, 63474};

using Step = ConditionTabModel::Step;

// The step of a key that selects another tab from anywhere on the page (Ctrl+Tab and the like).
std::optional<Step> PageStepOf(const wxKeyEvent& e) {
  const int key = e.GetKeyCode();
  if (e.GetModifiers() == wxMOD_CONTROL && key == WXK_TAB) return Step::NextRound;
  if (e.GetModifiers() == (wxMOD_CONTROL | wxMOD_SHIFT) && key == WXK_TAB) return Step::PreviousRound;
  if (e.GetModifiers() == wxMOD_CONTROL && (key == WXK_PAGEDOWN || key == WXK_NUMPAD_PAGEDOWN)) return Step::NextRound;
  if (e.GetModifiers() == wxMOD_CONTROL && (key == WXK_PAGEUP || key == WXK_NUMPAD_PAGEUP)) return Step::PreviousRound;
  return std::nullopt;
}

// The step of a key pressed on the strip itself.
std::optional<Step> StripStepOf(const wxKeyEvent& e) {
  if (e.HasAnyModifiers()) return std::nullopt;
  switch (e.GetKeyCode()) {
    case WXK_LEFT: case WXK_UP: case WXK_NUMPAD_LEFT: case WXK_NUMPAD_UP: return Step::Previous;
    case WXK_RIGHT: case WXK_DOWN: case WXK_NUMPAD_RIGHT: case WXK_NUMPAD_DOWN: return Step::Next;
    case WXK_HOME: case WXK_NUMPAD_HOME: return Step::First;
    case WXK_END: case WXK_NUMPAD_END: return Step::Last;
    default: return std::nullopt;
  }
}

// The owner-drawn strip of condition tabs over a ConditionTabModel.
class ConditionTabStrip : public wxControl {
 public:
  ConditionTabStrip(wxWindow* parent, ConditionTabModel* model, std::function<wxString(int kind)> text,
                    std::function<void(int position, bool ctrl)> click)
      : wxControl(parent, kIdTriggerTabs, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
        model_(model), text_(std::move(text)), click_(std::move(click)) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &ConditionTabStrip::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
      const int pos = HitTest(e.GetX());
      if (pos >= 0) click_(pos, e.ControlDown() || IsCtrlKeyDown());
    });
    RepaintOnFocusChange(this);
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
      if (const std::optional<Step> step = StripStepOf(e)) {
        click_(model_->StepTarget(*step), false);
      } else if (e.GetKeyCode() == WXK_SPACE && !e.HasAnyModifiers()) {
        click_(model_->Selected(), true);  // as a click with Ctrl
      } else {
        e.Skip();
      }
    });
    // The key's character is not typed anywhere.
    Bind(wxEVT_CHAR, [](wxKeyEvent& e) {
      if (e.GetKeyCode() != WXK_SPACE) e.Skip();
    });
  }

  wxRect TabRect(int position) const {
    wxClientDC dc(const_cast<ConditionTabStrip*>(this));
    dc.SetFont(GetFont());
    int x = 0;
    for (int p = 0; p < model_->Count(); ++p) {
      const int w = dc.GetTextExtent(text_(model_->KindAt(p))).x + 34;
      if (p == position) return wxRect(x, 0, w, GetClientSize().y);
      x += w + 2;
    }
    return wxRect();
  }
  int HitTest(int x) const {
    for (int p = 0; p < model_->Count(); ++p)
      if (TabRect(p).Contains(x, 1)) return p;
    return -1;
  }

 protected:
  wxSize DoGetBestSize() const override {
    const wxRect last = TabRect(model_->Count() - 1);
    return wxSize(last.GetRight() + 1, GetCharHeight() + 14);
  }

 private:
  void OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    dc.SetFont(GetFont());
    wxRendererNative& r = wxRendererNative::Get();
    for (int p = 0; p < model_->Count(); ++p) {
      const wxRect rect = TabRect(p);
      const int kind = model_->KindAt(p);
      const bool pressed = model_->Pressed(kind), selected = model_->Selected() == p;
      r.DrawPushButton(this, dc, rect, (pressed ? int(wxCONTROL_PRESSED) : 0) | (IsEnabled() ? 0 : int(wxCONTROL_DISABLED)));
      const wxColour ink = wxSystemSettings::GetColour(IsEnabled() ? wxSYS_COLOUR_BTNTEXT : wxSYS_COLOUR_GRAYTEXT);
      if (pressed) {
        // A pressed (used) kind carries a check mark.
        const int cx = rect.x + 7, cy = rect.y + rect.height / 2;
        dc.SetPen(wxPen(ink, 2));
        dc.DrawLine(cx, cy, cx + 3, cy + 4);
        dc.DrawLine(cx + 3, cy + 4, cx + 10, cy - 5);
      }
      dc.SetTextForeground(ink);
      const wxString text = text_(kind);
      const wxSize extent = dc.GetTextExtent(text);
      dc.DrawText(text, rect.x + 22, rect.y + (rect.height - extent.y) / 2);
      if (selected) {
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT), 2));
        dc.DrawLine(rect.x + 3, rect.GetBottom() - 1, rect.GetRight() - 2, rect.GetBottom() - 1);
        DrawFocusMark(this, dc, wxRect(rect).Deflate(3));
      }
    }
  }

  ConditionTabModel* model_;
  std::function<wxString(int)> text_;
  std::function<void(int, bool)> click_;
};

class TriggerSetPage : public NamedSetPage<ILogPropertyPageControl4Trigger> {
 public:
  struct Args {
    ComPtr<IGetPortDescription> port;
    ComPtr<IChangeNotify> notify;
    ComPtr<TotalSetting::LogOpSetting> logOp;
    ComPtr<TriggerSet> set;
    ComPtr<ITriggerType> inputs, outputs;
  };

  bool Setup(const Args& a) {
    args_ = a;
    return a.set != nullptr;
  }

  // ILogPropertyPageControlEx
  bool UpdateData(bool save) override { return Panel() && Exchange(save); }
  bool GetStartStop(int out[2]) override {
    out[0] = args_.set->GetInt(TriggerSet::StartOnTrigger);
    out[1] = args_.set->GetInt(TriggerSet::StopOnTrigger);
    return true;
  }
  bool SetStartStop(const int in[2]) override {
    args_.set->SetInt(TriggerSet::StartOnTrigger, in[0]);
    args_.set->SetInt(TriggerSet::StopOnTrigger, in[1]);
    // Only the two boxes are reloaded: edits not yet saved in the condition dialogs stay.
    if (Panel()) {
      SetCheck(Panel(), kIdStartOnTrigger, in[0] != 0);
      SetCheck(Panel(), kIdStopOnTrigger, in[1] != 0);
    }
    return true;
  }
  bool EnableStopOnTrigger(bool enable) override {
    SetDlgItemEnabled(Panel(), kIdStopOnTrigger, enable);
    return true;
  }
  wxWindow* GetWnd() override { return Panel(); }

  ConditionTabModel* Tabs() { return tabs_.get(); }
  CDialogLx* Dialog(int kind) { return dialogs_[static_cast<std::size_t>(kind)]; }
  void Click(int position, bool ctrl) { OnTabClick(position, ctrl); }

 protected:
  XmlNamedNodeBase* NamedSet() const override { return args_.set.Get(); }
  void Build(wxPanel* p) override {
    const TriggerPortCaps caps = Caps();
    offers_ = OffersTriggers(GetDisplayEdition(), caps);
    tabs_ = std::make_unique<ConditionTabModel>(offers_);
    p->SetClientData(this);  // for the test accessors below
    auto* s = new wxBoxSizer(wxVERTICAL);
    strip_ = new ConditionTabStrip(
        p, tabs_.get(), [](int kind) { return ResourceWxText(kCaptionIds[kind]); },
        [this](int position, bool ctrl) { OnTabClick(position, ctrl); });
    area_ = new wxPanel(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_THEME);
    area_->SetSizer(new wxBoxSizer(wxVERTICAL));
    // The condition dialogs are many windows: they are made when the page is first shown (a
    // dialog with many trigger sets opens without making them all). The first page made
    // measures their area at once, so every page has its full size before the settings dialog
    // fits itself to its pages.
    if (g_conditionArea != wxSize()) area_->SetMinSize(g_conditionArea);
    s->Add(strip_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 6);
    s->Add(area_, 0, wxLEFT | wxRIGHT, 6);
    strip_->SetToolTip(ResourceWxText(kIdsTabsTip));
    useBox_ = new wxCheckBox(p, kIdUseCondition, wxString());
    // Room for the longest of its texts: it changes with the selected tab.
    wxSize longest;
    for (UINT id : kCaptionIds) {
      useBox_->SetLabel(wxString::Format(ResourceWxText(kIdsUseCondition), ResourceWxText(id)));
      longest.IncTo(useBox_->GetBestSize());
    }
    useBox_->SetMinSize(longest);
    s->Add(useBox_, 0, wxLEFT | wxRIGHT | wxTOP, 6);
    s->Add(new wxCheckBox(p, kIdStartOnTrigger, ResourceWxText(63475)), 0, wxLEFT | wxRIGHT | wxTOP, 6);
    s->Add(new wxCheckBox(p, kIdStopOnTrigger, ResourceWxText(63476)), 0, wxLEFT | wxRIGHT | wxTOP, 6);
    auto* out = new wxBoxSizer(wxHORIZONTAL);
    useOut_ = new wxCheckBox(p, kIdUseTriggerOut, ResourceWxText(63477));
    out->Add(useOut_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    outButton_ = new wxButton(p, kIdTriggerOutButton, ResourceWxText(63478));
    out->Add(outButton_);
    s->Add(out, 0, wxALL, 6);
    p->SetSizer(s);
    if (g_conditionArea == wxSize()) CreateDialogs();

    p->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
      // The box follows the model: a release refused later (no kind left) shows as it is.
      if (useBox_->GetValue() != tabs_->Pressed(tabs_->SelectedKind())) OnTabClick(tabs_->Selected(), true);
      ShowUse();
    }, kIdUseCondition);
    p->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnStartStop(true); }, kIdStartOnTrigger);
    p->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnStartStop(false); }, kIdStopOnTrigger);
    p->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
      outButton_->Enable(useOut_->GetValue());
    }, kIdUseTriggerOut);
    p->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOutputs(); }, kIdTriggerOutButton);
    // Keys that step through the tabs wherever the focus is on the page.
    p->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
      const std::optional<Step> step = PageStepOf(e);
      if (step && Panel()->IsEnabled()) OnTabClick(tabs_->StepTarget(*step), false);
      else e.Skip();
    });
  }

  bool Exchange(bool save) override {
    wxWindow* p = Panel();
    const TriggerSet& set = *args_.set;
    if (initialised_) {
      if (save) {
        // The dialogs first: a value completed by the save (a VBUS bound still being typed)
        // makes the set use its condition before the use flags are written.
        for (CDialogLx* d : dialogs_)
          if (d && !d->Exchange(true)) return false;
        if (!SaveTabs(*tabs_, set)) {
          wxBell();
          return false;
        }
      } else {
        bool any = false;
        for (int k = 0; k < kKindCount; ++k) {
          tabs_->SetPressed(k, set.GetInt(kUseFlag[k]) != 0);
          any = any || tabs_->Pressed(k);
        }
        if (!any) tabs_->SetPressed(kPacket, true);  // as a new set opens
        defaultPacket_ = !any;
        ShowUse();
        // Dialogs not made yet were never shown: their values are the node's.
        for (CDialogLx* d : dialogs_)
          if (d && !d->Exchange(false)) return false;
      }
    }
    const std::pair<int, std::size_t> checks[] = {{kIdStartOnTrigger, TriggerSet::StartOnTrigger},
                                                  {kIdStopOnTrigger, TriggerSet::StopOnTrigger},
                                                  {kIdUseTriggerOut, TriggerSet::UseTriggerOut}};
    for (auto [id, leaf] : checks) {
      if (save)
        set.SetInt(leaf, GetCheck(p, id) ? 1 : 0);
      else
        SetCheck(p, id, set.GetInt(leaf) != 0);
    }
    // The button (its id is also one of the VBUS dialog's) is reached through its pointer.
    outButton_->Enable(set.GetInt(TriggerSet::UseTriggerOut) != 0);
    return true;
  }

  void AfterInit() override {
    initialised_ = true;
    LoadTabs(*tabs_, *args_.set);
    defaultPacket_ = true;
    for (int k = 0; k < kKindCount; ++k)
      if (tabs_->PositionOf(k) >= 0 && args_.set->GetInt(kUseFlag[k])) defaultPacket_ = false;
    ShowUse();
    if (HasDialogs()) {
      for (CDialogLx* d : dialogs_) d->Exchange(false);
      ShowSelected(false);
    }
    if (!offers_) {
      useOut_->Hide();
      outButton_->Hide();
    }
    Panel()->Layout();
    Panel()->Fit();
  }

  void OnShowPage() override {
    MakeDialogs();
    const TriggerPortCaps caps = Caps();
    const TriggerControlStates st = ControlStatesFor(GetDisplayEdition(), caps, true, false);
    SetDlgItemEnabled(Panel(), kIdStartOnTrigger, st.startEnabled);
    useOut_->Enable(st.outputsEnabled);
    outButton_->Enable(st.outputsEnabled && useOut_->GetValue());
    Panel()->Enable(st.pageEnabled);
    for (int k = 0; k < kKindCount; ++k) {
      CDialogLx* d = dialogs_[static_cast<std::size_t>(k)];
      d->Enable(st.pageEnabled);
      d->OnPortChanged(args_.port.Get(), tabs_->SelectedKind() == k);
    }
  }

 private:
  bool HasDialogs() const { return dialogs_[0] != nullptr; }

  void MakeDialogs() {
    if (HasDialogs()) return;
    CreateDialogs();
    Panel()->Layout();
    if (initialised_) {
      for (CDialogLx* d : dialogs_) d->Exchange(false);
      ShowSelected(false);
    }
  }

  // Makes the five dialogs; the first ones made measure the display area of every page.
  void CreateDialogs() {
    dialogs_[kPacket] = new DlgPacketTrigger(area_, args_.set, args_.notify, args_.port);
    dialogs_[kError] = new DlgErrorTrigger(area_, args_.set, args_.notify);
    dialogs_[kBusState] = new DlgBusStateTrigger(area_, args_.set, args_.notify);
    dialogs_[kExternal] = new DlgExternalTrigger(area_, args_.set, args_.notify, args_.port, args_.inputs);
    dialogs_[kVbus] = new DlgVBusTrigger(area_, args_.port, args_.logOp, args_.set, args_.notify);
    for (int k = 0; k < kKindCount; ++k)
      dialogs_[static_cast<std::size_t>(k)]->SetEditHook([this, k] { OnConditionEdited(k); });
    // The display area takes the largest width and height of the five dialogs.
    wxSize largest;
    for (CDialogLx* d : dialogs_) {
      largest.IncTo(d->GetBestSize());
      d->Hide();
      area_->GetSizer()->Add(d, 1, wxEXPAND);
    }
    if (g_conditionArea == wxSize()) g_conditionArea = largest + wxSize(4, 4);
    area_->SetMinSize(g_conditionArea);
  }

  TriggerPortCaps Caps() const {
    return ReadTriggerPortCaps(args_.port ? args_.port->GetSelectedPort() : nullptr);
  }

  void ShowSelected(bool byUser) {
    const int kind = tabs_->SelectedKind();
    ShowUse();
    if (!HasDialogs()) return;
    for (int k = 0; k < kKindCount; ++k) dialogs_[static_cast<std::size_t>(k)]->Show(k == kind);
    dialogs_[static_cast<std::size_t>(kind)]->GetParent()->Layout();
    if (!byUser || kind != kVbus) return;
    const TriggerPortCaps caps = Caps();
    if (caps.vbus && !caps.vbusTrigger) {
      PageMessage(Panel(), wxOK | wxICON_INFORMATION, kIdsNoMixedCapture);
    } else if (!caps.vbus) {
      if (caps.present)
        PageMessage(Panel(), wxOK | wxICON_INFORMATION, kIdsNoVbusTrigger, caps.typeName.c_str());
      else
        PageMessage(Panel(), wxOK | wxICON_INFORMATION, kIdsNoUnitForVbus);
    }
  }

  // The user entered a value of a condition: the set uses that condition. The packet kind
  // that a set using nothing shows pressed gives way to the first other condition entered.
  void OnConditionEdited(int kind) {
    bool changed = false;
    if (!tabs_->Pressed(kind)) {
      tabs_->SetPressed(kind, true);
      changed = true;
    }
    if (defaultPacket_ && kind != kPacket) {
      tabs_->SetPressed(kPacket, false);
      changed = true;
    }
    defaultPacket_ = false;
    if (!changed) return;
    ShowUse();
    SaveTabs(*tabs_, *args_.set);
    if (args_.notify) args_.notify->Notify();
  }

  void OnTabClick(int position, bool ctrl) {
    if (ctrl) {
      defaultPacket_ = false;  // the user chose the kinds
      tabs_->Click(position, true);
      ShowUse();
      // The pressed states are the use flags: written at once, and reported as a change.
      if (!SaveTabs(*tabs_, *args_.set)) {
        wxBell();
        return;
      }
      if (args_.notify) args_.notify->Notify();
      return;
    }
    if (tabs_->Click(position, false)) ShowSelected(true);
  }

  // The strip and the check box show whether the set uses each kind.
  void ShowUse() {
    const int kind = tabs_->SelectedKind();
    useBox_->SetLabel(wxString::Format(ResourceWxText(kIdsUseCondition), ResourceWxText(kCaptionIds[kind])));
    useBox_->SetValue(tabs_->Pressed(kind));
    strip_->Refresh();
  }

  void OnStartStop(bool startClicked) {
    bool start = GetCheck(Panel(), kIdStartOnTrigger), stop = GetCheck(Panel(), kIdStopOnTrigger);
    ResolveStartStop(&start, &stop, startClicked);
    SetCheck(Panel(), kIdStartOnTrigger, start);
    SetCheck(Panel(), kIdStopOnTrigger, stop);
    args_.set->SetInt(TriggerSet::StartOnTrigger, start ? 1 : 0);
    args_.set->SetInt(TriggerSet::StopOnTrigger, stop ? 1 : 0);
    if (args_.notify) args_.notify->Notify();
  }

  void OnOutputs() {
    const TriggerPortCaps caps = Caps();
    CTrigOutSettingDlg dialog(args_.outputs.Get(), static_cast<unsigned short>(caps.lineCount), Panel());
    for (int i = 0; i < 8; ++i) {
      dialog.values[i] = args_.set->GetInt(TriggerSet::TriggerOutPos1 + static_cast<std::size_t>(i));
      dialog.values[8 + i] = args_.set->GetInt(TriggerSet::TriggerOutNeg1 + static_cast<std::size_t>(i));
    }
    const int answer = g_hooks.runOutputs ? g_hooks.runOutputs(dialog) : dialog.ShowModal();
    if (answer != wxID_OK) return;
    for (int i = 0; i < 8; ++i) {
      args_.set->SetInt(TriggerSet::TriggerOutPos1 + static_cast<std::size_t>(i), dialog.values[i]);
      args_.set->SetInt(TriggerSet::TriggerOutNeg1 + static_cast<std::size_t>(i), dialog.values[8 + i]);
    }
    if (args_.notify) args_.notify->Notify();
  }

  Args args_;
  std::unique_ptr<ConditionTabModel> tabs_;
  ConditionTabStrip* strip_ = nullptr;
  wxCheckBox* useBox_ = nullptr;
  wxCheckBox* useOut_ = nullptr;
  wxButton* outButton_ = nullptr;
  std::array<CDialogLx*, kKindCount> dialogs_{};
  wxPanel* area_ = nullptr;
  bool offers_ = true;
  bool initialised_ = false;
  // The packet kind is pressed only because the set uses no kind yet.
  bool defaultPacket_ = false;
};

TriggerSetPage* PageOf(wxWindow* page) {
  auto* wnd = dynamic_cast<PageWnd*>(page);
  return wnd ? static_cast<TriggerSetPage*>(wnd->GetClientData()) : nullptr;
}

}  // namespace

void SetTriggerUiHooks(TriggerUiHooks hooks) { g_hooks = std::move(hooks); }
const TriggerUiHooks& TriggerHooks() { return g_hooks; }

bool CreateTriggerSettingPage(ILogPropertyPageControl4Trigger** out, wxWindow** wnd, UINT templateId, wxWindow* parent,
                              const ComPtr<IGetPortDescription>& port, const ComPtr<IChangeNotify>& notify,
                              const ComPtr<TotalSetting::LogOpSetting>& logOp,
                              const ComPtr<TotalSetting::Trigger::Setting>& set, const ComPtr<ITriggerType>& inputs,
                              const ComPtr<ITriggerType>& outputs) {
  if (templateId != kTemplateTriggerSetPage) return false;
  wxWindow* w = nullptr;
  if (!WndImplWithRCObjectEx<TriggerSetPage, TriggerSetPage::Args>::Create(
          out, &w, parent, TriggerSetPage::Args{port, notify, logOp, set, inputs, outputs}))
    return false;
  if (wnd) *wnd = w;
  return true;
}

wxWindow* ConditionDialogOf(wxWindow* page, int kind) {
  TriggerSetPage* p = PageOf(page);
  return p && kind >= 0 && kind < kKindCount ? p->Dialog(kind) : nullptr;
}

ConditionTabModel* TabModelOf(wxWindow* page) {
  TriggerSetPage* p = PageOf(page);
  return p ? p->Tabs() : nullptr;
}

void ClickConditionTab(wxWindow* page, int position, bool ctrl) {
  if (TriggerSetPage* p = PageOf(page)) p->Click(position, ctrl);
}
