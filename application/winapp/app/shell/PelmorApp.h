// The application object: start-up, shut-down, capture events, capture documents, the
// description files and the application's commands.
#pragma once

#include <wx/app.h>
#include <wx/docview.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "application/winapp/app/plugins/LogDevicePlugins.h"
#include "application/winapp/app/shell/CaptureCommands.h"
#include "application/winapp/app/shell/CommandLine.h"
#include "application/winapp/app/shell/SleepWatch.h"
#include "application/winapp/app/shell/SingleInstance.h"
#include "application/winapp/app/shell/VbusReader.h"
#include "application/winapp/capture/LogController.h"
#include "application/winapp/foundation/streams/Defragmenter.h"
#include "application/winapp/settings/CaptureSettings.h"
#include "host/res/HostModule.h"
#include "platform/com/comptr.h"
#include "platform/com/unknown.h"

class CMainFrame;
class CSplashWnd;
class CPelmorDoc;
class CVbusLogDoc;

// Hooks for tests that run the whole application in a child process.
struct ShellTestHooks {
  std::string programFolder;                             // replaces the host's folder (ends with '/')
  std::function<void(const std::string&)> trace;         // start-up and shut-down steps, hand-overs
  std::function<void(const std::string& text, bool errorIcon)> message;  // instead of message boxes
  std::function<void(CMainFrame*)> started;              // after start-up, on the UI thread
  std::string instanceName;                              // replaces the executable's name
  bool failMainFrame = false;
  int splashMs = 2500;
};
void SetShellTestHooks(ShellTestHooks hooks);

class CPelmorApp : public wxApp {
 public:
  CPelmorApp(const PelmorHostModule* host, std::string commandLine, int show);
  ~CPelmorApp() override;

  // The start-up runs as tables of named steps, the shut-down as another; a step is one row, and
  // its name is its trace label ("startup:<name>", "shutdown:<name>").
  //
  // The start-up steps that run before the toolkit starts (folders, default files, language,
  // resources, edition, pre-parse). False when the program ends here; the shut-down steps have
  // run then.
  bool InitBeforeToolkit();
  bool OnInit() override;  // the remaining start-up steps
  // Once the toolkit has started: the program reads only the arguments the toolkit left, so
  // that the value of one of its options is never taken for the file to open.
  void TakeArgumentsLeftByToolkit();
  // Watches each top-level window, once it has a widget, for a destroy from outside.
  int FilterEvent(wxEvent& event) override;
  int OnExit() override;   // the shut-down steps
  // The main loop runs from here on: the calls queued for it go to the UI thread.
  void OnEventLoopEnter(wxEventLoopBase* loop) override;
  // The shut-down steps in their order; they run once, whichever way the program ends.
  int ExitInstance();
  int ExitCode() const { return exitCode_; }

  // Callable from any thread: handles the event on the UI thread later.
  bool PostGlobalEvent(int code);
  bool OnGlobalEvent(int code);
  IGlobalEventNotify* GlobalEventNotify();

  // Opens a new capture target document ("PelmorVBus" when vbus, else "Pelmor") and gives the
  // controller it handed over; false when there is none.
  bool CreateCaptureDocument(bool vbus, IDocControllerFromLC** out);

  bool LoadParserDescription();
  void UpdateStateIndicator();
  void CloseCaptureInfo();
  bool BroadcastCheckSetupDetail();

  void OnAppAbout();
  void OnHelp();
  std::string HelpBookPath() const;

  // ---- capture commands ----
  ILogController* LogController() const { return logController_.Get(); }
  bool IsIdle();
  void StartCapture(bool continueCapture);
  bool OpenAndStartCapture(const LogDeviceEntry& entry, bool continueCapture, std::int32_t* errorFlags);
  // Stops the running capture; true when one was running.
  bool StopCapture();
  void OnStart() { StartCapture(false); }
  void OnStop() { StopCapture(); }
  void OnToggleCapture();
  void OnMode(std::int32_t mode);
  // The enabled and checked states of a capture command.
  void OnUpdateCaptureCommand(UINT command, wxUpdateUIEvent& event);
  bool GetActiveLogDoc(CPelmorDoc** out);
  bool GetActiveVbusDoc(CVbusLogDoc** out);
  // The status text format of a running capture: string 62525 and the device-type name.
  const std::string& CaptureStatusText() const { return captureStatusText_; }
  const std::string& CaptureDeviceTypeName() const { return captureDeviceType_; }

