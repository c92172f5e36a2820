// The application's capture part: the log controller and its hooks, the capture commands, the
// selected log device, arrival and removal reports, and the device poll and VBUS timers.
#include <wx/docmdi.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "application/winapp/app/plugins/DeviceError.h"
#include "application/winapp/app/plugins/LogDevicePlugins.h"
#include "application/winapp/app/plugins/PluginMessages.h"
#include "application/winapp/app/shell/AppValues.h"
#include "application/winapp/app/shell/CaptureStorage.h"
#include "application/winapp/app/shell/Documents.h"
#include "application/winapp/app/shell/MainFrame.h"
#include "application/winapp/app/shell/Menus.h"
#include "application/winapp/app/shell/PelmorApp.h"
#include "application/winapp/capture/LogDevice.h"
#include "application/winapp/foundation/ui/ProgressPopups.h"
#include "application/winapp/foundation/ui/SyncWnd.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/mainwnd/SmallDialogs.h"
#include "application/winapp/mainwnd/VbusReadingBar.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"

namespace {

// Turns menu commands, timer ticks and device reports into starts and stops of the log controller,
// and keeps the VBUS reading bar in step with the selected unit. The path in captureSettings_
// names that unit: StartCapture looks it up and handles popups and failures, then
// OpenAndStartCapture prepares the temp folder, status text and target document before it calls
// the controller. Plug-in reports are queued to the UI thread, where OnLogDeviceChanged may select
// another path and drops vbusEntry_, the cached lookup behind the VBUS menu item and timer.
// CreateLogControllerStep has to run before a capture can start; without a controller the
// application counts as idle.
bool ReadsVbus(const LogDeviceEntry& entry) { return entry.caps.vbusReadings != 0; }

}  // namespace

// ---- start-up and shut-down ----

void CPelmorApp::CreateLogControllerStep() {
  // The plug-ins serve the units the capture devices open, and fresh entries take the settings
  // in force.
  SetLogDeviceFinder(&FindPluginDevice);
  // The settings are read each time an entry is completed, not once at start-up, so a changed
  // captureSettings_ applies from the next lookup on. FindLogDeviceWith depends on this and
  // applies no settings itself.
  SetLogDeviceEntryCompleter([this](LogDeviceEntry& entry) {
    ApplySettingsToDevice(captureSettings_, entry.CapsBytes(), &entry.options, &entry.filter, entry.trigger);
  });
  LogControllerHooks hooks;
  hooks.post = [](std::function<void()> work) { ScheduleOnUiThread(std::move(work), 0); };
  hooks.createDocument = [this](bool vbus, IDocControllerFromLC** out) -> bool {
    *out = nullptr;
    // Success needs both a true result and a document controller in *out, so the caller never gets
    // true together with a null pointer.
    return CreateCaptureDocument(vbus, out) && *out;
  };
  hooks.showError = [this](UINT id) {
    CloseStartPopup();
    // StartCapture clears this flag before a start and passes it to OnStartFailure afterwards, so
    // the choice of a further error message can take into account that the user has already been
    // told something.
    startToldUser_ = true;
    ShowMessage(pelmor::ui::LoadResourceString(id));
  };
  hooks.warnFullSpeed = [this](const LogDeviceInfo& device, bool* dontAskAgain) {
    CloseStartPopup();
    startToldUser_ = true;
    CDlgWarnFullSpeed dialog(mainFrame_, device.deviceTypeName);
    // The "don't ask again" choice counts only with OK: ticking the box and then cancelling
    // refuses the start and leaves *dontAskAgain false, so the question can come again.
    const bool accepted = dialog.ShowModal() == wxID_OK;
    *dontAskAgain = accepted && dialog.DontWarnAgain();
    return accepted;
  };
  hooks.repeatCount = [this] { return captureSettings_.logOp.LimitFiles; };
  SetLogControllerHooks(std::move(hooks));
  ILogController* controller = nullptr;
  // Attach takes over the reference that CreateLogController returned, without adding another. If
  // creation fails, logController_ stays null, which IsIdle reports as idle and
  // OpenAndStartCapture turns into kDeviceErrorStartFailed.
  if (CreateLogController(&controller)) logController_ = ComPtr<ILogController>::Attach(controller);
  // A capture holds off the system's sleep until it has been stopped; without a system bus
  // there is no watch.
  std::weak_ptr<bool> alive = alive_;
  sleepWatch_ = std::make_unique<SleepWatch>(
      ConnectLoginManager([this, alive](bool sleeping) {
        // The weak pointer is tested before `this` is used, because a sleep announcement may
        // arrive when the application object is already going away. alive_ is declared after
        // sleepWatch_ and is therefore destroyed before it.
        if (!alive.expired()) OnPrepareForSleep(sleeping);
      }),
      [this] { return !IsIdle(); }, [this] { StopCapture(); });

  // Every log document learns the controller and how a running capture words its status.
  CPelmorDoc::SetCaptureHooks([this] { return StopCapture(); },
                              [this] { return static_cast<std::uint32_t>(captureSettings_.logOp.LimitLogSizeInMByte2); },
                              [this] { CloseCaptureInfo(); });
}

