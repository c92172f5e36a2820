#include "application/winapp/app/shell/PelmorApp.h"

#include <unistd.h>

#include <wx/busyinfo.h>
#include <wx/dialog.h>
#include <wx/eventfilter.h>
#include <wx/evtloop.h>
#include <wx/intl.h>
#include <wx/translation.h>
#include <wx/uilocale.h>
#include <wx/utils.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "application/winapp/app/plugins/CmdStructAnalyzerFactory.h"
#include "application/winapp/app/plugins/PluginMessages.h"
#include "application/winapp/app/plugins/PluginRegistries.h"
#include "application/winapp/app/shell/AboutBox.h"
#include "application/winapp/app/shell/HelpBook.h"
#include "application/winapp/app/shell/AppValues.h"
#include "application/winapp/app/shell/CaptureStorage.h"
#include "application/winapp/app/shell/Documents.h"
#include "application/winapp/app/shell/ExitSignals.h"
#include "application/winapp/app/shell/MainFrame.h"
#include "application/winapp/app/shell/ModalWindows.h"
#include "application/winapp/mainwnd/ErrorReports.h"
#include "application/winapp/app/shell/Menus.h"
#include "application/winapp/app/shell/ParserLog.h"
#include "application/winapp/app/shell/PlugInHooks.h"
#include "application/winapp/app/shell/ShellRegistration.h"
#include "application/winapp/app/shell/Splash.h"
#include "application/winapp/app/shell/ViewDialogs.h"
#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/devicemodel/DeviceClassScanner.h"
#include "application/winapp/devicemodel/UsbDeviceBuilders.h"
#include "application/winapp/devicemodel/ui/ClassSetupDlg.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ProfilerMark.h"
#include "application/winapp/foundation/streams/Defragmenter.h"
#include "application/winapp/foundation/streams/StreamClasses.h"
#include "application/winapp/foundation/ui/AppMenus.h"
#include "application/winapp/foundation/ui/FloatBars.h"
#include "application/winapp/foundation/ui/ErrorReportQueue.h"
#include "application/winapp/foundation/ui/MessageBox.h"
#include "application/winapp/foundation/ui/SyncWnd.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/foundation/ui/VerticalBar.h"
#include "application/winapp/logdoc/TempStreams.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/render/ImageBuilder.h"
#include "application/winapp/render/ViewDisplaySettings.h"
#include "application/winapp/settings/SettingsFile.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/database/TempStreamManager.h"
#include "application/winapp/viewdb/UsbViewDatabase.h"
#include "host/res/ResourceIds.h"
#include "platform/ui/messages.h"
#include "platform/ui/reporter.h"
#include "platform/ui/resources.h"
#include "platform/ui/toolkit_log.h"
#include "platform/ui/toolkit_windows.h"
#include "platform/win/instance_files.h"
#include "platform/win/profile/profile.h"
#include "platform/win/report.h"
#include "platform/win/user_language.h"

namespace {
ShellTestHooks g_hooks;
CPelmorApp* g_app = nullptr;
constexpr int kRecentFiles = 8;
// How long a second start keeps asking a running instance that does not take its request yet.
constexpr int kHandOverWaitSeconds = 10;
// How often hand-overs waiting for a modal window look again.
constexpr int kHandOverRetryMs = 100;
constexpr char kDefaultProfileKey[] = "Tarvo, LTD.";
// The longest a start-up waits for the window manager to put the main window on the screen.
constexpr auto kPlacementWait = std::chrono::seconds(5);

// Until the window manager has placed a window it shows and the toolkit has heard of it, the
// window holds the place it asked for, and a message box centred on it would stand there (over
// another program's window, when the manager put this one elsewhere). The manager tells the
// place before it maps the window, and the window is painted once it is mapped: its first paint
// means its place is known. Only the window's own events are taken meanwhile; input waits. An
// iconised window is not mapped and is not waited for.
//
// The paint is seen by an event filter, not by a handler of the window: the start-up may run
// inside a handler of the window, whose table must not change under it.
class FirstPaintWatch : public wxEventFilter {
 public:
  explicit FirstPaintWatch(const wxWindow* window) : window_(window) { wxEvtHandler::AddFilter(this); }
  ~FirstPaintWatch() override { wxEvtHandler::RemoveFilter(this); }
  FirstPaintWatch(const FirstPaintWatch&) = delete;
  FirstPaintWatch& operator=(const FirstPaintWatch&) = delete;

  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() == wxEVT_PAINT && event.GetEventObject() == window_) painted_ = true;
    return Event_Skip;
  }
  bool Painted() const { return painted_; }

 private:
  const wxWindow* window_;
  bool painted_ = false;
};

void WaitUntilPlaced(wxTopLevelWindow* window) {
  if (!window->IsShown() || window->IsIconized()) return;
  const FirstPaintWatch watch(window);
  // The start-up runs before the main loop does.
  wxGUIEventLoop own;
  wxEventLoopBase* loop = wxEventLoopBase::GetActive() ? wxEventLoopBase::GetActive() : &own;
  const auto until = std::chrono::steady_clock::now() + kPlacementWait;
  while (!watch.Painted() && std::chrono::steady_clock::now() < until) {
    loop->YieldFor(wxEVT_CATEGORY_UI);
    if (!watch.Painted()) wxMilliSleep(2);
  }
}

const UINT kCheckSetupDetailMessage = pelmor::ui::RegisterWindowMessage("_KT_CheckSetupDetail_");

// The message of a failed description load, with the file and the reason when the catalogue
// check refused it.
std::string DescriptionLoadFailureText(const DescParse::CatalogCheck& check) {
  const std::string text = pelmor::ui::LoadResourceString(res::IDS_DESCRIPTION_LOAD_FAILED);
  const std::string reason = DescParse::CatalogFailureText(check);
  return reason.empty() ? text : text + "\n\n" + reason;
}

// The file named on the command line as an absolute path, the way every start names it (to the
// running instance, to the document manager); the error when it cannot be made absolute.
std::error_code AbsoluteFileName(const std::string& name, std::string* out) {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(name, ec);
  if (!ec) *out = path.lexically_normal().string();
  return ec;
}

std::string ExecutableName() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("pelmor") : exe.stem().string();
}

void AssertHandler(const wxString& file, int line, const wxString& function, const wxString& condition,
                   const wxString& message) {
  std::fprintf(stderr, "wx assertion in %s: %s %s\n", function.utf8_string().c_str(),
               condition.utf8_string().c_str(), message.utf8_string().c_str());
  ShowDebugAssertion(file.utf8_string().c_str(), line);
}

