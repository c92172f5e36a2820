// The port, log-operation, VBUS and temporary-folder pages.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <filesystem>
#include <unistd.h>

#include "application/winapp/mainwnd/DialogLayout.h"
#include "application/winapp/mainwnd/UsbAddrEndpCriteriaDlg.h"
#include "application/winapp/settings/SettingHelpers.h"
#include "application/winapp/settingsui/PageBase.h"
#include "application/winapp/vbus/VbusRates.h"

namespace {

wxCheckBox* Check(wxWindow* parent, int id, UINT text) { return new wxCheckBox(parent, id, ResourceWxText(text)); }
wxStaticText* Label(wxWindow* parent, UINT text) { return new wxStaticText(parent, wxID_ANY, ResourceWxText(text)); }

// The period of the rate row matching the entry's sampling period, else of "100ms".
double ShownPeriod(const PortDeviceEntry* e) {
  const VbusRate* r = e ? FindVbusRateByValue(e->options.vbusSamplingRate) : nullptr;
  return r ? r->period : DefaultVbusRate().period;
}

// ===========================================================================================
// Port page

class PortPage : public PageObject<ILogPropertyPageControl>, public InterfaceImpl<IGetPortDescription> {
 public:
  static constexpr int kDevices = 1064, kForceHispeed = 249;
  struct Args {
    PortDeviceSource devices;
    ComPtr<TotalSetting::Config> config;
  };
  using Config = TotalSetting::Config;

  // An empty LogDevice leaves configuredPath_ empty, and Fill then takes the first device. The
  // config node is required; the device source may be empty.
  bool Setup(const Args& a) {
    devices_ = a.devices;
    config_ = a.config;
    if (!config_) return false;
    config_->GetString(Config::LogDevice, &configuredPath_);
    return true;
  }

  // Goes from the list selection through shown_ to the entry, and gives null before Build or with
  // nothing selected. The pointer leads into entries_, which Fill replaces each time the page is
  // shown, so callers must fetch it anew and not keep it. Other pages write the sampling period
  // through it.
  PortDeviceEntry* GetSelectedPort() override {
    if (!combo_) return nullptr;
    const int sel = combo_->GetSelection();
    if (sel == wxNOT_FOUND || static_cast<std::size_t>(sel) >= shown_.size()) return nullptr;
    return &entries_[shown_[static_cast<std::size_t>(sel)]];
  }

  IGetPortDescription* Port() { return static_cast<IGetPortDescription*>(this); }

  // Whether the process may still ask about a missing device (once per process).
  static bool& AskAboutMissingDevice() {
    // One flag for all port pages of the process. Returning a reference lets ResetPortPageQuestion
    // set it as well.
    static bool ask = true;
    return ask;
  }