void CPelmorApp::StartLogDeviceWatchStep() {
  std::weak_ptr<bool> alive = alive_;
  LogDeviceNotification* notification = nullptr;
  // A report can come from a plug-in's thread, so it only moves the change into a call for the UI
  // thread. The alive test sits inside that queued call, since the application may end between the
  // report and its handling.
  LogDeviceNotification::Create(
      [this, alive](LogDeviceChange change) {
        ScheduleOnUiThread(
            [this, alive, change = std::move(change)] {
              if (!alive.expired()) OnLogDeviceChanged(change);
            },
            0);
      },
      &notification);
  logDeviceNotification_ = ComPtr<LogDeviceNotification>::Attach(notification);
  StartLogDeviceWatch(notification);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnDevicePollTimer(); }, kTimerDevicePoll);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnVbusPollTimer(); }, kTimerVbusPoll);
  // With an owner and an id set, each timer sends its ticks to the handlers bound just above.
  // Neither timer starts here; EnableDevicePollTimer and UpdateVbusPollTimer decide that.
  devicePollTimer_.SetOwner(this, kTimerDevicePoll);
  vbusPollTimer_.SetOwner(this, kTimerVbusPoll);
}

void CPelmorApp::ReleaseLogDeviceNotification() {
  // The plug-ins may still report from their threads: nothing is posted from now on.
  if (logDeviceNotification_) logDeviceNotification_->Detach();
  // A change that was queued before the detach can still reach OnLogDeviceChanged while alive_
  // exists; detaching does not take it back.
  logDeviceNotification_ = nullptr;
  devicePollTimer_.Stop();
  vbusPollTimer_.Stop();
}