  // ---- log-device selection and watching ----
  const std::string& SelectedDevicePath() const { return captureSettings_.selectedDevicePath; }
  bool FindSelectedLogDevice(LogDeviceEntry* out);
  bool FindLogDeviceByPath(const std::string& path, LogDeviceEntry* out);
  int SelectFirstLogDevice(LogDeviceEntry* out);
  void SelectDefaultLogDevice();
  void OnLogDeviceChanged(const LogDeviceChange& change);
  void EnableDevicePollTimer(bool on);
  void OnDevicePollTimer();
  void UpdateVbusPollTimer();
  void OnVbusPollTimer();
  bool SelectedDeviceReadsVbus();
  bool IsVbusMonitorShown();
  void ShowVbusMonitorBar(bool show);
  void UpdateVbusMonitorBar();
  void OnVbusMonitor();
  bool IsDevicePollTimerRunning() const { return devicePollTimer_.IsRunning(); }
  bool IsVbusPollTimerRunning() const { return vbusPollTimer_.IsRunning(); }
  // The system's sleep announcement (true: about to sleep) stops a running capture.
  void OnPrepareForSleep(bool sleeping);
  SleepWatch* GetSleepWatch() const { return sleepWatch_.get(); }

  // Shows a message (OK button), or hands it to the test hook. A failure the user has to act on
  // (a temp folder that takes no files, an error report) carries the error icon, wherever it is
  // raised; any other message the information icon.
  void ShowMessage(const std::string& text);
  void ShowError(const std::string& text);

  // ---- capture settings ----
  // The settings dialog, then the device poll timer, the VBUS bar and its timer brought up to date.
  void EditCaptureSettings(bool notice);
  // The dialog over a fresh load of the settings file; after OK the file is saved and the
  // settings and active names are put in force for the next capture.
  void RunCaptureSettingsDialog(bool notice);

  bool IsInitialising() const { return initialising_ != 0; }
  const std::string& DescriptionFolder() const { return descriptionFolder_; }
  const std::string& ProgramFolder() const { return programFolder_; }
  const std::string& DataFolder() const { return dataFolder_; }
  CMainFrame* MainFrame() const { return mainFrame_; }
  wxDocManager* DocManager() const { return docManager_.get(); }
  const CCommandLineInfoEx& CommandLineInfo() const { return cmdInfo_; }
  std::vector<std::string>& ActiveTriggerSets() { return activeTriggerSets_; }
  std::string& ActiveFilterSet() { return activeFilterSet_; }
  const CurrentCaptureSettings& CaptureSettings() const { return captureSettings_; }

 private:
  struct XGlobalEventNotify;

  // Command 32854: the device-class list bar is made on first use, then shown or hidden.
  void OnShowDeviceClassListBar();
  wxWeakRef<wxWindow> deviceClassListBar_;

  // How a start-up step leaves the program: going on with the next step, done (its work ends
  // the program, as a hand-over to the running instance does), or failed.
  enum StepOutcome { kNext, kDone, kFailed };
  // A start-up step does its work (`run`) or also decides whether the program goes on
  // (`decides`); a table row gives the name and one of them.
  struct StartupStep {
    constexpr StartupStep(const char* stepName, void (*work)(CPelmorApp&)) : name(stepName), run(work) {}
    constexpr StartupStep(const char* stepName, StepOutcome (*work)(CPelmorApp&)) : name(stepName), decides(work) {}
    const char* name;
    void (*run)(CPelmorApp&) = nullptr;
    StepOutcome (*decides)(CPelmorApp&) = nullptr;
  };
  struct ShutdownStep {
    const char* name;
    void (*run)(CPelmorApp&);
  };
  // Runs the steps in their order; when one does not go on, the shut-down steps run and the
  // result is false.
  bool RunStartupSteps(std::span<const StartupStep> steps);

  // Start-up steps with more than a line of work.
  void CopyDefaultFiles();
  // False when the program must end now: help was asked for (printed; the exit code is set).
  bool CheckSwitches();
  void DestroyTopLevelWindows();
  void SelectResourceModule();
  void ReadEdition();
  void InstallToolkitHooks();
  void SetAppNameFromResources();
  void ShowSplash();
  void CreateDocManager();
  void AddDocTemplates();
  bool CreateMainFrame();
  void ConnectMainFrame();
  void ReadCommandLine();
  void ChooseDescriptionFolder();
  void CloseSplash();
  // A shut-down step: the parser log, the help viewer, the splash and the sync window.
  void CloseWindows();