 protected:
  void Build(wxPanel* p) override {
    auto* s = new wxBoxSizer(wxVERTICAL);
    s->Add(Label(p, 63108), 0, wxLEFT | wxRIGHT | wxTOP, 8);
    combo_ = new wxChoice(p, kDevices, wxDefaultPosition, wxSize(320, -1));
    s->Add(combo_, 0, wxEXPAND | wxALL, 8);
    s->Add(Check(p, kForceHispeed, 63109), 0, wxLEFT | wxRIGHT, 8);
    p->SetSizer(s);
    combo_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnSelChange(); });
    p->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnForceHispeed(); }, kForceHispeed);
    // Destroy events of child windows travel up to the panel too, so the source is compared first.
    // Dropping the timer with the panel keeps it from firing into a page that has no window left.
    p->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
      if (e.GetEventObject() == Panel()) timer_.reset();
      e.Skip();
    });
  }

  // Covers the check box only; the chosen device is stored by OnSelChange at the moment of the
  // choice.
  bool Exchange(bool save) override {
    if (save)
      config_->SetInt(Config::ForceHispeed, GetCheck(Panel(), kForceHispeed) ? 1 : 0);
    else
      SetCheck(Panel(), kForceHispeed, config_->GetInt(Config::ForceHispeed) != 0);
    return true;
  }

  void AfterInit() override {
    Fill();
    // The flag is cleared before the timer starts, so another port page opened during the wait
    // does not ask a second time.
    if (AskAboutMissingDevice() && combo_->IsEmpty()) {
      AskAboutMissingDevice() = false;
      timer_ = std::make_unique<wxTimer>();
      timer_->Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        timer_->Stop();
        ShowNoDeviceMessage();
      });
      // A single shot after half a second, so the message does not open from inside the page's own
      // initialisation.
      timer_->StartOnce(500);
    }
  }

  // Asks the device source again at each showing; the selection is found again by device path, not
  // by list position.
  void OnShowPage() override { Fill(); }

 private:
  static constexpr UINT kIdsNoDevice = 238;

  // Opened after the other messages of the dialog, never inside one, and never inside a yield
  // of the event loop, where it would stay unpainted and take no input.
  void ShowNoDeviceMessage() {
    if (IsDialogMessageShowing()) {
      // Tries again every 200 ms until the other message has gone.
      timer_->StartOnce(200);
    } else if (IsEventLoopYielding()) {
      // Queues the call on the panel for a later pass of the event loop, where the two tests are
      // made again.
      Panel()->CallAfter([this] { ShowNoDeviceMessage(); });
    } else {
      PageMessage(Panel(), wxOK | wxICON_WARNING, kIdsNoDevice);
    }
  }

  // Needs both the bit 4 in optionBits and a nonzero reconnectLine; a null entry gives false.
  // Other bits do not matter: 6 passes the mask, 3 does not.
  bool CanForceHispeed(const PortDeviceEntry* e) const {
    return e && (e->caps.optionBits & 4) != 0 && e->caps.reconnectLine != 0;
  }

  void Fill() {
    // The list, entries_ and shown_ are emptied together, because a list position is an index into
    // shown_ and that in turn an index into entries_.
    combo_->Clear();
    entries_.clear();
    shown_.clear();
    if (devices_) entries_ = devices_();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      PortDeviceEntry& e = entries_[i];
      combo_->Append(wxString::FromUTF8(e.displayName));
      shown_.push_back(i);
      // With no device configured the first one is adopted, and the comparison below then selects
      // it. This changes the page's copy only; the config is written when the user makes a choice.
      if (configuredPath_.empty()) configuredPath_ = e.devicePath;
      if (e.devicePath == configuredPath_) {
        selectedName_ = e.displayName;
        combo_->SetSelection(static_cast<int>(shown_.size() - 1));
        // Works inside the loop because the selection and its shown_ row are already set, which is
        // all GetSelectedPort needs.
        UpdateControls();
      }
    }
    // Reached without a selection when the list is empty or the configured device is not in it.
    // UpdateControls has not run then, so the check box is hidden here.
    if (combo_->GetSelection() == wxNOT_FOUND) Item(kForceHispeed)->Hide();
    // Without a unit there is nothing to choose: the toolkit's empty list takes no focus and
    // opens nothing, and it shows as disabled.
    combo_->Enable(!combo_->IsEmpty());
  }

  void UpdateControls() {
    const PortDeviceEntry* e = GetSelectedPort();
    if (!e || e->kind != kPortDeviceKindPlugin) return;
    const bool can = CanForceHispeed(e);
    Item(kForceHispeed)->Show(can);
    // Shows the option of the selected device, which may differ from the config value that
    // Exchange loaded.
    if (can) SetCheck(Panel(), kForceHispeed, e->options.forceHighSpeed != 0);
    // Showing or hiding a control does not move its neighbours, so the sizer has to run again.
    Panel()->Layout();
  }

  void OnSelChange() {
    const PortDeviceEntry* e = GetSelectedPort();
    if (!e) return;
    config_->SetString(Config::LogDevice, e->devicePath);
    // The page's copy must follow the config, or the next Fill would select the former device
    // again.
    configuredPath_ = e->devicePath;
    selectedName_ = e->displayName;
    UpdateControls();
  }

  void OnForceHispeed() {
    PortDeviceEntry* e = GetSelectedPort();
    // Also covers a null entry, so e can be used below.
    if (!CanForceHispeed(e)) return;
    const bool on = GetCheck(Panel(), kForceHispeed);
    // The click goes to the device entry and to the config, so a later UpdateControls shows the
    // same state.
    e->options.forceHighSpeed = on ? 1 : 0;
    config_->SetInt(Config::ForceHispeed, on ? 1 : 0);
  }

  PortDeviceSource devices_;
  ComPtr<Config> config_;
  std::string configuredPath_;
  std::string selectedName_;
  std::vector<PortDeviceEntry> entries_;
  std::vector<std::size_t> shown_;  // combo item -> entry
  wxChoice* combo_ = nullptr;
  std::unique_ptr<wxTimer> timer_;
};

// ===========================================================================================
// Log-operation page

class LogOpPage : public PageObject<ILogOpSettingPage> {
 public:
  // The three target buttons have consecutive ids, so the id is kTarget0 plus the stored value:
  // 1118, 1119 and 1120 stand for 0, 1 and 2. The next id, 1121, is taken by kOverrunStop.
  static constexpr int kOverrunStop = 1121, kOverrunGoOn = 1122, kTarget0 = 1118, kLimitSize = 1123,
                       kLimitFiles = 1124, kFilesText = 214, kHires = 1146, kMixed = 1147, kRate = 255,
                       kSelfFiltering = 1212;
  struct Args {
    ComPtr<IGetPortDescription> port;
    ComPtr<TotalSetting::LogOpSetting> node;
    int selfFiltering;
  };
  using LogOp = TotalSetting::LogOpSetting;