// Needs the main frame to exist, as the frame is used without a null test. The handlers are bound
// to the frame but work on the application.
void CPelmorApp::BindCaptureCommands() {
  CMainFrame* frame = mainFrame_;
  auto menu = [frame](UINT command, std::function<void()> run) {
    frame->Bind(wxEVT_MENU, [run](wxCommandEvent&) { run(); }, MenuCommandId(command));
  };
  menu(kCmdStart, [this] { OnStart(); });
  menu(kCmdStop, [this] { OnStop(); });
  menu(kCmdStopAlways, [this] { OnStop(); });
  menu(kCmdToggleCapture, [this] { OnToggleCapture(); });
  menu(kCmdModeNormal, [this] { OnMode(kCaptureModeNormal); });
  menu(kCmdModeRepeat, [this] { OnMode(kCaptureModeRepeat); });
  menu(kCmdModeVbus, [this] { OnMode(kCaptureModeVbus); });
  menu(kCmdVbusMonitor, [this] { OnVbusMonitor(); });
  // kCmdStopAlways has a handler above but is left out here, so OnUpdateCaptureCommand does not
  // set its state; when nothing runs, StopCapture simply returns false. The command is captured by
  // value because the loop variable is gone when the event arrives.
  for (UINT command : {kCmdStart, kCmdStop, kCmdToggleCapture, kCmdModeNormal, kCmdModeRepeat, kCmdModeVbus,
                       kCmdIdleOnly})
    frame->Bind(wxEVT_UPDATE_UI, [this, command](wxUpdateUIEvent& e) { OnUpdateCaptureCommand(command, e); },
                MenuCommandId(command));
  frame->Bind(wxEVT_UPDATE_UI,
              [this](wxUpdateUIEvent& e) {
                // This runs on every update event, so it uses the cached entry: a device search
                // happens only while the cache is empty. The check mark is set only for an enabled
                // item.
                const bool enabled = SelectedDeviceReadsVbus();
                e.Enable(enabled);
                if (enabled && e.IsCheckable()) e.Check(IsVbusMonitorShown());
              },
              MenuCommandId(kCmdVbusMonitor));
}

// captureStatusText_ and captureDeviceType_ must already hold the texts of the capture being
// started; OpenAndStartCapture fills them first. The running state and the backlog are asked for
// at each call instead, and a missing controller gives a backlog of 0.
void CPelmorApp::AttachDocument(CPelmorDoc* doc) {
  doc->Core().SetLogController(logController_.Get());
  CaptureStatusSource status;
  status.isRunning = [this] { return !IsIdle(); };
  status.backlog = [this] { return logController_ ? logController_->GetDeviceBacklog() : 0u; };
  status.format = captureStatusText_;
  status.deviceType = captureDeviceType_;
  doc->Core().SetCaptureStatusSource(std::move(status));
}

void CPelmorApp::AttachVbusReadingBar() {
  CMainFrame* frame = mainFrame_;
  wxWindow* documents = frame->GetClientWindow();
  if (!documents) return;
  auto* bar = new VbusReadingBar();
  if (!bar->Create(frame)) {
    bar->Destroy();
    return;
  }
  // A sizer gives no room to a hidden window, so the documents fill the whole frame until the bar
  // is shown. Their proportion of 1 against the bar's 0 gives them all the height the bar does not
  // need.
  bar->Hide();
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(bar, 0, wxEXPAND);
  column->Add(documents, 1, wxEXPAND);
  frame->SetSizer(column);
  // The casts keep the bits: -1, which the VBUS code here passes to the frame when there is no
  // reading, would arrive at the bar as 4294967295.
  frame->AttachVbusBar(bar, [bar](int millivolts, int milliamperes) {
    bar->ShowVbusReading(static_cast<std::uint32_t>(millivolts), static_cast<std::uint32_t>(milliamperes));
  });
}

// ---- capture commands ----

bool CPelmorApp::IsIdle() { return !logController_ || !logController_->IsRunning(); }

void CPelmorApp::OnToggleCapture() {
  if (IsInitialising()) return;
  if (!IsIdle())
    StopCapture();
  else
    StartCapture(false);
}

void CPelmorApp::OnMode(std::int32_t mode) {
  if (!logController_) return;
  // The mode is set before StartCapture checks for start-up or a running capture, so SetMode is
  // called even when no start follows.
  logController_->SetMode(mode);
  StartCapture(false);
}