// The core module's component classes, and where the defragmenter reports its failures.
void RegisterComponentClasses() {
  RegisterStreamClasses();
  UsbDB::RegisterUsbDataBaseClass();
  UsbDB::RegisterUsbViewDatabaseClass();
  UsbDB::InstallDeviceClassScanner();
  UsbDB::SetExternalClassDecoderFinder(&FindExternalClassDecoder);
  RegisterImageBuilderClasses();
  InstallDefragFailureReports();
}

void LoadBarSettings() {
  GetAppValues().noToolBar = pelmor::win::GetProfileInt("", "NoToolBar", 0);
  GetAppValues().noStatusBar = pelmor::win::GetProfileInt("", "NoStatusBar", 0);
}

}  // namespace

void SetShellTestHooks(ShellTestHooks hooks) { g_hooks = std::move(hooks); }
CPelmorApp* GetPelmorApp() { return g_app; }

// The nested notification object: its count is interlocked, and its last release never deletes
// (the application owns it).
struct CPelmorApp::XGlobalEventNotify final : IGlobalEventNotify {
  explicit XGlobalEventNotify(CPelmorApp* app) : app_(app) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IGlobalEventNotify::iid) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override { return --count_; }
  void Notify(int code) override { app_->PostGlobalEvent(code); }

  CPelmorApp* app_;
  std::atomic<ULONG> count_{0};
};

CPelmorApp::CPelmorApp(const PelmorHostModule* host, std::string commandLine, int show)
    : host_(host), commandLine_(std::move(commandLine)), args_(SplitCommandLine(commandLine_.c_str())), show_(show),
      globalEventNotify_(std::make_unique<XGlobalEventNotify>(this)) {
  g_app = this;
}

CPelmorApp::~CPelmorApp() {
  ExitInstance();
  if (g_app == this) g_app = nullptr;
}

void CPelmorApp::Trace(const std::string& step) {
  if (g_hooks.trace) g_hooks.trace(step);
}

void CPelmorApp::ShowMessage(const std::string& text) { ShowMessageWithIcon(text, wxICON_INFORMATION); }

void CPelmorApp::ShowError(const std::string& text) { ShowMessageWithIcon(text, wxICON_ERROR); }

void CPelmorApp::ShowMessageWithIcon(const std::string& text, long icon) {
  if (g_hooks.message) {
    g_hooks.message(text, icon == wxICON_ERROR);
    return;
  }
  // The description messages come up by themselves over the main window. A message owned by the
  // main window can be stacked under them (a window manager keeps a window it does not focus at
  // once below the focused one); owned by their window, it stays on top of it.
  wxWindow* owner = mainFrame_;
  if (CDlgErrorLog* log = GetParserLogWindow(); log && log->IsShown() && !log->IsIconized()) owner = log;
  ShowMessageBox(owner, MessageText(text),
                 wxString::FromUTF8(pelmor::ui::LoadResourceString(res::IDS_APP_TITLE)), wxOK | icon);
}

bool CPelmorApp::InitAppFolders() {
  programFolder_ = !g_hooks.programFolder.empty() ? g_hooks.programFolder
                   : GetProgramFolder()            ? GetProgramFolder()
                                                   : std::string();
  if (!CopyDataFolder(&dataFolder_)) return false;
#ifndef NDEBUG
  // A developer's build reports the timed sections (the clipboard walk's) beside the profile.
  pelmor::app::SetProfilerReportFile(dataFolder_ + "log.txt");
#endif
  std::error_code ec;
  std::filesystem::create_directories(dataFolder_, ec);
  return std::filesystem::is_directory(dataFolder_, ec);
}

bool CPelmorApp::RunStartupSteps(std::span<const StartupStep> steps) {
  for (const StartupStep& step : steps) {
    StepOutcome outcome = kNext;
    if (step.decides)
      outcome = step.decides(*this);
    else
      step.run(*this);
    // The splash screen lets events through: a user who closed the main window meanwhile
    // (File > Exit) ends the start-up here, with the shut-down steps.
    if (outcome == kNext && mainFrameMade_ && !mainFrame_) outcome = kDone;
    Trace(std::string("startup:") + step.name + (outcome == kDone ? " done" : outcome == kFailed ? " failed" : ""));
    if (outcome != kNext) {
      ExitInstance();
      return false;
    }
  }
  return true;
}

bool CPelmorApp::InitBeforeToolkit() {
  static constexpr StartupStep kSteps[] = {
      // "--help" and a switch the program does not know end it before anything else.
      {"check-command-line", [](CPelmorApp& app) { return app.CheckSwitches() ? kNext : kDone; }},
      {"begin-initialising",
       [](CPelmorApp& app) {
         app.initialising_ = 1;
         GetAppValues().dedicatedModel = false;
       }},
      {"app-folders", [](CPelmorApp& app) { app.InitAppFolders(); }},
      {"default-data-files", [](CPelmorApp& app) { app.CopyDefaultFiles(); }},
      {"user-language", [](CPelmorApp&) { GetAppValues().japanese = pelmor::win::UserLanguageIsJapanese(); }},
      {"resource-module", [](CPelmorApp& app) { app.SelectResourceModule(); }},
      {"edition", [](CPelmorApp& app) { app.ReadEdition(); }},
      // A switch that writes a string ends the program here.
      {"pre-parse-command-line",
       [](CPelmorApp& app) { return PreParseCommandLine(app.commandLine_.c_str(), &app.exitCode_) ? kDone : kNext; }},
  };
  return RunStartupSteps(kSteps);
}