  // The settings node is required. The port may be null, and the page then acts as if no device
  // were selected.
  bool Setup(const Args& a) {
    port_ = a.port;
    node_ = a.node;
    selfFiltering_ = a.selfFiltering;
    return node_ != nullptr;
  }

  // Ticks the box again when the node asks for mixed capture and the present device can do it, for
  // instance after a load cleared the box for a device that could not. It does not clear the box.
  void SyncMixedCheck() override {
    if (node_->GetInt(LogOp::MixedUsbAndVbus) && !GetCheck(Panel(), kMixed) && PortDescriptionFlag17Set(port_.Get()))
      SetCheck(Panel(), kMixed, true);
  }
  int SelfFiltering() override { return selfFiltering_; }

 protected:
  void Build(wxPanel* p) override {
    auto* s = new wxBoxSizer(wxVERTICAL);
    auto* overrun = new wxStaticBoxSizer(wxVERTICAL, p, ResourceWxText(63110));
    overrun->Add(new wxRadioButton(p, kOverrunStop, ResourceWxText(63111), wxDefaultPosition, wxDefaultSize, wxRB_GROUP));
    overrun->Add(new wxRadioButton(p, kOverrunGoOn, ResourceWxText(63112)));
    s->Add(overrun, 0, wxEXPAND | wxALL, 6);
    auto* target = new wxStaticBoxSizer(wxVERTICAL, p, ResourceWxText(63113));
    // wxRB_GROUP starts a second group here; without it all five radio buttons would exclude one
    // another.
    target->Add(new wxRadioButton(p, kTarget0, ResourceWxText(63114), wxDefaultPosition, wxDefaultSize, wxRB_GROUP));
    target->Add(new wxRadioButton(p, kTarget0 + 1, ResourceWxText(63115)));
    target->Add(new wxRadioButton(p, kTarget0 + 2, ResourceWxText(63116)));
    s->Add(target, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
    auto* grid = new wxFlexGridSizer(3, 4, 6);
    grid->Add(Label(p, 63117), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(KeepOneLine(new wxTextCtrl(p, kLimitSize, "", wxDefaultPosition, wxSize(80, -1))));
    // Fills the third column of the first row, so that the next label starts the second row.
    grid->AddSpacer(1);
    grid->Add(Label(p, 63118), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(KeepOneLine(new wxTextCtrl(p, kLimitFiles, "", wxDefaultPosition, wxSize(80, -1))));
    grid->Add(new wxStaticText(p, kFilesText, ""), 0, wxALIGN_CENTER_VERTICAL);
    s->Add(grid, 0, wxALL, 6);
    s->Add(Check(p, kHires, 63119), 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);
    s->Add(Check(p, kMixed, 63120), 0, wxLEFT | wxRIGHT, 6);
    auto* rate = new wxBoxSizer(wxHORIZONTAL);
    rate->Add(Label(p, 63121), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 24);
    rate->Add(new wxChoice(p, kRate, wxDefaultPosition, wxSize(100, -1)), 0, wxLEFT, 6);
    s->Add(rate, 0, wxALL, 6);
    s->Add(Check(p, kSelfFiltering, 63122), 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);
    p->SetSizer(s);
    p->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnMixedClicked(); }, kMixed);
    p->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnSelfFilteringClicked(); }, kSelfFiltering);
    p->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnRateChanged(); }, kRate);
  }

  // Moves the values between controls and node in a fixed order. When saving, a failed number
  // check ends the call at once; the steps before it stay written and the later ones are not
  // reached.
  bool Exchange(bool save) override {
    wxWindow* p = Panel();
    PortDeviceEntry* e = port_ ? port_->GetSelectedPort() : nullptr;
    // 1. The two radio groups.
    if (save) {
      node_->SetInt(LogOp::OpOnOverrun, GetCheck(p, kOverrunGoOn) ? 1 : 0);
      // The last ticked button wins; with none ticked the target is 0.
      int target = 0;
      for (int k = 0; k < 3; ++k)
        if (GetCheck(p, kTarget0 + k)) target = k;
      // The choice left as it was shown keeps the stored value.
      node_->SetInt(LogOp::RecordingTarget, target == shownTarget_ ? storedTarget_ : target);
    } else {
      SetCheck(p, node_->GetInt(LogOp::OpOnOverrun) == 1 ? kOverrunGoOn : kOverrunStop, true);
      // A value none of the three buttons stands for (a hand-edited file: any other value takes a
      // new log) shows as the default choice; it stays stored until another choice is made.
      storedTarget_ = node_->GetInt(LogOp::RecordingTarget);
      // With 7 stored and a default of 1, button 1 is shown; a save with button 1 still chosen
      // writes 7 back, while choosing button 2 writes 2.
      shownTarget_ = storedTarget_;
      if (shownTarget_ < 0 || shownTarget_ >= 3)
        shownTarget_ = static_cast<int>(LogOp::kLeaves[LogOp::RecordingTarget].number);
      SetCheck(p, kTarget0 + shownTarget_, true);
    }
    // 2. The size limit, up to 2048 MB, or 4095 MB while Ctrl is held.
    if (save) {
      std::uint64_t v = 0;
      // Read at the moment of the save, so a size of 3000 passes only while Ctrl is down. This
      // holds for the saves made by check box clicks too.
      const std::uint64_t hi = IsCtrlKeyDown() ? 4095 : 2048;
      if (!ParseUnsigned(GetText(p, kLimitSize), &v) || v < 1 || v > hi) return RangeFailure(p, kLimitSize, 1, hi);
      node_->SetUInt(LogOp::LimitLogSizeInMByte2, static_cast<unsigned>(v));
    } else {
      SetText(p, kLimitSize, std::to_string(node_->GetUInt(LogOp::LimitLogSizeInMByte2)));
    }
    // 3. The file count; with a device, from 2 to its maximum.
    if (save) {
      std::uint64_t v = 0;
      // The 32-bit bound comes first because it guards the cast below. The range from 2 to the
      // maximum needs a device, so without one any 32-bit number is accepted.
      if (!ParseUnsigned(GetText(p, kLimitFiles), &v) || v > 0xFFFFFFFFu)
        return RangeFailure(p, kLimitFiles, e ? 2 : 0, e ? MaxFiles() : 0xFFFFFFFFu);
      node_->SetUInt(LogOp::LimitFiles, static_cast<unsigned>(v));
      if (e && (v < 2 || v > MaxFiles())) return RangeFailure(p, kLimitFiles, 2, MaxFiles());
    } else {
      SetText(p, kLimitFiles, std::to_string(node_->GetUInt(LogOp::LimitFiles)));
    }
    // 4., 5. High-resolution time stamps; mixed capture only where the device can.
    if (save) {
      node_->SetInt(LogOp::CaptureHiresoTime, GetCheck(p, kHires) ? 1 : 0);
      // The box is cleared before it is read, so a device without mixed capture stores 0.
      if (!PortDescriptionFlag17Set(port_.Get())) SetCheck(p, kMixed, false);
      node_->SetInt(LogOp::MixedUsbAndVbus, GetCheck(p, kMixed) ? 1 : 0);
    } else {
      SetCheck(p, kHires, node_->GetInt(LogOp::CaptureHiresoTime) != 0);
      SetCheck(p, kMixed, node_->GetInt(LogOp::MixedUsbAndVbus) != 0);
      // Loading clears only the box and leaves the node alone, which lets SyncMixedCheck tick it
      // again once a capable device is selected.
      if (!PortDescriptionFlag17Set(port_.Get())) SetCheck(p, kMixed, false);
    }
    // 6. The device's sampling period for a mixed capture.
    if (save && node_->GetInt(LogOp::MixedUsbAndVbus) && e)
      node_->SetDouble(LogOp::VbusSamplingRate, e->options.vbusSamplingRate);
    // 7. Self-filtering, kept for the program run.
    if (save)
      selfFiltering_ = GetCheck(p, kSelfFiltering) ? 1 : 0;
    else
      SetCheck(p, kSelfFiltering, selfFiltering_ != 0);
    return true;
  }

  void AfterInit() override { ShowFileCount(); }

  // The device may have been changed on the port page since the last showing, so everything that
  // depends on its capabilities is worked out again here.
  void OnShowPage() override {
    wxWindow* p = Panel();
    const PortDeviceEntry* e = port_ ? port_->GetSelectedPort() : nullptr;
    ShowFileCount();
    const bool hires = e && e->caps.hiresTime;
    const int hiresIds[] = {kOverrunStop, kOverrunGoOn, kHires};
    // The two overrun choices share the condition of the time stamp box and are disabled together
    // with it.
    SetDlgItemsEnabled(p, hiresIds, hires);
    const int hiresBox[] = {kHires};
    // A nonzero second byte of bytes7to8 takes the choice away: the box is no longer offered but
    // is ticked, so the next save stores CaptureHiresoTime as 1.
    if (e && e->caps.bytes7to8[1]) {
      ShowDlgItems(p, hiresBox, false, false);
      CheckDlgItems(p, hiresBox, true);
    } else {
      ShowDlgItems(p, hiresBox, true, false);
    }
    const bool vbus = e && e->caps.vbusCapture != 0;
    const int vbusIds[] = {kMixed, kRate};
    SetDlgItemsEnabled(p, vbusIds, vbus);
    // The list is refilled only for a device that can capture VBUS; for others it stays disabled
    // with its former rows.
    if (vbus) {
      FillVbusRateCombo(static_cast<wxChoice*>(Item(kRate)), e->caps.vbusCapture, ShownPeriod(e));
      // The group call above has enabled the rate list along with the mixed box; this narrows it
      // again, as a rate matters only while mixed capture is ticked.
      SetDlgItemEnabled(p, kRate, GetCheck(p, kMixed));
    }
  }

 private:
  // Without a device the result is 2, the same as the lower bound that Exchange applies when there
  // is one.
  unsigned MaxFiles() const {
    const PortDeviceEntry* e = port_ ? port_->GetSelectedPort() : nullptr;
    return e ? e->caps.maxRepeatDocuments : 2;
  }

  void ShowFileCount() {
    const std::string format = pelmor::ui::LoadResourceString(62877);
    if (auto* t = dynamic_cast<wxStaticText*>(Item(kFilesText)))
      t->SetLabel(wxString::FromUTF8(pelmor::ui::FormatText(format.c_str(), MaxFiles())));
  }

  void OnMixedClicked() {
    if (PortDescriptionFlag17Set(port_.Get())) {
      // Saves the whole page, so that the node follows the click. A bad number can stop the save
      // before the mixed option is reached, which is why the next line reads the box and not the
      // node.
      Exchange(true);
      SetDlgItemEnabled(Panel(), kRate, GetCheck(Panel(), kMixed));
    } else {
      PageMessage(Panel(), wxOK | wxICON_INFORMATION, 275);
      // Undoes the tick the click has just made; the node was not touched.
      SetCheck(Panel(), kMixed, false);
    }
  }

  // Changes the selected device's entry, not the node. The node receives the period in step 6 of
  // Exchange, and only with mixed capture on.
  void OnRateChanged() {
    auto* combo = static_cast<wxChoice*>(Item(kRate));
    const VbusRate* r = FindVbusRateByName(combo->GetStringSelection().utf8_string());
    if (PortDeviceEntry* e = port_ ? port_->GetSelectedPort() : nullptr; e && r) e->options.vbusSamplingRate = r->period;
  }

  void OnSelfFilteringClicked() {
    Exchange(true);
    // Tests the member, not the box: the save sets it in its last step, after both numbers have
    // passed their checks.
    if (selfFiltering_) PageMessage(Panel(), wxOK, 62866);
  }

  ComPtr<IGetPortDescription> port_;
  ComPtr<LogOp> node_;
  int selfFiltering_ = 0;
  // The stored RecordingTarget and the choice that stands for it on the page.
  int storedTarget_ = 1, shownTarget_ = 1;
};