void CPelmorApp::OnUpdateCaptureCommand(UINT command, wxUpdateUIEvent& event) {
  CaptureUiInputs in;
  in.initialising = IsInitialising();
  in.running = !IsIdle();
  in.hasMainWindow = mainFrame_ != nullptr;
  in.mode = logController_ ? logController_->GetMode() : kCaptureModeNormal;
  // Inputs that cost a lookup are gathered only for the command that needs them: the active
  // document for Stop, and the device search for the VBUS mode, the latter only when idle and past
  // the start-up.
  if (command == kCmdStop) {
    CPelmorDoc* log = nullptr;
    CVbusLogDoc* vbus = nullptr;
    in.activeLogOrVbusDoc = GetActiveLogDoc(&log) || GetActiveVbusDoc(&vbus);
  }
  if (command == kCmdModeVbus && !in.initialising && !in.running) {
    LogDeviceEntry entry;
    in.selectedVbusCapture = FindSelectedLogDevice(&entry) && entry.caps.vbusCapture != 0;
  }
  const std::optional<CommandUiState> state = CaptureCommandState(command, in);
  // Returning here also skips the sleep lock and toolbar image work below, which hangs on the
  // toggle command so that it runs once per update pass and not once per command.
  if (!state || state->leaveAsIs) return;
  event.Enable(state->enabled);
  if (event.IsCheckable()) event.Check(state->checked);
  // Every idle pass follows the capture state: a capture that ended by itself lets go of the
  // sleep lock here.
  if (command == kCmdToggleCapture && sleepWatch_) sleepWatch_->CaptureStateChanged();
  if (command == kCmdToggleCapture && mainFrame_) {
    pelmor::ui::WindowMessageEvent images(kCaptureImagesMessage, in.running ? 1 : 0, 0);
    images.SetEventObject(mainFrame_);
    mainFrame_->GetEventHandler()->ProcessEvent(images);
  }
}

// On false *out is null. The casts also cover an absent child, since dynamic_cast of a null
// pointer gives null; with a VBUS document in front, the last cast fails and the result is false.
// The caller gets a plain pointer and owns nothing.
bool CPelmorApp::GetActiveLogDoc(CPelmorDoc** out) {
  *out = nullptr;
  if (!mainFrame_) return false;
  wxMDIChildFrame* child = mainFrame_->GetActiveChild();
  auto* docChild = dynamic_cast<wxDocMDIChildFrame*>(child);
  if (!docChild || !docChild->GetDocument()) return false;
  *out = dynamic_cast<CPelmorDoc*>(docChild->GetDocument());
  return *out != nullptr;
}

bool CPelmorApp::GetActiveVbusDoc(CVbusLogDoc** out) {
  *out = nullptr;
  if (!mainFrame_) return false;
  auto* docChild = dynamic_cast<wxDocMDIChildFrame*>(mainFrame_->GetActiveChild());
  if (!docChild || !docChild->GetDocument()) return false;
  *out = dynamic_cast<CVbusLogDoc*>(docChild->GetDocument());
  return *out != nullptr;
}

wxWindow* CPelmorApp::ShowInfoPopup(UINT id) {
  if (!mainFrame_) return nullptr;
  auto* popup = new CDlgInformation(mainFrame_);
  popup->SetMessage(id);
  popup->Show(true);
  // Paints the popup at once. The callers go on working on the UI thread, so without this its text
  // might not appear until they had finished. The caller keeps the pointer and has to destroy the
  // popup.
  popup->Update();
  return popup;
}

void CPelmorApp::CloseStartPopup() {
  if (startPopup_) startPopup_->Destroy();
  startPopup_ = nullptr;
}

void CPelmorApp::RunIdleOnce() {
  // Sends the update events now rather than at the next idle time, so that menus and the sleep
  // lock follow a start or stop immediately through OnUpdateCaptureCommand.
  if (mainFrame_) mainFrame_->UpdateWindowUI(wxUPDATE_UI_RECURSE);
}