bool CPelmorApp::OnInit() {
  static constexpr StartupStep kSteps[] = {
      {"toolkit-hooks", [](CPelmorApp& app) { app.InstallToolkitHooks(); }},
      {"component-classes", [](CPelmorApp&) { RegisterComponentClasses(); }},
      {"app-name", [](CPelmorApp& app) { app.SetAppNameFromResources(); }},
      // A running instance takes this start's file (or comes to the front): this start is done.
      {"single-instance", [](CPelmorApp& app) { return app.ActivateRunningInstance() ? kDone : kNext; }},
      // A named file that no start could open (a pipe, a device) gets its message before the
      // slow start-up work: the program then ends as it would after that work.
      {"command-line-file", [](CPelmorApp& app) { return app.CommandLineFileOpenable() ? kNext : kFailed; }},
      {"splash", [](CPelmorApp& app) { app.ShowSplash(); }},
      {"profile-key", [](CPelmorApp& app) { app.SetRegistryKey(); }},
      {"document-manager", [](CPelmorApp& app) { app.CreateDocManager(); }},
      {"recent-files", [](CPelmorApp& app) { app.LoadRecentFiles(); }},
      {"fade-levels", [](CPelmorApp&) { LoadFadeLevels(); }},
      {"bar-settings", [](CPelmorApp&) { LoadBarSettings(); }},
      {"document-templates", [](CPelmorApp& app) { app.AddDocTemplates(); }},
      {"shell-plug-ins",
       [](CPelmorApp& app) {
         LoadShellPlugIns(app.programFolder_, GetAppValues().japanese, app.docManager_.get());
       }},
      {"main-frame", [](CPelmorApp& app) { return app.CreateMainFrame() ? kNext : kFailed; }},
      {"connect-main-frame", [](CPelmorApp& app) { app.ConnectMainFrame(); }},
      {"command-line", [](CPelmorApp& app) { app.ReadCommandLine(); }},
      {"model-title",
       [](CPelmorApp& app) {
         if (GetAppValues().dedicatedModel) app.mainFrame_->AppendModelNoteToTitle();
       }},
      {"instance-channel", [](CPelmorApp& app) { app.StartInstanceServer(); }},
      {"capture-settings", [](CPelmorApp& app) { app.LoadCaptureSettings(); }},
      {"create-temp-stream-manager", [](CPelmorApp& app) { return app.CreateTempStreams() ? kNext : kFailed; }},
      {"start-defragmenter", [](CPelmorApp& app) { StartDefragManager(app.tempStreams_.Get()); }},
      {"create-log-controller", [](CPelmorApp& app) { app.CreateLogControllerStep(); }},
      {"shell-command", [](CPelmorApp& app) { return app.ProcessShellCommand() ? kNext : kFailed; }},
      {"show-main-frame",
       [](CPelmorApp& app) {
         // Realised first: its first show lays it out at its own size, not at the toolkit's
         // stand-in size of a pixel or two while the window manager adds its frame.
         pelmor::ui::RealizeBeforeShow(app.mainFrame_);
         app.mainFrame_->Show(true);
         app.mainFrame_->Update();
         WaitUntilPlaced(app.mainFrame_);
         // From here a signal to end takes the path of File > Exit.
         InstallExitSignals();
       }},
      {"register-shell-types", [](CPelmorApp& app) { if (app.registerShell_) app.RegisterShellTypes(); }},
      {"description-folder", [](CPelmorApp& app) { app.ChooseDescriptionFolder(); }},
      {"parser-log-window", [](CPelmorApp& app) { if (app.cmdInfo_.parserLog) ShowParserLogWindow(app.mainFrame_); }},
      {"parser-description", [](CPelmorApp& app) { if (!app.cmdInfo_.noDescParser) app.LoadParserDescription(); }},
      {"end-initialising", [](CPelmorApp& app) { app.initialising_ = 0; }},
      {"debug-dump", [](CPelmorApp&) { InitDebugDump(); }},
      {"log-device-watch", [](CPelmorApp& app) { app.StartLogDeviceWatchStep(); }},
      {"device-selection",
       [](CPelmorApp& app) {
         app.EnableDevicePollTimer(true);
         app.SelectDefaultLogDevice();
         app.UpdateVbusMonitorBar();
         app.UpdateVbusPollTimer();
       }},
      {"close-splash", [](CPelmorApp& app) { app.CloseSplash(); }},
      {"class-setting-dialog",
       [](CPelmorApp&) {
         SetClassSetupMenuLoader([](UINT id, std::size_t index) { return LoadPopupMenu(id, index).release(); });
         ShowClassSetupDlg(false);
       }},
      {"focus-main-frame", [](CPelmorApp& app) { app.mainFrame_->TakeStartFocus(); }},
  };
  if (!RunStartupSteps(kSteps)) return false;
  if (g_hooks.started) {
    CMainFrame* f = mainFrame_;
    CallAfter([f] { g_hooks.started(f); });
  }
  return true;
}

void CPelmorApp::TakeArgumentsLeftByToolkit() {
  // The toolkit read each argument as this locale's text, as the start of the toolkit converted it.
  std::vector<std::string> seen, left;
  for (const std::string& a : args_) seen.push_back(wxString(a.c_str(), wxConvLocal).utf8_string());
  for (int i = 0; i < argc; ++i) left.push_back(argv[i].utf8_string());
  args_ = ArgumentsLeftByToolkit(args_, seen, left);
}

bool CPelmorApp::CheckSwitches() {
  if (!AsksForHelp(args_)) return true;
  std::fputs(CommandLineHelpText(ExecutableName()).c_str(), stdout);
  std::fflush(stdout);
  exitCode_ = 0;
  return false;
}

void CPelmorApp::CopyDefaultFiles() {
  // The shipped defaults lie in the program's data folder.
  if (!programFolder_.empty() && !dataFolder_.empty()) CopyDefaultDataFiles(programFolder_ + "data", dataFolder_);
}

void CPelmorApp::SelectResourceModule() {
  SetHostInstance(host_);
  pelmor::ui::SetResourceModule(host_->resources);
  pelmor::ui::SetUiLanguage(GetAppValues().japanese ? pelmor::ui::UiLanguage::Japanese
                                                    : pelmor::ui::UiLanguage::English);
}

void CPelmorApp::ReadEdition() {
  if (host_->resources->FindString(res::IDS_EDITION, pelmor::ui::GetUiLanguage())) {
    const std::string edition = pelmor::ui::LoadResourceString(res::IDS_EDITION);
    ParseEditionString(edition.c_str(), &GetAppValues().edition, &GetAppValues().japanese);
    pelmor::ui::SetUiLanguage(GetAppValues().japanese ? pelmor::ui::UiLanguage::Japanese
                                                      : pelmor::ui::UiLanguage::English);
  }
  // Rows take their default colours from the edition's palette.
  SetDisplayEdition(GetAppValues().edition);
  CVerticalBar::SetEdition(GetAppValues().edition);
}

void CPelmorApp::InstallToolkitHooks() {
  wxSetAssertHandler(&AssertHandler);
  // The toolkit's own texts (standard buttons, its message boxes) follow a Japanese interface:
  // the user's locale for the toolkit underneath, and the toolkit's Japanese catalogue.
  if (pelmor::ui::GetUiLanguage() == pelmor::ui::UiLanguage::Japanese) {
    wxUILocale::UseDefault();
    auto* translations = new wxTranslations;
    translations->SetLanguage(wxLANGUAGE_JAPANESE);
    translations->AddStdCatalog();
    wxTranslations::Set(translations);
  }
  shell::WatchModalDialogs();
  handOverRetry_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { TakeHandOvers(); });
  // The toolkit's debug messages belong in the trace, not on stderr.
  pelmor::ui::InstallToolkitLog([this](const std::string& text) { Trace("toolkit:" + text); });
  pelmor::ui::InstallUiReporter([this](const std::string& text) { ShowMessage(text); });
  // Queued error reports (from any thread) are shown on the UI thread.
  SetErrorReportTrigger([this] { CallAfter([this] { ShowErrorReports(); }); });
  // Device errors and the plug-ins' messages are shown like the application's own.
  pelmor::app::SetPluginMessageSink([this](const std::string& text) { ShowMessage(text); });
  if (g_hooks.message)
    CPelmorDoc::SetAskHook([](UINT, const std::string& text, DocQuestion question) -> std::optional<DocAnswer> {
      g_hooks.message(text, question == DocQuestion::OkError);
      return DocAnswer::Cancel;
    });
  wxInitAllImageHandlers();
}