// ===========================================================================================
// VBUS page

class VbusPage : public PageObject<ILogPropertyPageControl> {
 public:
  static constexpr int kRate = 255, kDays = 256, kHours = 257, kMinutes = 258, kSeconds = 259;
  struct Args {
    ComPtr<IGetPortDescription> port;
    ComPtr<TotalSetting::LogOpSetting> node;
  };
  using LogOp = TotalSetting::LogOpSetting;

  bool Setup(const Args& a) {
    port_ = a.port;
    node_ = a.node;
    return node_ != nullptr;
  }

  // Before showing, the list shows the row of the device's sampling period, else "100ms".
  bool Show(bool show, const wxRect* place) override {
    wxWindow* w = GetWnd();
    if (!w) return false;
    if (place) w->SetSize(*place);
    // Taken before the change, as the result tells whether the page was visible until now.
    const bool was = w->IsShown();
    if (show) {
      // Has to come first: it fills the list, and SelectLabel can select only a row that is
      // already there.
      OnShowPage();
      const PortDeviceEntry* e = port_ ? port_->GetSelectedPort() : nullptr;
      const VbusRate* r = e ? FindVbusRateByValue(e->options.vbusSamplingRate) : nullptr;
      SelectLabel((r ? r : &DefaultVbusRate())->label);
    }
    w->Show(show);
    return was;
  }