void CPelmorApp::StartCapture(bool continueCapture) {
  if (IsInitialising() || !IsIdle()) return;
  LogDeviceEntry entry;
  if (!FindSelectedLogDevice(&entry)) {
    // The result is the number of units found. With 0 a message ends the start; with 1 that unit
    // is used for this capture although the selected path stays as it was; with 3, say, the
    // settings dialog opens and the path chosen there must be found.
    const int count = SelectFirstLogDevice(&entry);
    if (count == 0) {
      ShowMessage(pelmor::ui::LoadResourceString(kIdsNoLogDevice));
      return;
    }
    // With several units the user chooses one in the capture settings; the first unit is not
    // guessed.
    if (count > 1 && !FindSelectedLogDevice(&entry)) {
      EditCaptureSettings(true);
      // The capture starts with the unit chosen there; without one (cancelled) it does not.
      if (!FindSelectedLogDevice(&entry)) return;
    }
  }
  CloseStartPopup();
  startPopup_ = ShowInfoPopup(kIdsStartingCapture);
  startToldUser_ = false;
  std::int32_t flags = 0;
  bool started = OpenAndStartCapture(entry, continueCapture, &flags);
  // A missing access rule is not installed from here (the installation provides the udev
  // rule): the start is not repeated and the message for the flags explains it.
  if (!started) {
    // The popup goes before the error message so that it does not stand beside it. OnStartFailure
    // then decides from the flags and from what the user was already told whether a message is
    // shown, and with which flags.
    CloseStartPopup();
    const StartFailureActions actions = OnStartFailure(flags, startToldUser_);
    if (actions.showError) ShowDeviceError(actions.shownFlags);
    EnableDevicePollTimer(true);
    // New firmware: the message asks for the configuration service and a reconnection; the
    // program stays open, so the log at hand is not lost.
  }
  RunIdleOnce();
  // A true `started` implies a controller, so it is used without a test. The waiting popup
  // outlives this method in waitingWindow_, unlike the "starting" popup, which is closed below.
  if (started && logController_->HasStartTrigger()) {
    CloseCaptureInfo();
    if (wxWindow* waiting = ShowInfoPopup(kIdsWaitingForTrigger)) {
      waiting->Raise();
      waitingWindow_ = waiting;
    }
  }
  CloseStartPopup();
}