int CPelmorApp::FilterEvent(wxEvent& event) {
  if (event.GetEventType() == wxEVT_CREATE)
    if (auto* window = dynamic_cast<wxTopLevelWindow*>(event.GetEventObject()))
      // A window destroyed on the server by someone else (a window manager, xkill-like tools)
      // ends here: a modal dialog's loop ends as if cancelled, the main frame is closed (no
      // veto), any other window is destroyed, which takes it out of the manager that holds it.
      pelmor::ui::WatchOutsideDestroy(window, [this](wxTopLevelWindow* gone) {
        if (auto* dialog = dynamic_cast<wxDialog*>(gone); dialog && dialog->IsModal())
          dialog->EndModal(wxID_CANCEL);
        else if (gone == mainFrame_)
          gone->Close(true);
        else
          gone->Destroy();
      });
  return wxApp::FilterEvent(event);
}

void CPelmorApp::SetAppNameFromResources() {
  const std::string title = pelmor::ui::LoadResourceString(res::IDS_APP_TITLE);
  if (!title.empty()) SetAppName(wxString::FromUTF8(title));
}

bool CPelmorApp::CommandLineFileOpenable() {
  CCommandLineInfoEx info;
  ParseCommandLine(info, args_);
  std::string path;
  // A name that cannot be made absolute is left to the open at the end of the start-up.
  return info.shellCommand != CCommandLineInfo::FileOpen || AbsoluteFileName(info.fileName, &path) ||
         IsOpenableFile(path);
}

void CPelmorApp::ShowSplash() {
  const int edition = GetAppValues().edition;
  const int w = edition == 0 ? 640 : edition == 1 ? 420 : -1;
  const int h = edition == 0 ? 400 : edition == 1 ? 300 : -1;
  splash_ = std::make_unique<CSplashWnd>(w, h, g_hooks.splashMs, [edition](wxDC& dc) { PaintSplashText(dc, edition); });
  if (splash_->ShowSplash(programFolder_ + "data/splash.jpg")) {
    splash_->PumpMessages();
    Trace("splash:shown");
  } else {
    splash_.reset();
  }
}

void CPelmorApp::CreateDocManager() {
  docManager_ = std::make_unique<CPelmorDocManager>();
  docManager_->SetMaxDocsOpen(0x7FFFFFFF);
}

bool CPelmorApp::CreateTempStreams() {
  // The folder must take files: a probe file is made and removed. When the folder of the capture
  // settings cannot take any, the user is told and this run keeps its temp data in the system's
  // temporary folder; the settings file stays as the user wrote it, so that the capture settings
  // dialog can still correct it. Without a usable system folder the start ends.
  for (;;) {
    const std::string folder = CaptureTempFolderOrSystem();
    std::string probe;
    if (MakeTempFileName(&probe, "kvt")) {
      ::unlink(probe.c_str());
      break;
    }
    const int error = errno;
    ShowError(FormatResourceString(res::IDS_TEMP_FOLDER_UNUSABLE, folder.c_str(), std::strerror(error)));
    if (folder == SystemTempFolder()) return false;
    captureSettings_.UseDefaultTempPath = 1;
    SetCaptureTempSettings(true, captureSettings_.TempPathName);
  }
  ComPtr<ITemporaryStreamManager> temps;
  // What killed instances of the program left in their folders goes before anything is made.
  pelmor::win::RemoveFilesOfEndedInstances();
  if (!UsbDB::CreateApplicationTempStreamManager(static_cast<ULONG>(captureSettings_.LowSpaceSize), &temps)) {
    ShowError(FormatResourceString(res::IDS_TEMP_FOLDER_UNUSABLE, CaptureTempFolderOrSystem().c_str(),
                                     std::strerror(ENOMEM)));
    return false;
  }
  tempStreams_ = temps;
  SetTempStreamManager(temps.Get());
  return true;
}

void CPelmorApp::ShowErrorReports() {
  // One report at a time: a report queued while one is shown waits for the next turn.
  if (showingErrorReports_) return;
  showingErrorReports_ = true;
  ErrorReport report;
  while (PopErrorReport(&report)) ShowError(ErrorReportDisplay::FormatReport(report));
  showingErrorReports_ = false;
}

void CPelmorApp::AddDocTemplates() {
  AddDocTemplate(docManager_.get(), res::IDR_PELMOR_DOC, CLASSINFO(CPelmorDoc), CLASSINFO(CPelmorView));
  // Logs and their caches must never share a name.
  std::string ext = TemplateStringField(pelmor::ui::LoadResourceString(res::IDR_PELMOR_DOC), 4);
  std::string lower = ext;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.empty() || lower == ".uvd") {
    ShowDebugAssertion(__FILE__, __LINE__);
    ext = ".plg";
  }
  CPelmorDocCore::SetLogFileExtension(ext);
  CPelmorDoc::SetNewDocumentHook([this](CPelmorDoc* doc) {
    SetDefaultDocumentTitle(doc);
    AttachDocument(doc);
  });
  CPelmorDoc::SetCaptureHandOverHook([](IUnknown* controller) {
    if (!IsCaptureDocumentHandOver() || !controller) return false;
    ComPtr<IDocControllerFromLC> typed;
    if (FAILED(controller->QueryInterface(IDocControllerFromLC::iid, reinterpret_cast<void**>(typed.ReleaseAndGetAddressOf()))) ||
        !typed)
      return false;
    StoreCaptureDocumentController(typed.Get());
    return true;
  });
  AddDocTemplate(docManager_.get(), res::IDR_VBUS_DOC, CLASSINFO(CVbusLogDoc), CLASSINFO(CVbusLogView));
  VbusDocHooks vbusHooks;
  vbusHooks.newDocument = [](wxDocument* doc) { SetDefaultDocumentTitle(doc); };
  // The VBUS document offers its capture controller itself; that controller answers no
  // interface by identifier, so it is taken as what it is.
  vbusHooks.handOver = [](IUnknown* controller) {
    if (!IsCaptureDocumentHandOver() || !controller) return false;
    StoreCaptureDocumentController(static_cast<IDocControllerFromLC*>(controller));
    return true;
  };
  vbusHooks.stopCapture = [this] { StopCapture(); };
  vbusHooks.runIdle = [this] { RunIdleOnce(); };
  vbusHooks.captureSettings = [this](double* period, std::uint64_t* limit) {
    *period = captureSettings_.logOp.VbusSamplingRate;
    *limit = captureSettings_.logOp.VbusLimitTime;
  };
  vbusHooks.tempFolder = [this] {
    std::string folder;
    return GetCaptureTempFolder(captureSettings_, &folder) ? folder : std::string();
  };
  vbusHooks.menuBar = [](unsigned id) { return LoadMenuBar(id); };
  vbusHooks.schedule = [](std::function<void()> call, unsigned delayMs) { ScheduleOnUiThread(std::move(call), delayMs); };
  CVbusLogDoc::SetHooks(std::move(vbusHooks));
}