 protected:
  void Build(wxPanel* p) override {
    auto* s = new wxFlexGridSizer(2, 6, 8);
    s->Add(Label(p, 63123), 0, wxALIGN_CENTER_VERTICAL);
    s->Add(new wxChoice(p, kRate, wxDefaultPosition, wxSize(100, -1)));
    s->Add(Label(p, 63124), 0, wxALIGN_CENTER_VERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    const int ids[] = {kDays, kHours, kMinutes, kSeconds};
    const UINT units[] = {63125, 63126, 63127, 63128};
    for (int k = 0; k < 4; ++k) {
      row->Add(KeepOneLine(new wxTextCtrl(p, ids[k], "", wxDefaultPosition, wxSize(56, -1))));
      row->Add(Label(p, units[k]), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 4);
    }
    s->Add(row);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(s, 0, wxALL, 8);
    p->SetSizer(outer);
    p->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnRateChanged(); }, kRate);
  }

  bool Exchange(bool save) override {
    wxWindow* p = Panel();
    if (!save) {
      // A stored period that matches no known rate leaves the selection as it is.
      if (const VbusRate* r = FindVbusRateByValue(node_->GetDouble(LogOp::VbusSamplingRate))) SelectLabel(r->label);
      WriteDuration(node_->GetUInt64(LogOp::VbusLimitTime));
      return true;
    }
    PortDeviceEntry* e = port_ ? port_->GetSelectedPort() : nullptr;
    // Taken from the device entry and not from the list, because OnRateChanged has already put the
    // user's choice there. Without a device the stored period is kept.
    if (e) node_->SetDouble(LogOp::VbusSamplingRate, e->options.vbusSamplingRate);
    auto* combo = static_cast<wxChoice*>(Item(kRate));
    const VbusRate* row = FindVbusRateByName(combo->GetStringSelection().utf8_string());
    const int ids[] = {kDays, kHours, kMinutes, kSeconds};
    // The smaller units stop just below the next larger one, so 24 hours must be typed as 1 day.
    const std::uint64_t limits[] = {9999, 23, 59, 59};
    std::uint64_t parts[4] = {};
    for (int k = 0; k < 4; ++k) {
      const std::string text = GetText(p, ids[k]);
      // A blank field counts as 0, which parts already holds. WriteDuration relies on this when it
      // leaves leading units empty.
      if (text.find_first_not_of(" \t") == std::string::npos) continue;
      if (!ParseUnsigned(text, &parts[k]) || parts[k] > limits[k]) return RangeFailure(p, ids[k], 0, limits[k]);
    }
    // Folds the units from the largest down: 1 day, 2 hours, 3 minutes and 4 seconds become 26
    // hours, 1563 minutes and then 93784 seconds. The largest input gives 863999999.
    const std::uint64_t t = ((parts[0] * 24 + parts[1]) * 60 + parts[2]) * 60 + parts[3];
    if (row) {
      const std::uint64_t perSecond = row->samplesPerSecond * 6;
      // The product of duration and rate may reach 0x80000000 but not pass it. At 1000 samples per
      // second perSecond is 6000 and the longest duration 357913 seconds, shown as 4 days, 3
      // hours, 25 minutes and 13 seconds. The division rounds down, so that duration passes the
      // same test.
      if (t * perSecond > 0x80000000ull) {
        const std::uint64_t longest = 0x80000000ull / perSecond;
        const int answer = PageMessage(p, wxYES_NO | wxICON_WARNING, kIdsTooLong, static_cast<unsigned>(longest / 86400),
                                       static_cast<unsigned>(longest / 3600 % 24),
                                       static_cast<unsigned>(longest / 60 % 60), static_cast<unsigned>(longest % 60));
        // Yes only puts the longest duration into the fields. The save still fails, so the user
        // sees the new values and has to confirm once more.
        if (answer == wxYES) WriteDuration(longest);
        return false;
      }
    }
    // Reached only with a duration that passed the checks; after a failure the former one stays
    // stored.
    node_->SetUInt64(LogOp::VbusLimitTime, t);
    return true;
  }

  void OnShowPage() override {
    const PortDeviceEntry* e = port_ ? port_->GetSelectedPort() : nullptr;
    const bool vbus = e && e->caps.vbusCapture != 0;
    const int ids[] = {kRate, kDays, kHours, kMinutes, kSeconds};
    SetDlgItemsEnabled(Panel(), ids, vbus);
    // ShownPeriod reads the device entry, so a rate chosen on the log-operation page for the same
    // entry is the one shown here.
    if (vbus) FillVbusRateCombo(static_cast<wxChoice*>(Item(kRate)), e->caps.vbusCapture, ShownPeriod(e));
  }

 private:
  static constexpr UINT kIdsTooLong = 267;

  void SelectLabel(const char* label) {
    auto* combo = static_cast<wxChoice*>(Item(kRate));
    // The search is case-sensitive, and a label the list does not offer leaves the selection
    // unchanged.
    const int at = combo->FindString(wxString::FromUTF8(label), true);
    if (at != wxNOT_FOUND) combo->SetSelection(at);
  }

  // Days, hours, minutes, seconds from the largest unit down; leading zero units stay empty.
  void WriteDuration(std::uint64_t t) {
    const std::uint64_t parts[] = {t / 86400, t / 3600 % 24, t / 60 % 60, t % 60};
    const int ids[] = {kDays, kHours, kMinutes, kSeconds};
    // Turns true at the first unit that is not zero and stays so: 3600 seconds give an empty day
    // field, then 1, 0 and 0. A duration of 0 leaves all four empty, which Exchange reads back as
    // 0.
    bool started = false;
    for (int k = 0; k < 4; ++k) {
      started = started || parts[k] != 0;
      SetText(Panel(), ids[k], started ? std::to_string(parts[k]) : std::string());
    }
  }

  void OnRateChanged() {
    auto* combo = static_cast<wxChoice*>(Item(kRate));
    const VbusRate* r = FindVbusRateByName(combo->GetStringSelection().utf8_string());
    // The period goes to the selected device; Exchange copies it into the node at the next save.
    if (PortDeviceEntry* e = port_ ? port_->GetSelectedPort() : nullptr; e && r) e->options.vbusSamplingRate = r->period;
  }

  ComPtr<IGetPortDescription> port_;
  ComPtr<LogOp> node_;
};