  void Trace(const std::string& step);
  void ShowMessageWithIcon(const std::string& text, long icon);
  // Says why the single-instance hand-over is not available: on the standard error, and as
  // "instance:<state> <why>" to the test trace.
  void SayInstanceState(const std::string& state, const std::string& why);
  std::string InstanceSocket() const;
  bool InitAppFolders();
  bool ActivateRunningInstance();
  // False, after its one message, when the file named on the command line is one no start
  // opens (neither a regular file nor a folder).
  bool CommandLineFileOpenable();
  void StartInstanceServer();
  bool HandOver(shell::HandOverKind kind, const std::string& path);
  // UI thread: opens what was handed over (or comes to the front), in the order it came, once no
  // modal window is up.
  void TakeHandOvers();
  // UI thread: the main window's close has begun (true) or was refused (false).
  void OnMainFrameClosing(bool closing);
  // Any thread: runs `work` on the UI thread once the main loop runs. The start-up lets queued
  // calls through while it waits (its splash screen), and the toolkit's window calls need the
  // running main loop: raising the main window before would end the program.
  void RunOnceStarted(std::function<void()> work);
  void LoadCaptureSettings();
  // Start-up: the log controller with the hooks it calls back through; the device watch.
  void CreateLogControllerStep();
  void StartLogDeviceWatchStep();
  void ReleaseLogDeviceNotification();
  void BindCaptureCommands();
  void BindSettingsCommands();
  // The VBUS reading bar above the documents, hidden until a unit that reads VBUS is selected.
  void AttachVbusReadingBar();
  bool FindLogDeviceWith(IEnumLogDevice* enumerator, const std::string& path, LogDeviceEntry* out);
  // The selected unit for the VBUS tick, kept between ticks until the device situation changes.
  bool CachedVbusDevice(LogDeviceEntry* out);
  wxWindow* ShowInfoPopup(UINT id);
  // Takes down the "starting" popup of a capture start, so that a message or question of the
  // start stands alone.
  void CloseStartPopup();
  // A log document learns the log controller and the status text of the capture starting.
  void AttachDocument(CPelmorDoc* doc);
  void RunIdleOnce();
  // The process-wide temp-stream manager over the capture temp folder; false (one message naming
  // the folder and the reason) when the folder cannot take files.
  bool CreateTempStreams();
  // Shows the queued error reports one after another.
  void ShowErrorReports();
  bool ProcessShellCommand();
  void RegisterShellTypes();
  void SetRegistryKey();
  void LoadRecentFiles();
  void SaveRecentFiles();
  bool Stop();

  const PelmorHostModule* host_;
  std::string commandLine_;
  std::vector<std::string> args_;
  int show_;
  int exitCode_ = 0;
  bool exited_ = false;
  std::atomic<bool> stopping_{false};  // shut-down has begun: hand-overs are no longer waited for
  std::mutex startedLock_;  // guards the two below
  bool mainLoopEntered_ = false;
  std::vector<std::function<void()>> untilStarted_;  // calls waiting for the main loop
  bool registryKeySet_ = false;

  int initialising_ = 0;
  std::string activeFilterSet_;
  std::vector<std::string> activeTriggerSets_;
  ComPtr<LogDeviceNotification> logDeviceNotification_;
  ComPtr<ILogController> logController_;
  std::unique_ptr<SleepWatch> sleepWatch_;
  // Each periodic user has its own enumerator, so that no user resets another's enumeration.
  ComPtr<IEnumLogDevice> commandEnum_;
  ComPtr<IEnumLogDevice> pollEnum_;
  ComPtr<IEnumLogDevice> vbusEnum_;
  std::optional<LogDeviceEntry> vbusEntry_;
  VbusReader vbusReader_{&FindPluginDevice};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  wxTimer devicePollTimer_;
  wxTimer vbusPollTimer_;
  std::string captureStatusText_;
  std::string captureDeviceType_;
  ComPtr<ITemporaryStreamManager> tempStreams_;
  bool showingErrorReports_ = false;
  std::unique_ptr<XGlobalEventNotify> globalEventNotify_;
  bool vbusMonitorWanted_ = true;
  std::string descriptionFolder_;
  wxWindow* waitingWindow_ = nullptr;
  wxWindow* startPopup_ = nullptr;
  // A capture start showed a message or asked a question on its way.
  bool startToldUser_ = false;

  std::string programFolder_;
  std::string dataFolder_;
  std::string instanceName_;
  std::string runtimeFolder_;
  shell::InstanceLock instanceLock_;
  shell::InstanceServer instanceServer_;
  struct HandOverRequest {
    shell::HandOverKind kind;
    std::string path;
  };
  std::mutex handOverLock_;  // guards the two below
  std::deque<HandOverRequest> handedOver_;  // accepted on the channel's thread, not yet seen by the UI thread
  bool exitRunning_ = false;  // the main window's close has begun: nothing more is accepted
  std::deque<HandOverRequest> handOvers_;  // UI thread: handed over, not yet taken
  wxTimer handOverRetry_;
  std::unique_ptr<CSplashWnd> splash_;
  std::unique_ptr<wxDocManager> docManager_;
  CMainFrame* mainFrame_ = nullptr;  // null again once the frame is destroyed
  bool mainFrameMade_ = false;
  CCommandLineInfoEx cmdInfo_;
  bool registerShell_ = false;
  CurrentCaptureSettings captureSettings_;
};

CPelmorApp* GetPelmorApp();

// Creates a capture target document through the application (UI thread).
bool CreateCaptureDocument(bool vbus, IDocControllerFromLC** out);

// Entry of the core module: runs the whole application inside the host's process.
extern "C" __attribute__((visibility("default"))) int PelmorEntry(const PelmorHostModule* instance, void* previous,
                                                                  const char* commandLine, int show);