bool CPelmorApp::CreateMainFrame() {
  auto* frame = new CMainFrame;
  if (g_hooks.failMainFrame || !frame->LoadFrame(docManager_.get())) {
    frame->Destroy();
    return false;
  }
  mainFrame_ = frame;
  return true;
}

void CPelmorApp::OnShowDeviceClassListBar() {
  if (!deviceClassListBar_) {
    wxWindow* frame = GetTopWindow();
    if (DeviceClassListBar* bar = frame ? CreateDeviceClassListBar(frame) : nullptr) {
      deviceClassListBar_ = bar;
      bar->Show();
    }
    return;
  }
  deviceClassListBar_->Show(!deviceClassListBar_->IsShown());
}

void CPelmorApp::ConnectMainFrame() {
  CMainFrame* frame = mainFrame_;
  mainFrameMade_ = true;
  frame->Bind(wxEVT_DESTROY, [this, frame](wxWindowDestroyEvent& e) {
    if (e.GetEventObject() == frame) mainFrame_ = nullptr;
    e.Skip();
  });
  SetTopWindow(frame);
  CreateSyncWindow();
  if (splash_) splash_->AttachToFrame(frame);
  frame->WatchClose([this](bool closing) { OnMainFrameClosing(closing); });
  frame->Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnAppAbout(); }, wxID_ABOUT);
  frame->Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnHelp(); }, wxID_HELP);
  InstallHelpKey([this] { return HelpBookPath(); },
                 [this](const std::string& text) { ShowMessage(text); });
  BindCaptureCommands();
  BindSettingsCommands();
  BindLogViewDialogs(frame, docManager_.get());
  AttachVbusReadingBar();
  // The views check their setup-request details whenever a menu opens and when the program
  // loses the focus. A menu about to show loses the latest-version command while no updater
  // library lies in the program folder.
  frame->Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& e) {
    BroadcastCheckSetupDetail();
    if (wxMenu* menu = e.GetMenu()) RemoveUpdateMenuItem(menu);
    e.Skip();
  });
  Bind(wxEVT_ACTIVATE_APP, [this](wxActivateEvent& e) {
    if (!e.GetActive()) BroadcastCheckSetupDetail();
    e.Skip();
  });
  // Reports queued from now on are shown from the frame, each in its own box, in order.
  frame->InstallErrorReports([this](const std::string& text) { ShowError(text); });
  frame->Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnShowDeviceClassListBar(); }, MenuCommandId(32854));
  frame->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) {
    e.Check(deviceClassListBar_ && deviceClassListBar_->IsShown());
  }, MenuCommandId(32854));
  if (wxMenuBar* bar = frame->GetMenuBar(); bar && bar->GetMenuCount() > 0) {
    docManager_->FileHistoryUseMenu(bar->GetMenu(0));
    docManager_->FileHistoryAddFilesToMenu();
  }
}

void CPelmorApp::ReadCommandLine() {
  ParseCommandLine(cmdInfo_, args_);
  registerShell_ = HasRegisterShellSwitch(args_);
  if (cmdInfo_.dedicatedModel) {
    GetAppValues().dedicatedModel = true;
    GetAppValues().dedicatedModelNumber = cmdInfo_.dedicatedModelNumber;
  }
}

void CPelmorApp::ChooseDescriptionFolder() {
  descriptionFolder_ = cmdInfo_.descriptionPath.empty() ? programFolder_ + "data" : cmdInfo_.descriptionPath;
  while (descriptionFolder_.size() > 1 && descriptionFolder_.back() == '/') descriptionFolder_.pop_back();
}

void CPelmorApp::CloseSplash() {
  if (!splash_) return;
  while (!splash_->PumpMessages()) wxMilliSleep(10);
  splash_->HideSplash();
  splash_.reset();
}

int CPelmorApp::OnExit() {
  const int code = ExitInstance();
  wxApp::OnExit();
  return code;
}

int CPelmorApp::ExitInstance() {
  if (exited_) return exitCode_;
  exited_ = true;
  stopping_ = true;
  // Signals to end have their default action again: the program is on its way out.
  RemoveExitSignals();
  static constexpr ShutdownStep kSteps[] = {
      {"release-device-notification", [](CPelmorApp& app) { app.ReleaseLogDeviceNotification(); }},
      {"release-description", [](CPelmorApp&) { DescParse::ReleaseDescription(); }},
      {"stop-defragmenter", [](CPelmorApp&) { StopDefragManager(); }},
      {"release-log-controller",
       [](CPelmorApp& app) {
         app.sleepWatch_.reset();
         app.vbusPollTimer_.Stop();
         app.vbusReader_.Release();
         app.logController_ = nullptr;
       }},
      {"release-temp-stream-manager",
       [](CPelmorApp& app) {
         SetTempStreamManager(nullptr);
         app.tempStreams_ = nullptr;
       }},
      {"clear-plug-ins", [](CPelmorApp&) { ClearShellPlugIns(); }},
      // The profile is written only once its key was set: a start that ended early leaves it.
      {"save-fade-levels", [](CPelmorApp& app) { if (app.registryKeySet_) SaveFadeLevels(); }},
      {"save-recent-files",
       [](CPelmorApp& app) {
         if (app.registryKeySet_ && app.docManager_) app.SaveRecentFiles();
       }},
      {"stop-instance-channel", [](CPelmorApp& app) { app.instanceServer_.Stop(); }},
      {"close-windows", [](CPelmorApp& app) { app.CloseWindows(); }},
      {"release-document-manager", [](CPelmorApp& app) { app.docManager_.reset(); }},
      {"detach-reporter", [](CPelmorApp&) { pelmor::win::SetReporter({}); }},
  };
  for (const ShutdownStep& step : kSteps) {
    step.run(*this);
    Trace(std::string("shutdown:") + step.name);
  }
  return exitCode_;
}