// ===========================================================================================
// Temporary-folder page

class TemporaryPage : public PageObject<ILogPropertyPageControl> {
 public:
  static constexpr int kUseDefault = 1083, kPath = 1084, kBrowse = 1085, kWarn = 1086, kStop = 1087, kSize = 1088;
  using Temp = TotalSetting::TemporarySetting;

  bool Setup(const ComPtr<Temp>& node) {
    node_ = node;
    return node_ != nullptr;
  }

 protected:
  void Build(wxPanel* p) override {
    auto* s = new wxBoxSizer(wxVERTICAL);
    s->Add(Check(p, kUseDefault, 63129), 0, wxALL, 8);
    auto* path = new wxBoxSizer(wxHORIZONTAL);
    path->Add(Label(p, 63130), 0, wxALIGN_CENTER_VERTICAL);
    auto* folder = KeepOneLine(new wxTextCtrl(p, kPath, "", wxDefaultPosition, wxSize(240, -1)));
    path->Add(folder, 1, wxLEFT | wxRIGHT, 6);
    path->Add(new wxButton(p, kBrowse, ResourceWxText(63131)));
    s->Add(path, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    s->Add(Check(p, kStop, 63132), 0, wxLEFT | wxRIGHT | wxTOP, 8);
    s->Add(Check(p, kWarn, 63133), 0, wxLEFT | wxRIGHT | wxTOP, 8);
    auto* size = new wxBoxSizer(wxHORIZONTAL);
    size->Add(Label(p, 63134), 0, wxALIGN_CENTER_VERTICAL);
    size->Add(KeepOneLine(new wxTextCtrl(p, kSize, "", wxDefaultPosition, wxSize(80, -1))), 0, wxLEFT, 6);
    s->Add(size, 0, wxALL, 8);
    p->SetSizer(s);
    p->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateControls(); }, kUseDefault);
    // Each box passes its own option first and the opposite one second, so a single handler serves
    // both.
    p->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnExclusive(Temp::WarnOnLowSpace, Temp::StopOnLowSpace); }, kWarn);
    p->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnExclusive(Temp::StopOnLowSpace, Temp::WarnOnLowSpace); }, kStop);
    p->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); }, kBrowse);
  }

  bool Exchange(bool save) override {
    wxWindow* p = Panel();
    if (!save) {
      SetCheck(p, kUseDefault, node_->GetInt(Temp::UseDefaultTempPath) != 0);
      // Starts empty because GetString leaves it untouched when the element has no text; the field
      // is then cleared.
      std::string path;
      node_->GetString(Temp::TempPathName, &path);
      SetText(p, kPath, path);
      SetCheck(p, kStop, node_->GetInt(Temp::StopOnLowSpace) != 0);
      SetCheck(p, kWarn, node_->GetInt(Temp::WarnOnLowSpace) != 0);
      SetText(p, kSize, std::to_string(node_->GetUInt(Temp::LowSpaceSize)));
      return true;
    }
    // The options go in before the size is checked: a size being typed does not hold back a
    // click on an option (the controls follow the clicked box).
    node_->SetInt(Temp::UseDefaultTempPath, GetCheck(p, kUseDefault) ? 1 : 0);
    node_->SetString(Temp::TempPathName, GetText(p, kPath));
    node_->SetInt(Temp::StopOnLowSpace, GetCheck(p, kStop) ? 1 : 0);
    node_->SetInt(Temp::WarnOnLowSpace, GetCheck(p, kWarn) ? 1 : 0);
    std::uint64_t size = 0;
    // The bound is what fits the 32-bit setting; 0 is accepted. On failure only the size keeps its
    // stored value, as the options are already written.
    if (!ParseUnsigned(GetText(p, kSize), &size) || size > 0xFFFFFFFFu) return RangeFailure(p, kSize, 0, 0xFFFFFFFFu);
    node_->SetUInt(Temp::LowSpaceSize, static_cast<unsigned>(size));
    return true;
  }

  // UpdateControls saves the page before anything else, so the controls must have been loaded by
  // now; otherwise their blank state would go into the node.
  void AfterInit() override { UpdateControls(); }

 private:
  void UpdateControls() {
    // The result is not used: even when the size is refused, the options tested below have been
    // stored.
    Exchange(true);
    const bool own = node_->GetInt(Temp::UseDefaultTempPath) == 0;
    SetDlgItemEnabled(Panel(), kPath, own);
    SetDlgItemEnabled(Panel(), kBrowse, own);
    // The size has a use only while one of the two low-space options is on.
    SetDlgItemEnabled(Panel(), kSize, node_->GetInt(Temp::WarnOnLowSpace) || node_->GetInt(Temp::StopOnLowSpace));
  }

  // The clicked option clears the other one: the two are never set together.
  void OnExclusive(std::size_t clicked, std::size_t other) {
    // For a moment the node can hold both options. With Warn set and Stop clicked, both are 1
    // after the save; then Warn goes to 0, and the load unticks its box. The load also puts the
    // stored size back over one that was refused. Unticking a box clears nothing else, so both may
    // be off.
    Exchange(true);
    if (node_->GetInt(clicked)) {
      node_->SetInt(other, 0);
      Exchange(false);
    }
    UpdateControls();
  }

  void OnBrowse() {
    // Saves first, so that the typed path is where the browser starts and the load further down
    // does not lose other edits.
    Exchange(true);
    std::string start, chosen;
    node_->GetString(Temp::TempPathName, &start);
    // Without a chosen folder the stored path and the field stay as they are.
    if (!BrowseForFolder(Panel(), start, &chosen)) return;
    // Checked before storing, so a folder that is refused does not replace the former path.
    if (!IsUsableTempFolder(chosen)) {
      PageMessage(Panel(), wxOK | wxICON_WARNING, 63150);
      return;
    }
    node_->SetString(Temp::TempPathName, chosen);
    Exchange(false);
    UpdateControls();
  }

  ComPtr<Temp> node_;
};

}  // namespace