bool CPelmorApp::OpenAndStartCapture(const LogDeviceEntry& entry, bool continueCapture, std::int32_t* errorFlags) {
  *errorFlags = 0;
  if (!logController_) {
    *errorFlags = kDeviceErrorStartFailed;
    return false;
  }
  // The temp folder must take the data before any is taken.
  if (std::string refusal; !PrepareCaptureTempFolder(&refusal)) {
    CloseStartPopup();
    startToldUser_ = true;
    ShowError(refusal);
    *errorFlags = kDeviceErrorReported;
    return false;
  }
  // A question during the start, such as the full-speed warning, runs its own event loop. A poll
  // tick arriving there would still find the application idle and could begin a second start.
  EnableDevicePollTimer(false);
  // The status text's format stays the string table's; the type name is put in after the
  // backlog was formatted, so a plug-in's text is never read as a format.
  captureStatusText_ = pelmor::ui::LoadResourceString(kIdsCaptureStatus);
  captureDeviceType_ = entry.DeviceTypeNameShown();
  SetCurrentLogDeviceEntry(entry);

  ComPtr<IDocControllerFromLC> target;
  // `target` stays null when a capture is continued, no fitting document is active, the choice is
  // None, clearing fails, the VBUS document is already capturing or the user declines; Start is
  // then called without a document.
  if (!continueCapture) {
    const std::int32_t mode = logController_->GetMode();
    TargetCandidate candidate;
    CPelmorDoc* log = nullptr;
    CVbusLogDoc* vbus = nullptr;
    // At most one of `log` and `vbus` gets set, since the mode decides which kind is looked for.
    // The blocks below rely on that and test the pointers instead of the mode.
    if (mode == kCaptureModeVbus && GetActiveVbusDoc(&vbus)) {
      candidate.present = true;
      candidate.vbus = true;
      candidate.empty = vbus->IsEmpty();
    } else if (mode != kCaptureModeVbus && GetActiveLogDoc(&log)) {
      candidate.present = true;
      candidate.kind = log->Core().Kind();
      // The document counts as empty only with a database, a successful count and 0 records. A
      // missing database or a failed count makes it count as holding data, so an unreadable log is
      // not taken for an empty one.
      ULONG records = 1;
      UsbDB::IUsbDataBase* db = log->Core().Database();
      candidate.empty = db && db->GetAtomCount(&records) == S_OK && records == 0;
    }
    const TargetUse use = ChooseRecordingTarget(captureSettings_.logOp.RecordingTarget, mode, candidate);
    if (log && use != TargetUse::None) {
      // ClearLogData runs only when the choice is not AsItIs. If it fails, the document is not
      // used as the target and keeps its previous status source.
      const bool ready = use == TargetUse::AsItIs || log->Core().ClearLogData();
      if (ready) {
        AttachDocument(log);
        log->Core().GetCaptureController(&target);
      }
    }
    if (vbus && use != TargetUse::None && !vbus->IsCapturing()) {
      const VbusCaptureAddition addition = vbus->NewCaptureAddition();
      bool add = addition == VbusCaptureAddition::kAdd;
      if (!add) {
        // The notice of the start would stand over the question.
        const bool notice = startPopup_ != nullptr;
        CloseStartPopup();
        add = vbus->ConfirmNewCapture(addition);
        // The notice comes back only if it was up before the question, whatever the answer;
        // StartCapture closes it at the end.
        if (notice) startPopup_ = ShowInfoPopup(kIdsStartingCapture);
      }
      if (add) vbus->GetDocController(&target);
    }
  }
  const LogDeviceInfo info = ToLogDeviceInfo(entry);
  const bool ok = logController_->Start(&info, errorFlags, GlobalEventNotify(), target.Get());
  if (!ok) EnableDevicePollTimer(true);
  if (ok && sleepWatch_) sleepWatch_->CaptureStateChanged();
  return ok;
}

// Returns false without touching the controller during start-up or when idle. The sleep watch is
// told after Stop because it asks IsIdle to learn the state; told earlier, it would still see a
// running capture.
bool CPelmorApp::StopCapture() {
  if (IsInitialising() || IsIdle()) return false;
  wxWindow* popup = ShowInfoPopup(kIdsStoppingCapture);
  logController_->Stop(false);
  if (sleepWatch_) sleepWatch_->CaptureStateChanged();
  RunIdleOnce();
  if (popup) popup->Destroy();
  return true;
}

// ---- log-device selection ----

bool CPelmorApp::FindLogDeviceWith(IEnumLogDevice* enumerator, const std::string& path, LogDeviceEntry* out) {
  out->kind = kLogDeviceKindNone;
  if (path.empty()) return false;
  // Only the ASCII letters a to z change, for instance 'a' (97) to 'A' (65); other bytes, UTF-8
  // sequences included, stay as they are. The entry found carries this upper-case path, which can
  // differ in spelling from the selected path.
  std::string upper = path;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (!FindLogDeviceEntry(enumerator, upper, out)) {
    // Set again because the search had the entry in its hands and may have changed it; callers can
    // rely on kLogDeviceKindNone after a failure.
    out->kind = kLogDeviceKindNone;
    return false;
  }
  out->kind = kLogDeviceKindPlugin;
  out->devicePath = upper;
  // The enumerator completed the entry from the settings in force.
  return true;
}

bool CPelmorApp::FindLogDeviceByPath(const std::string& path, LogDeviceEntry* out) {
  if (!commandEnum_) CreateEnumLogDevice(&commandEnum_);
  return FindLogDeviceWith(commandEnum_.Get(), path, out);
}

bool CPelmorApp::FindSelectedLogDevice(LogDeviceEntry* out) {
  return FindLogDeviceByPath(captureSettings_.selectedDevicePath, out);
}