void CPelmorApp::CloseWindows() {
  ReleaseClassSetupDlg();
  CloseParserLogWindow();
  ReleaseHelpController();
  if (splash_) splash_->HideSplash();
  splash_.reset();
  DestroySyncWindow();
  DestroyTopLevelWindows();
}

void CPelmorApp::DestroyTopLevelWindows() {
  // The floating windows (find buttons, detail windows, bars, popups) report their end to their
  // parent, the main frame, which hands events to the document manager: they go first, then the
  // main frame, each deleted now, while both still exist. Left to the toolkit's clean-up, they
  // would be deleted after the document manager.
  for (const bool floating : {true, false}) {
    std::vector<wxWindow*> windows;
    for (wxWindow* w : wxTopLevelWindows)
      if (floating ? w->GetParent() != nullptr : dynamic_cast<CMainFrame*>(w) != nullptr) windows.push_back(w);
    for (wxWindow* w : windows) w->Destroy();
    DeletePendingObjects();
  }
}

void CPelmorApp::SetRegistryKey() {
  const std::string key = [] {
    std::string k = pelmor::ui::LoadResourceString(res::IDS_PROFILE_KEY);
    return k.empty() ? std::string(kDefaultProfileKey) : k;
  }();
  std::string app = GetAppName().utf8_string();
  if (app.empty()) app = "Pelmor";
  const std::filesystem::path defaultPath = pelmor::win::DefaultProfilePath();
  // DefaultProfilePath is <config>/<key>/<application>/profile.ini.
  const std::filesystem::path config = defaultPath.parent_path().parent_path().parent_path();
  pelmor::win::SetProfilePath((config / key / app / "profile.ini").string());
  registryKeySet_ = true;
}

void CPelmorApp::LoadRecentFiles() {
  wxFileHistory* history = docManager_->GetFileHistory();
  if (!history) return;
  for (int i = kRecentFiles; i >= 1; --i) {
    const std::string entry = "File" + std::to_string(i);
    const std::string file = pelmor::win::GetProfileString("Recent File List", entry.c_str(), "");
    if (!file.empty()) history->AddFileToHistory(wxString::FromUTF8(file));
  }
}

void CPelmorApp::SaveRecentFiles() {
  wxFileHistory* history = docManager_->GetFileHistory();
  if (!history) return;
  const int count = std::min<int>(kRecentFiles, static_cast<int>(history->GetCount()));
  for (int i = 0; i < count; ++i) {
    const std::string entry = "File" + std::to_string(i + 1);
    pelmor::win::WriteProfileString("Recent File List", entry.c_str(), history->GetHistoryFile(i).utf8_string());
  }
}

void CPelmorApp::SayInstanceState(const std::string& state, const std::string& why) {
  if (state == "alone")
    std::fprintf(stderr, "pelmor: this start runs as an instance of its own: %s\n", why.c_str());
  else
    std::fprintf(stderr, "pelmor: later starts cannot hand over to this instance: %s\n", why.c_str());
  Trace("instance:" + state + " " + why);
}

std::string CPelmorApp::InstanceSocket() const { return shell::InstanceSocketPath(runtimeFolder_, instanceName_); }

bool CPelmorApp::ActivateRunningInstance() {
  // A start on another display runs an instance of its own there.
  instanceName_ = shell::InstanceKey(g_hooks.instanceName.empty() ? ExecutableName() : g_hooks.instanceName,
                                     pelmor::ui::ToolkitDisplayName());
  std::string error;
  if (!shell::PrepareRuntimeFolder(&runtimeFolder_, &error)) {
    // No private folder: this start takes no hand-overs and makes none.
    SayInstanceState("alone", "no single-instance channel: " + error);
    runtimeFolder_.clear();
    return false;
  }
  if (instanceLock_.Acquire(runtimeFolder_, instanceName_)) return false;  // the first instance
  CCommandLineInfoEx info;
  ParseCommandLine(info, args_);
  shell::HandOverKind kind = shell::HandOverKind::Raise;
  std::string file;
  if (info.shellCommand == CCommandLineInfo::FileOpen) {
    if (const std::error_code ec = AbsoluteFileName(info.fileName, &file)) {
      SayInstanceState("alone", "cannot make the file name absolute: " + ec.message());
      return false;
    }
    kind = shell::HandOverKind::OpenFile;
  }
  // The running instance may still be starting (it listens once its main window exists) or be
  // ending (it takes nothing then, and lets the lock go when it has ended): ask again for a while.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kHandOverWaitSeconds);
  for (;;) {
    std::uint32_t accepted = 0;
    switch (shell::SendToRunningInstance(InstanceSocket(), kind, file, &accepted, &error)) {
      case shell::HandOverResult::Delivered:
        if (accepted) return true;
        break;
      case shell::HandOverResult::NoInstance:
        break;
      case shell::HandOverResult::Refused:
        SayInstanceState("alone", "the running instance does not take the hand-over");
        return false;
      case shell::HandOverResult::NoChannel:
        SayInstanceState("alone", "no single-instance channel: " + error);
        return false;
    }
    if (instanceLock_.Acquire(runtimeFolder_, instanceName_)) return false;  // the other one has ended
    if (std::chrono::steady_clock::now() > end) {
      SayInstanceState("alone", "the running instance does not answer");
      return false;
    }
    wxMilliSleep(100);
  }
}

void CPelmorApp::StartInstanceServer() {
  if (!instanceLock_.Held()) return;
  std::string error;
  if (instanceServer_.Start(
          InstanceSocket(), [this](shell::HandOverKind kind, const std::string& path) { return HandOver(kind, path); },
          ::getuid(), &error))
    Trace("instance:listening");
  else
    SayInstanceState("no-channel", error);
}

void CPelmorApp::RunOnceStarted(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> guard(startedLock_);
    if (!mainLoopEntered_) {
      untilStarted_.push_back(std::move(work));
      return;
    }
  }
  ScheduleOnUiThread(std::move(work));
}

void CPelmorApp::OnEventLoopEnter(wxEventLoopBase* loop) {
  wxApp::OnEventLoopEnter(loop);
  if (!loop || !loop->IsMain()) return;  // a loop of its own, as the start-up's waits make
  std::vector<std::function<void()>> queued;
  {
    std::lock_guard<std::mutex> guard(startedLock_);
    if (mainLoopEntered_) return;  // back from a nested loop
    mainLoopEntered_ = true;
    queued.swap(untilStarted_);
  }
  for (auto& work : queued) ScheduleOnUiThread(std::move(work));
}