// Accepts an existing directory, given by an absolute path, in which the process can make files:
// that takes write and search permission, hence W_OK with X_OK. An empty path is not absolute and
// fails at once. The error code overload keeps a failed lookup from throwing.
bool IsUsableTempFolder(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p(path);
  return p.is_absolute() && std::filesystem::is_directory(p, ec) && access(path.c_str(), W_OK | X_OK) == 0;
}

// ---- creators ----

namespace {
// Common part of the creators below: a template id other than the expected one is refused before
// anything is made. The caller may pass null for wnd when it does not need the window.
template <class T, class I, class Arg>
bool MakePage(I** out, wxWindow** wnd, UINT templateId, UINT expected, wxWindow* parent, const Arg& arg) {
  if (templateId != expected) return false;
  wxWindow* w = nullptr;
  if (!WndImplWithRCObjectEx<T, Arg>::Create(out, &w, parent, arg)) return false;
  if (wnd) *wnd = w;
  return true;
}
}  // namespace

bool CreatePortSettingPage(ILogPropertyPageControl** out, wxWindow** wnd, UINT templateId, wxWindow* parent,
                           PortDeviceSource devices, const ComPtr<TotalSetting::Config>& config,
                           IGetPortDescription** port) {
  ILogPropertyPageControl* page = nullptr;
  if (!MakePage<PortPage>(&page, wnd, templateId, kTemplatePortPage, parent, PortPage::Args{std::move(devices), config}))
    return false;
  *out = page;
  // The port is a second interface of the same page object, not an object of its own. The casts
  // lead from the page interface down to the exact class that MakePage created, so they must
  // change along with it. The caller gets a reference of its own here and has to release it apart
  // from the page.
  if (port) {
    *port = static_cast<WndImplWithRCObjectEx<PortPage, PortPage::Args>*>(
                static_cast<InterfaceImplWithFinalRelease<RCObjectMultiThreadModel, ILogPropertyPageControl>*>(page))
                ->Port();
    (*port)->AddRef();
  }
  return true;
}