// Returns how many units there are, not whether one was chosen: with three units *out is the first
// and the result is 3, with none *out is untouched. The settings are applied to that first entry
// only.
int CPelmorApp::SelectFirstLogDevice(LogDeviceEntry* out) {
  std::vector<LogDeviceEntry> found;
  EnumerateLogDevices(
      [](LogDeviceEntry* entry, const GUID*, void* user) {
        static_cast<std::vector<LogDeviceEntry>*>(user)->push_back(*entry);
        return true;
      },
      &found);
  if (!found.empty()) {
    *out = found.front();
    ApplySettingsToDevice(captureSettings_, out->CapsBytes(), &out->options, &out->filter, out->trigger);
  }
  return static_cast<int>(found.size());
}

void CPelmorApp::SelectDefaultLogDevice() {
  if (!captureSettings_.selectedDevicePath.empty()) return;
  LogDeviceEntry first;
  // A unit is selected only when it is the sole one. With two attached the path stays empty, and
  // StartCapture later leaves the choice to the user.
  if (SelectFirstLogDevice(&first) == 1) {
    captureSettings_.selectedDevicePath = first.devicePath;
    vbusEntry_.reset();
  }
  Trace("device:selected " + captureSettings_.selectedDevicePath);
}

void CPelmorApp::OnLogDeviceChanged(const LogDeviceChange& change) {
  // Any report may change what the selected path finds.
  vbusEntry_.reset();
  if (change.arrived) {
    if (!ArrivalSelectsDevice(captureSettings_.selectedDevicePath, change.devicePath, change.vbusReadings)) return;
    captureSettings_.selectedDevicePath = change.devicePath;
    Trace("device:arrived " + change.devicePath);
    // The bar comes before the timer, because UpdateVbusPollTimer starts polling only if the bar
    // is already shown.
    UpdateVbusMonitorBar();
    UpdateVbusPollTimer();
  } else {
    // Done before the comparison with the selected path, as the reader may still hold a unit that
    // is no longer the selected one. The selected path itself is kept after a removal, so the same
    // unit is found again when it returns.
    vbusReader_.ReleaseIfPath(change.devicePath);
    if (!SameDevicePath(change.devicePath, captureSettings_.selectedDevicePath)) return;
    Trace("device:removed " + change.devicePath);
    UpdateVbusPollTimer();
  }
}

void CPelmorApp::EnableDevicePollTimer(bool on) {
  const int edition = GetAppValues().edition;
  // In other editions this does nothing, neither starting nor stopping the timer. In editions 0
  // and 2 it starts only for a selected unit that is present and can capture by itself.
  if (edition != 0 && edition != 2) return;
  if (!on) {
    devicePollTimer_.Stop();
    return;
  }
  if (!pollEnum_) CreateEnumLogDevice(&pollEnum_);
  LogDeviceEntry entry;
  if (FindLogDeviceWith(pollEnum_.Get(), captureSettings_.selectedDevicePath, &entry) && entry.caps.selfCapturing)
    devicePollTimer_.Start(kDevicePollMs);
}

void CPelmorApp::OnDevicePollTimer() {
  if (!IsIdle()) return;
  if (!pollEnum_) CreateEnumLogDevice(&pollEnum_);
  LogDeviceEntry entry;
  if (!FindLogDeviceWith(pollEnum_.Get(), captureSettings_.selectedDevicePath, &entry) || !entry.caps.selfCapturing)
    return;
  // Passing true continues the unit's own capture, so no active document is looked for. The start
  // turns this timer off, and a failed one turns it on again, so the next tick tries once more.
  if (IsDeviceSelfCapturing(entry)) StartCapture(true);
}