// Runs on the channel's thread. The request is acknowledged as soon as it is read: the window
// work (which may show a message and wait for the user) is done afterwards on the UI thread, so
// the second start never waits for it. An instance that is ending takes nothing: once the main
// window's close has begun, the second start is refused and asks again, until it becomes the
// instance itself when this one has ended, or hands its file over after all when the user keeps
// this one open (Cancel at the question whether to save).
bool CPelmorApp::HandOver(shell::HandOverKind kind, const std::string& path) {
  {
    std::lock_guard<std::mutex> guard(handOverLock_);
    if (stopping_) return false;
    if (exitRunning_) {
      ScheduleOnUiThread([this, kind, path] {
        Trace(kind == shell::HandOverKind::OpenFile ? "handover:declined " + path : std::string("handover:declined"));
      });
      return false;
    }
    handedOver_.push_back({kind, path});
  }
  RunOnceStarted([this] { TakeHandOvers(); });
  return true;
}

void CPelmorApp::TakeHandOvers() {
  std::deque<HandOverRequest> arrived;
  {
    std::lock_guard<std::mutex> guard(handOverLock_);
    arrived.swap(handedOver_);
  }
  for (HandOverRequest& request : arrived) {
    Trace(request.kind == shell::HandOverKind::OpenFile ? "handover:received " + request.path
                                                        : std::string("handover:received"));
    handOvers_.push_back(std::move(request));
  }
  while (!handOvers_.empty()) {
    // The answer to a question that is up may close the very log handed over, or open others:
    // the hand-over is taken once the user has answered, and no modal window is left.
    if (shell::ModalWindowUp()) {
      if (!handOverRetry_.IsRunning()) handOverRetry_.StartOnce(kHandOverRetryMs);
      return;
    }
    const HandOverRequest request = std::move(handOvers_.front());
    handOvers_.pop_front();
    bool opened = false;
    if (mainFrame_) {
      mainFrame_->BringToFront();
      if (request.kind == shell::HandOverKind::OpenFile) opened = mainFrame_->OpenHandedOverFile(request.path);
    }
    Trace(request.kind == shell::HandOverKind::OpenFile
              ? "handover:open " + request.path + (opened ? " opened" : " refused")
              : std::string("handover:raise"));
  }
}

void CPelmorApp::OnMainFrameClosing(bool closing) {
  {
    std::lock_guard<std::mutex> guard(handOverLock_);
    exitRunning_ = closing;
  }
  // What was accepted before the close began is opened first (the close begins with no modal
  // window up): its log then closes with the others, asking about it like them.
  if (closing) TakeHandOvers();
}

void CPelmorApp::LoadCaptureSettings() {
  const std::string nameOverride = pelmor::ui::LoadResourceString(res::IDS_SETTINGS_FILE_NAME);
  const std::filesystem::path file = GetCaptureSettingsPath(dataFolder_, nameOverride);
  LoadedCaptureSettings loaded = LoadCaptureSettingsFile(file);
  // The filter block built below carries the profile's self-filtering flag.
  captureSettings_.selfFiltering = ReadSelfFilteringSetting();
  InitCaptureFilter(&captureSettings_.filter, captureSettings_.selfFiltering);
  if (loaded.tree) {
    ActiveSettingNames active{activeFilterSet_, activeTriggerSets_};
    ApplyCaptureSettings(*loaded.tree, active, &captureSettings_);
    SetCaptureTempSettings(captureSettings_.UseDefaultTempPath != 0, captureSettings_.TempPathName);
    CPelmorDocCore::SetCaptureSizeLimit(captureSettings_.logOp.LimitLogSizeInMByte2);
  }
  // The document and its tree are released here; captures read only the applied values.
}

bool CPelmorApp::ProcessShellCommand() {
  switch (cmdInfo_.shellCommand) {
    case CCommandLineInfo::FileNew:
      return docManager_->CreateNewDocument() != nullptr;
    case CCommandLineInfo::FileOpen: {
      std::string path;
      return !AbsoluteFileName(cmdInfo_.fileName, &path) && OpenDocumentFile(docManager_.get(), path) != nullptr;
    }
    case CCommandLineInfo::FileNothing:
      return true;
  }
  return true;
}

void CPelmorApp::RegisterShellTypes() {
  std::vector<ShellFileType> types;
  for (wxList::compatibility_iterator node = docManager_->GetTemplates().GetFirst(); node; node = node->GetNext()) {
    auto* tpl = static_cast<wxDocTemplate*>(node->GetData());
    types.push_back({tpl->GetDocumentName().utf8_string(), tpl->GetDescription().utf8_string(),
                     tpl->GetDefaultExtension().utf8_string()});
  }
  const bool ok = RegisterShellFileTypes(UserDataHome(), programFolder_ + "pelmor",
                                         pelmor::ui::LoadResourceString(res::IDS_APP_TITLE), types);
  Trace(ok ? "shell:registered" : "shell:not registered");
}

bool CPelmorApp::PostGlobalEvent(int code) {
  ScheduleOnUiThread([this, code] { OnGlobalEvent(code); }, 0);
  return true;
}

IGlobalEventNotify* CPelmorApp::GlobalEventNotify() { return globalEventNotify_.get(); }

bool CPelmorApp::Stop() {
  if (IsIdle()) return false;
  OnStop();
  return true;
}

bool CPelmorApp::OnGlobalEvent(int code) {
  auto refresh = [this] {
    if (mainFrame_) mainFrame_->UpdateWindowUI(wxUPDATE_UI_RECURSE);
  };
  auto message = [this](UINT id) { ShowMessage(pelmor::ui::LoadResourceString(id)); };
  const bool running = !IsIdle();
  switch (code) {
    case GLOBAL_EVENT_TEMP_STREAM_FAILED:
      Stop(), refresh(), message(res::IDS_CAPTURE_STORE_FAILED);
      break;
    case GLOBAL_EVENT_READ_FAILED:
      Stop(), refresh(), message(res::IDS_READ_FAILED);
      break;
    case GLOBAL_EVENT_SIZE_LIMIT:
      // The document's own size-limit notice stops through the same path: whichever comes
      // first finds the capture running and reports it; the other finds it stopped.
      if (running) {
        Stop(), refresh();
        ShowMessage(pelmor::ui::FormatText(pelmor::ui::LoadResourceString(res::IDS_LIMIT_REACHED).c_str(),
                                           captureSettings_.logOp.LimitLogSizeInMByte2));
      }
      break;
    case GLOBAL_EVENT_LOW_SPACE:
      // The stop comes before the warning waits for its answer: meanwhile the capture would go
      // on filling the folder it is to spare. The messages keep their order.
      if (captureSettings_.StopOnLowSpace) Stop(), refresh();
      if (captureSettings_.WarnOnLowSpace) message(res::IDS_LOW_SPACE_WARNING);
      if (captureSettings_.StopOnLowSpace) message(res::IDS_LOW_SPACE_STOPPED);
      break;
    case GLOBAL_EVENT_WRITE_FAILED:
      Stop(), refresh();
      if (const std::string full = MediumFullMessage(); !full.empty())
        ShowMessage(full);
      else
        message(res::IDS_TEMP_WRITE_FAILED);
      break;
    case GLOBAL_EVENT_DEVICE_STOPPED:
      Stop();
      break;
    case GLOBAL_EVENT_DEVICE_STOPPED_ERROR:
      Stop(), refresh(), message(res::IDS_DEVICE_STOP_ERROR);
      break;
    case GLOBAL_EVENT_TRIGGER_STOP:
      Stop(), refresh(), message(res::IDS_TRIGGER_STOP);
      break;
    case GLOBAL_EVENT_CAPTURE_STOPPED:
      CloseCaptureInfo();
      EnableDevicePollTimer(true);
      break;
    default:
      ReportInternalError(__FILE__, 1906);
      break;
  }
  return true;
}