// The value of selfFiltering only seeds the page; the caller reads the current state back through
// SelfFiltering.
bool CreateLogOpSettingPage(ILogOpSettingPage** out, wxWindow** wnd, UINT templateId, wxWindow* parent,
                            const ComPtr<IGetPortDescription>& port, const ComPtr<TotalSetting::LogOpSetting>& node,
                            int selfFiltering) {
  return MakePage<LogOpPage>(out, wnd, templateId, kTemplateLogOpPage, parent, LogOpPage::Args{port, node, selfFiltering});
}

bool CreateVbusSettingPage(ILogPropertyPageControl** out, wxWindow** wnd, UINT templateId, wxWindow* parent,
                           const ComPtr<IGetPortDescription>& port, const ComPtr<TotalSetting::LogOpSetting>& node) {
  return MakePage<VbusPage>(out, wnd, templateId, kTemplateVbusPage, parent, VbusPage::Args{port, node});
}

bool CreateTemporarySettingPage(ILogPropertyPageControl** out, wxWindow** wnd, UINT templateId, wxWindow* parent,
                                const ComPtr<TotalSetting::TemporarySetting>& node) {
  // The node itself is the argument, as TemporaryPage::Setup takes no Args structure.
  return MakePage<TemporaryPage>(out, wnd, templateId, kTemplateTemporaryPage, parent, node);
}

// With true, the next port page that finds no device may show its message again; with false, none
// does.
void ResetPortPageQuestion(bool ask) { PortPage::AskAboutMissingDevice() = ask; }