bool CPelmorApp::CachedVbusDevice(LogDeviceEntry* out) {
  if (!vbusEntry_) {
    if (!vbusEnum_) CreateEnumLogDevice(&vbusEnum_);
    LogDeviceEntry entry;
    // A failed search is not remembered: while the unit is absent, each call searches again.
    if (!FindLogDeviceWith(vbusEnum_.Get(), captureSettings_.selectedDevicePath, &entry)) return false;
    vbusEntry_ = entry;
  }
  *out = *vbusEntry_;
  return true;
}

bool CPelmorApp::SelectedDeviceReadsVbus() {
  LogDeviceEntry entry;
  return CachedVbusDevice(&entry) && ReadsVbus(entry);
}

// The unit is asked for VBUS only while the monitor bar shows the reading: a hidden bar leaves
// the program asleep.
void CPelmorApp::UpdateVbusPollTimer() {
  // Dropped first so that the decision rests on a new search and not on a unit that may have gone.
  vbusEntry_.reset();
  if (!SelectedDeviceReadsVbus()) {
    vbusPollTimer_.Stop();
    vbusReader_.Release();
    // A unit that went away (while idle or during a capture) leaves no reading behind.
    if (mainFrame_) mainFrame_->ShowVbusReading(-1, -1);
  } else if (IsVbusMonitorShown()) {
    // Starting a running timer would begin its interval anew, and frequent calls could keep
    // putting the next reading off.
    if (!vbusPollTimer_.IsRunning()) vbusPollTimer_.Start(kVbusPollMs);
  } else {
    vbusPollTimer_.Stop();
  }
}

void CPelmorApp::OnVbusPollTimer() {
  if (!IsVbusMonitorShown()) return;
  LogDeviceEntry entry;
  if (!CachedVbusDevice(&entry) || !ReadsVbus(entry)) return;
  std::int32_t millivolts = -1;
  std::uint32_t milliamperes = 0;
  // A unit that captures is asked through the capture's own open device, never a second time.
  VbusReader::CaptureRead throughCapture;
  if (logController_ && logController_->IsRunning()) {
    ILogController* controller = logController_.Get();
    throughCapture = [controller](std::int32_t* mv, std::uint32_t* ma) { return controller->ReadVbus(mv, ma); };
  }
  // An empty throughCapture tells the reader that no capture is running. When the read fails, the
  // frame gets -1 for both values, so an old reading does not stay on display.
  const bool read = vbusReader_.Read(entry, throughCapture, &millivolts, &milliamperes);
  if (!mainFrame_) return;
  if (read)
    mainFrame_->ShowVbusReading(millivolts, static_cast<std::int32_t>(milliamperes));
  else
    mainFrame_->ShowVbusReading(-1, -1);
}

void CPelmorApp::OnPrepareForSleep(bool sleeping) {
  Trace(sleeping ? "sleep:prepare" : "sleep:resumed");
  // The watch can still be null here, because its announcement callback is made before the new
  // object is stored in sleepWatch_.
  if (sleepWatch_) sleepWatch_->PrepareForSleep(sleeping);
}

bool CPelmorApp::IsVbusMonitorShown() { return mainFrame_ && mainFrame_->IsVbusBarShown(); }

void CPelmorApp::ShowVbusMonitorBar(bool show) {
  if (mainFrame_) mainFrame_->ShowVbusBar(show);
}

// The bar needs both a unit that reads VBUS and the user's wish, which starts as true. If the user
// has hidden the bar, a unit arriving later does not bring it back.
void CPelmorApp::UpdateVbusMonitorBar() { ShowVbusMonitorBar(SelectedDeviceReadsVbus() && vbusMonitorWanted_); }

void CPelmorApp::OnVbusMonitor() {
  // The new wish is the opposite of what is on screen, not of the old wish, so the command always
  // changes what the user sees when a main window exists.
  vbusMonitorWanted_ = !IsVbusMonitorShown();
  ShowVbusMonitorBar(vbusMonitorWanted_);
  UpdateVbusPollTimer();
}