bool CPelmorApp::CreateCaptureDocument(bool vbus, IDocControllerFromLC** out) {
  SetCaptureDocumentHandOver(true);
  const wxString name = vbus ? "PelmorVBus" : "Pelmor";
  if (docManager_) {
    for (wxList::compatibility_iterator node = docManager_->GetTemplates().GetFirst(); node; node = node->GetNext()) {
      auto* tpl = static_cast<wxDocTemplate*>(node->GetData());
      if (tpl->GetDocumentName() == name) {
        MakeDocument(tpl, wxEmptyString, wxDOC_NEW);
        break;
      }
    }
  }
  SetCaptureDocumentHandOver(false);
  *out = TakeCaptureDocumentController();
  return *out != nullptr;
}

bool CreateCaptureDocument(bool vbus, IDocControllerFromLC** out) {
  *out = nullptr;
  return g_app && g_app->CreateCaptureDocument(vbus, out);
}

bool CPelmorApp::LoadParserDescription() {
  wxBusyCursor wait;
  // Descriptions name request readers and object viewers of the loaded plug-ins.
  DescParse::PluginLookups lookups;
  lookups.findRequestReader = &FindExtendedRequestReader;
  lookups.findObjectViewer = &FindObjectViewer;
  lookups.createBuiltinAnalyzer = &CreateCmdStructAnalyzerById;
  DescParse::SetPluginLookups(lookups);
  const bool loaded = DescParse::LoadDescription(
      descriptionFolder_, GetAppValues().japanese ? DescParse::kLanguageJapanese : DescParse::kLanguageDefault,
      DescParse::kRootDescriptionName);
  if (!loaded) ShowMessage(DescriptionLoadFailureText(DescParse::LastCatalogCheck()));
  // The logs opened before it start scanning their devices now: rows that were complete before
  // it was loaded (a log reopened with its cache at start-up) bring no new-row notice that would.
  if (loaded && docManager_) {
    for (wxList::compatibility_iterator d = docManager_->GetDocuments().GetFirst(); d; d = d->GetNext())
      if (auto* log = dynamic_cast<CPelmorDoc*>(static_cast<wxDocument*>(d->GetData())))
        log->UpdateAllViews(kHintRefresh);
  }
  // The class-setting dialog lists the definitions of the description now loaded.
  UsbDB::IClassSetupDlg* classSetup = nullptr;
  if (loaded && GetClassSetupDlg(&classSetup)) {
    classSetup->RefreshSpecifications();
    classSetup->Release();
  }
  Trace(loaded ? "description:loaded" : "description:failed");
  return loaded;
}

void CPelmorApp::UpdateStateIndicator() {
  if (mainFrame_) mainFrame_->SetStateIndicator(!activeFilterSet_.empty(), !activeTriggerSets_.empty());
}

void CPelmorApp::CloseCaptureInfo() {
  if (waitingWindow_) {
    wxWindow* w = waitingWindow_;
    waitingWindow_ = nullptr;
    w->Destroy();
  }
}

bool CPelmorApp::BroadcastCheckSetupDetail() {
  if (!docManager_) return true;
  for (wxList::compatibility_iterator t = docManager_->GetTemplates().GetFirst(); t; t = t->GetNext()) {
    auto* tpl = static_cast<wxDocTemplate*>(t->GetData());
    for (wxList::compatibility_iterator d = docManager_->GetDocuments().GetFirst(); d; d = d->GetNext()) {
      auto* doc = static_cast<wxDocument*>(d->GetData());
      if (doc->GetDocumentTemplate() != tpl) continue;
      for (wxList::compatibility_iterator v = doc->GetViews().GetFirst(); v; v = v->GetNext()) {
        auto* view = static_cast<wxView*>(v->GetData());
        pelmor::ui::WindowMessageEvent event(kCheckSetupDetailMessage, 0, 0);
        event.SetEventObject(view);
        view->ProcessEvent(event);
      }
    }
  }
  return true;
}

void CPelmorApp::OnAppAbout() {
  CAboutDlg dialog(mainFrame_, GetAppValues().edition, programFolder_);
  dialog.ShowModal();
}

std::string CPelmorApp::HelpBookPath() const { return HelpFilePath(programFolder_, GetAppValues().dedicatedModel); }

void CPelmorApp::OnHelp() {
  ShowHelpFile(HelpBookPath(),
               [this](const std::string& text) { ShowMessage(text); });
}

extern "C" int PelmorEntry(const PelmorHostModule* instance, void*, const char* commandLine, int show) {
  if (!instance || instance->size < sizeof(PelmorHostModule) || !instance->resources) return 1;
  auto* app = new CPelmorApp(instance, commandLine ? commandLine : "", show);
  if (!app->InitBeforeToolkit()) {
    const int code = app->ExitCode();
    delete app;
    return code;
  }
  std::vector<std::string> args = SplitCommandLine(commandLine ? commandLine : "");
  if (args.empty()) args.emplace_back("pelmor");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  wxApp::SetInstance(app);
  if (!wxEntryStart(argc, argv.data())) {
    // The toolkit could not start (no display); wx has deleted the application, whose
    // destructor ran the shut-down steps.
    std::fprintf(stderr, "pelmor: cannot start the user interface (is a display available?)\n");
    return 1;
  }
  app->TakeArgumentsLeftByToolkit();
  int code;
  if (wxTheApp->CallOnInit()) {
    code = wxTheApp->OnRun();
    const int exitCode = wxTheApp->OnExit();
    if (code == 0) code = exitCode;
  } else {
    code = app->ExitCode();
  }
  wxEntryCleanup();
  return code;
}
