// The whole application in a child process on the display: start-up, the main window, the data
// folder, the profile, the single-instance hand-over and the shut-down order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/dnd.h>
#include <wx/docview.h>
#include <wx/filename.h>
#include <wx/html/helpdlg.h>
#include <wx/html/helpfrm.h>
#include <wx/html/helpwnd.h>
#include <wx/html/htmlwin.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "application/winapp/app/shell/AboutBox.h"
#include "application/winapp/app/shell/Documents.h"
#include "application/winapp/app/shell/HelpBook.h"
#include "application/winapp/foundation/ui/ExportDialogs.h"
#include "application/winapp/logdoc/ui/DlgComment.h"
#include "application/winapp/mainwnd/DlgFilterColor.h"
#include "application/winapp/search/ui/DlgFind.h"
#include "application/winapp/app/shell/MainFrame.h"
#include "application/winapp/app/shell/Menus.h"
#include "application/winapp/app/shell/ParserLog.h"
#include "application/winapp/app/shell/PelmorApp.h"
#include "application/winapp/app/shell/Splash.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ui/ImageButtons.h"
#include "application/winapp/foundation/ui/MessageBox.h"
#include "application/winapp/foundation/ui/SyncWnd.h"
#include "application/winapp/foundation/ui/ErrorReportQueue.h"
#include "application/winapp/foundation/streams/Defragmenter.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/logdoc/LogFile.h"
#include "application/winapp/logdoc/TempStreams.h"
#include "application/winapp/foundation/ui/NotifyEvent.h"
#include "application/winapp/logdoc/ui/PelmorDoc.h"
#include "application/winapp/logview/LogView.h"
#include "application/winapp/mainwnd/DlgStatistic.h"
#include <wx/docmdi.h>
#include "application/winapp/mainwnd/MainToolBar.h"
#include "application/winapp/vbus/VbusLogDoc.h"
#include "application/winapp/vbus/VbusStore.h"
#include "application/winapp/mainwnd/StatusBar.h"
#include "application/winapp/mainwnd/WindowPlacement.h"
#include "platform/ui/messages.h"
#include "tests/support/wxtest/MenuWalk.h"
#include "tests/support/xview/XServerView.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "host/res/HostModule.h"
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lines starting with `prefix`, in order.
std::vector<std::string> WithPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// What the window shows, as a PNG in the test output folder; the path, or empty.
std::string SaveScreenshot(wxWindow* window, const std::string& name) {
  window->Update();
  for (int i = 0; i < 20; ++i) {
    wxTheApp->Yield(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const wxRect rect = window->GetScreenRect();
  wxBitmap shot(rect.width, rect.height, 24);
  {
    wxScreenDC screen;
    wxMemoryDC mem(shot);
    mem.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
  }
  const fs::path folder = fs::path(PELMOR_TEST_TMP) / "screenshots";
  fs::create_directories(folder);
  const std::string path = (folder / (name + ".png")).string();
  return shot.ConvertToImage().SaveFile(path, wxBITMAP_TYPE_PNG) ? path : std::string();
}

// A small saved log: three SOF packets and the given comment.
void WriteLogFixture(const fs::path& path, const std::string& comment = {}) {
  static const std::uint8_t records[] = {0x83, 0xA5, 0x01, 0x08, 0x83, 0xA5, 0x02, 0x10, 0x83, 0xA5, 0x03, 0x18};
  ComPtr<IMemoryStream> atoms;
  ASSERT_TRUE(CreateMemoryStreamOnBytes(records, sizeof records, &atoms));
  logfile::LogMeta meta;
  meta.comment = comment;
  std::vector<std::uint8_t> head;
  ASSERT_EQ(logfile::BuildLogHead(atoms.Get(), logfile::kNewHeadSize, meta, logfile::NewKey(), &head), S_OK);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  out.write(reinterpret_cast<const char*>(records), sizeof records);
}

const std::vector<std::string> kShutdownOrder = {
    "shutdown:release-device-notification", "shutdown:release-description", "shutdown:stop-defragmenter",
    "shutdown:release-log-controller",      "shutdown:release-temp-stream-manager",
    "shutdown:clear-plug-ins",              "shutdown:save-fade-levels",     "shutdown:save-recent-files",
    "shutdown:stop-instance-channel",       "shutdown:close-windows",        "shutdown:release-document-manager",
    "shutdown:detach-reporter"};

// The start-up steps before the single-instance check, and the check itself.
const std::vector<std::string> kStartupToInstanceCheck = {
    "startup:check-command-line", "startup:begin-initialising", "startup:app-folders", "startup:default-data-files",
    "startup:user-language",      "startup:resource-module", "startup:edition",
    "startup:pre-parse-command-line", "startup:toolkit-hooks", "startup:component-classes",
    "startup:app-name",           "startup:single-instance"};

// Drives a run inside the program's event loop: every 50 ms `step(phase)` says whether that phase
// is done; a phase waits at most 20 s. Each end is written as "phase:N done" or "phase:N timed
// out"; after the last phase or a time-out the timer stops and `finish` runs once the event at
// hand is handled (reports posted before then have been shown).
void RunPhases(int phases, const std::function<void(const std::string&)>& write, const std::function<bool(int)>& step,
               const std::function<void()>& finish) {
  auto* timer = new wxTimer;
  auto ticks = std::make_shared<int>(0);
  auto phase = std::make_shared<int>(0);
  timer->Bind(wxEVT_TIMER, [=](wxTimerEvent&) {
    const bool done = step(*phase);
    if (!done && ++*ticks < 400) return;
    write("phase:" + std::to_string(*phase) + (done ? " done" : " timed out"));
    *ticks = 0;
    if (done && ++*phase < phases) return;
    timer->Stop();
    timer->CallAfter([timer, finish] {
      finish();
      delete timer;
    });
  });
  timer->Start(50);
}

class AppRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(PELMOR_TEST_TMP) / ("shell-app-" + std::string(info->name()));
    fs::remove_all(root_);
    UseRuntimeFolder(root_ / "run");
    trace_ = root_ / "trace.txt";
    // The program folder: the build's shipped data, without the core module and the plug-ins
    // (this test program holds the shell itself).
    fs::create_directories(root_ / "prog");
    fs::create_directory_symlink(fs::path(PELMOR_BIN_DIR) / "data", root_ / "prog" / "data");
  }

  // The per-user runtime folder the program runs with (a private folder).
  void UseRuntimeFolder(const fs::path& folder) {
    runtime_ = folder;
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
  }

  // A folder `name` with a small description file of that text and its catalogue, as the build
  // makes it.
  fs::path MakeDescriptionFolder(const std::string& text = "// A description without sections.\n",
                                 const std::string& name = "desc") {
    const fs::path folder = root_ / name;
    fs::create_directories(folder);
    std::ofstream(folder / "parser.zuz") << text;
    const std::string tool = std::string(PELMOR_BIN_DIR) + "/zuzcatalog";
    EXPECT_EQ(std::system(("'" + tool + "' '" + folder.string() + "' > /dev/null").c_str()), 0);
    return folder;
  }
  fs::path DataFolder() const { return root_ / "data" / "Tarvo" / "Pelmor"; }
  fs::path ProfileFile() const { return root_ / "config" / "Tarvo, LTD." / "Pelmor" / "profile.ini"; }
  // The environment of a started program: the test's own, with the fixture's folders.
  std::vector<std::string> Environment() const {
    const std::vector<std::string> own = {
        "XDG_DATA_HOME=" + (root_ / "data").string(), "XDG_CONFIG_HOME=" + (root_ / "config").string(),
        "XDG_RUNTIME_DIR=" + runtime_.string(), "XDG_STATE_HOME=" + (root_ / "state").string(),
        "LSAN_OPTIONS=suppressions=" + std::string(PELMOR_SOURCE_DIR) + "/tests/support/wxtest/lsan.supp"};
    std::vector<std::string> env = own;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      if (std::none_of(own.begin(), own.end(), [&](const std::string& o) { return o.rfind(name, 0) == 0; }))
        env.push_back(entry);
    }
    return env;
  }

  // Runs the host program the way users start it, in `folder`; its exit code, or -1 when it did
  // not end within `seconds` (it is killed then, so a start that keeps running fails the test
  // instead of hanging it).
  int RunHost(const std::vector<std::string>& args, const fs::path& folder, int seconds = 30) {
    std::string program = std::string(PELMOR_BIN_DIR) + "/pelmor";
    std::vector<std::string> env = Environment();
    std::vector<char*> argv{program.data()}, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(folder.c_str()) == 0) ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    int code = -1;
    return Wait(pid, seconds, &code) ? code : -1;
  }

  // The unit model served by unitsim on a new bus folder, with the unit plug-in in the program
  // folder; false (skip) when they are not built. `control` takes unitsim's commands.
  struct UnitModel {
    pid_t pid = -1;
    int control = -1;
    fs::path bus;
  };
  bool StartUnitModel(UnitModel* model, const char* rate = "1000000") {
    const fs::path bin(PELMOR_BIN_DIR);
    for (const char* module : {"libqvcapture.so", "libspeedprobe.so", "unitsim"})
      if (!fs::exists(bin / module)) return false;
    for (const char* module : {"libqvcapture.so", "libspeedprobe.so"})
      fs::copy_file(bin / module, root_ / "prog" / module);
    // A socket path is short: the bus folder lies directly in the system's temporary folder.
    char busTemplate[] = "/tmp/pelmor-bus-XXXXXX";
    if (!::mkdtemp(busTemplate)) return false;
    model->bus = busTemplate;
    int input[2];
    if (::pipe(input) != 0) return false;
    const std::string simulator = (bin / "unitsim").string();
    model->pid = ::fork();
    if (model->pid == 0) {
      ::dup2(input[0], 0);
      ::close(input[1]);
      ::execl(simulator.c_str(), "unitsim", model->bus.c_str(), "--generate", "200000", "--loop", "--rate", rate,
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(input[0]);
    model->control = input[1];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(model->bus / "dev-1") && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(model->bus / "dev-1");
  }
  static void StopUnitModel(UnitModel& model) {
    ::close(model.control);  // the end of its input ends the simulator
    int status = 0;
    if (model.pid > 0) ::waitpid(model.pid, &status, 0);
    std::error_code ec;
    fs::remove_all(model.bus, ec);
  }

  // Runs the application in a child process. `setup` adjusts the hooks there; every trace line
  // and message goes into the trace file. Returns the child's id.
  pid_t Start(const std::string& commandLine, std::function<void(ShellTestHooks&)> setup = {}) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    // The run's working files stay in its own folder: the run ends with _Exit, which leaves the
    // files the program removes at its process exit (its space reserve).
    fs::create_directories(root_ / "tmp");
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    const std::string tracePath = trace_.string();
    auto write = [tracePath](const std::string& line) {
      std::ofstream out(tracePath, std::ios::app);
      out << line << "\n";
    };
    ShellTestHooks hooks;
    hooks.programFolder = (root_ / "prog").string() + "/";
    hooks.trace = write;
    // Each message also says which icon its box carries.
    hooks.message = [write](const std::string& text, bool errorIcon) {
      write("message:" + text);
      write(std::string("icon:") + (errorIcon ? "error:" : "information:") + text);
    };
    hooks.splashMs = 300;
    if (setup) setup(hooks);
    SetShellTestHooks(hooks);
    const int code = PelmorEntry(GetHostModule(), nullptr, commandLine.c_str(), 1);
    write("exit:" + std::to_string(code));
    std::_Exit(0);
  }

  // Waits for the child; false when it had to be killed. `*code` gets its exit code.
  static bool Wait(pid_t pid, int seconds = 60, int* code = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        if (code && WIFEXITED(status)) *code = WEXITSTATUS(status);
        return WIFEXITED(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return false;
  }

  bool WaitForLine(const std::string& line, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (Contains(Lines(trace_), line)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // A hook that closes the main window once `file` exists.
  static std::function<void(CMainFrame*)> CloseWhenFileAppears(const fs::path& file) {
    return [file](CMainFrame* frame) {
      auto* timer = new wxTimer(frame);
      frame->Bind(wxEVT_TIMER, [file, frame](wxTimerEvent&) {
        if (fs::exists(file)) frame->Close();
      });
      timer->Start(50);
    };
  }

  // A start of the instance named "pelmor" that ends once `quit` exists; `setup` adds its hooks.
  pid_t StartInstance(const std::string& commandLine, const fs::path& quit,
                      std::function<void(ShellTestHooks&)> setup) {
    return Start(commandLine, [quit, setup](ShellTestHooks& h) {
      h.instanceName = "pelmor";
      h.started = CloseWhenFileAppears(quit);
      setup(h);
    });
  }

  // Ends an instance started with StartInstance, also when an assertion ends the test
  // early: what it may be waiting on is let go first (`letGo` removed, `goOn` made).
  struct EndThroughQuitFile {
    fs::path quit;
    pid_t pid;
    fs::path letGo, goOn;
    int code = -1;
    bool ended = false;
    bool End() {
      if (ended) return true;
      ended = true;
      if (!letGo.empty()) fs::remove(letGo);
      if (!goOn.empty()) std::ofstream(goOn).close();
      std::ofstream(quit).close();
      return Wait(pid, 60, &code);
    }
    ~EndThroughQuitFile() { End(); }
  };

  fs::path root_;
  fs::path runtime_;
  fs::path trace_;
};

TEST_F(AppRun, StartsShowsTheMainWindowAndEndsCleanly) {
  // Fade levels out of range are written back as 255 at exit.
  fs::create_directories(ProfileFile().parent_path());
  {
    std::ofstream ini(ProfileFile());
    ini << "[GlobalSetting]\nFadeLvlForReqWnd=4\nFadeLvlForInfoWnd=300\n";
  }
  const fs::path log = root_ / "first.plg";
  WriteLogFixture(log);
  const pid_t pid = Start("pelmor " + log.string(), [this](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.started = [trace](CMainFrame* frame) {
      std::ofstream out(trace, std::ios::app);
      out << "shown:" << (frame->IsShown() ? 1 : 0) << "\n";
      out << "documents:" << frame->GetDocumentManager()->GetDocuments().GetCount() << "\n";
      const std::string shot = SaveScreenshot(frame, "pelmor-main-window");
      out << "screenshot:" << shot << "\n";
      out << "title:" << frame->GetTitle().utf8_string() << "\n";
      out.close();
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  EXPECT_TRUE(Contains(lines, "shown:1"));
  EXPECT_TRUE(Contains(lines, "documents:1"));  // the log named on the command line
  EXPECT_TRUE(Contains(lines, "title:Pelmor - first.plg")) << ReadFile(trace_);  // the active log's name
  EXPECT_TRUE(Contains(lines, "description:loaded"));
  EXPECT_TRUE(WithPrefix(lines, "message:").empty()) << WithPrefix(lines, "message:")[0];
  EXPECT_TRUE(Contains(lines, "splash:shown"));
  EXPECT_TRUE(Contains(lines, "exit:0"));
  EXPECT_EQ(WithPrefix(lines, "shutdown:"), kShutdownOrder);
  // Start-up steps in their order.
  std::vector<std::string> startup;
  for (const auto& l : WithPrefix(lines, "startup:")) startup.push_back(l.substr(0, l.find(' ')));
  std::vector<std::string> expected = kStartupToInstanceCheck;
  for (const char* step : {"command-line-file", "splash", "profile-key", "document-manager", "recent-files", "fade-levels", "bar-settings",
                           "document-templates", "shell-plug-ins", "main-frame", "connect-main-frame", "command-line",
                           "model-title", "instance-channel", "capture-settings", "create-temp-stream-manager",
                           "start-defragmenter", "create-log-controller", "shell-command", "show-main-frame",
                           "register-shell-types", "description-folder", "parser-log-window", "parser-description",
                           "end-initialising", "debug-dump", "log-device-watch", "device-selection", "close-splash",
                           "class-setting-dialog", "focus-main-frame"})
    expected.push_back(std::string("startup:") + step);
  EXPECT_EQ(startup, expected);
  // Every start-up step went on; the first instance listens for later starts.
  EXPECT_EQ(WithPrefix(lines, "startup:").size(), expected.size());
  for (const auto& l : WithPrefix(lines, "startup:")) EXPECT_EQ(l.find(' '), std::string::npos) << l;
  EXPECT_EQ(WithPrefix(lines, "instance:"), std::vector<std::string>{"instance:listening"});
  const auto shots = WithPrefix(lines, "screenshot:");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(fs::exists(shots[0].substr(11))) << shots[0];
  // The data folder and its first-start copies.
  const fs::path shipped = fs::path(PELMOR_BIN_DIR) / "data";
  EXPECT_EQ(ReadFile(DataFolder() / "LogSettings.qrx"), ReadFile(shipped / "LogSettings.qrx"));
  EXPECT_EQ(ReadFile(DataFolder() / "finddata.his"), ReadFile(shipped / "finddata.his"));
  // The profile holds what the program writes back at exit.
  const std::string ini = ReadFile(ProfileFile());
  EXPECT_NE(ini.find("FadeLvlForReqWnd=255"), std::string::npos) << ini;
  EXPECT_NE(ini.find("FadeLvlForInfoWnd=255"), std::string::npos) << ini;
  EXPECT_NE(ini.find("File1=" + log.string()), std::string::npos) << ini;
}

TEST_F(AppRun, ExistingSettingsFileIsNotReplaced) {
  fs::create_directories(DataFolder());
  const std::string mine = "<USB-Fluxmire><Config/></USB-Fluxmire>";
  {
    std::ofstream f(DataFolder() / "LogSettings.qrx", std::ios::binary);
    f << mine;
  }
  fs::create_directories(ProfileFile().parent_path());
  std::ofstream(ProfileFile()) << "NoStatusBar=1\n";
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.started = [trace](CMainFrame* frame) {
      std::ofstream(trace, std::ios::app) << "statusbar:" << (frame->GetStatusBar() != nullptr) << "\n";
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  EXPECT_TRUE(Contains(lines, "exit:0"));
  EXPECT_TRUE(Contains(lines, "statusbar:0"));  // the profile's "NoStatusBar"
  EXPECT_FALSE(Contains(lines, "description:loaded"));
  EXPECT_FALSE(Contains(lines, "description:failed"));
  EXPECT_EQ(ReadFile(DataFolder() / "LogSettings.qrx"), mine);
  EXPECT_TRUE(fs::exists(DataFolder() / "finddata.his"));
}

TEST_F(AppRun, MissingDescriptionsShowOneMessage) {
  const pid_t pid = Start("pelmor -ZUZ-PATH " + (root_ / "nowhere").string(), [](ShellTestHooks& h) {
    h.started = [](CMainFrame* frame) { frame->Close(); };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  EXPECT_TRUE(Contains(lines, "description:failed"));
  EXPECT_EQ(WithPrefix(lines, "message:").size(), 1u);
  EXPECT_TRUE(Contains(lines, "exit:0"));
}

// Under a window manager, with another program's window where the main window asks to stand,
// the manager puts the main window elsewhere. The description message that follows the show is
// centred on the main window's place as the program holds it: that place is where the server
// shows the window, not where it was asked to be.
TEST_F(AppRun, StartUpMessagesKnowWhereTheManagerPutTheMainWindow) {
  PELMOR_REQUIRE_WINDOW_MANAGER(x);
  const pid_t pid = Start("pelmor -ZUZ-PATH " + (root_ / "nowhere").string(), [this](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    // Just before the main window is shown, a window takes the screen's top left.
    h.trace = [trace, say = h.trace](const std::string& line) {
      say(line);
      if (line != "startup:shell-command") return;
      auto* other = new wxFrame(nullptr, wxID_ANY, "top left taken", wxPoint(0, 0), wxSize(700, 500));
      other->Show();
      pelmor::test::XServerView server;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!server.Find("top left taken").viewable && std::chrono::steady_clock::now() < until) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
      }
      say(server.Find("top left taken").viewable ? "other:shown" : "other:not shown");
    };
    h.message = [trace, say = h.message](const std::string& text, bool errorIcon) {
      say(text, errorIcon);
      std::ofstream out(trace, std::ios::app);
      for (wxWindow* w : wxTopLevelWindows) {
        auto* frame = dynamic_cast<CMainFrame*>(w);
        if (!frame) {
          if (w->GetLabel() == "top left taken") w->Destroy();  // it would keep the program running
          continue;
        }
        const wxRect held = frame->GetScreenRect();
        const pelmor::test::OnScreen s = pelmor::test::XServerView().Find(frame->GetTitle().utf8_string());
        out << "held:" << held.x << "," << held.y << "," << held.width << "," << held.height << "\n";
        out << "server:" << s.viewable << ":" << s.x << "," << s.y << "," << s.width << "," << s.height << "\n";
      }
    };
    h.started = [](CMainFrame* frame) { frame->Close(); };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  ASSERT_TRUE(Contains(lines, "other:shown")) << ReadFile(trace_);
  EXPECT_EQ(WithPrefix(lines, "message:").size(), 1u);
  const auto held = WithPrefix(lines, "held:");
  const auto server = WithPrefix(lines, "server:");
  ASSERT_EQ(held.size(), 1u) << ReadFile(trace_);
  ASSERT_EQ(server.size(), 1u);
  wxRect h, s;
  int viewable = 0;
  ASSERT_EQ(std::sscanf(held[0].c_str(), "held:%d,%d,%d,%d", &h.x, &h.y, &h.width, &h.height), 4);
  ASSERT_EQ(std::sscanf(server[0].c_str(), "server:%d:%d,%d,%d,%d", &viewable, &s.x, &s.y, &s.width, &s.height), 5);
  ASSERT_EQ(viewable, 1);
  // The manager did not put the window at the top left, where the other one stands.
  EXPECT_FALSE(s.Contains(wxPoint(0, 0))) << server[0];
  // The place the program holds frames what the server shows (the frame adds its borders and title bar).
  EXPECT_TRUE(h.Contains(s)) << held[0] << " " << server[0];
  EXPECT_TRUE(Contains(lines, "exit:0"));
}

// Answers every message box at once and writes its text: a box the document's own messages do
// not account for (one of a half-made view, say) shows up as a "box:" line.
class AnswerEveryBox : public wxModalDialogHook {
 public:
  explicit AnswerEveryBox(std::function<void(const std::string&)> write) : write_(std::move(write)) { Register(); }
  int Enter(wxDialog* dialog) override {
    auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    write_("box:" + (box ? box->GetMessage().utf8_string() : std::string("(not a message box)")));
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}

 private:
  std::function<void(const std::string&)> write_;
};

// A file named on the command line that cannot be opened gives one message that says why, and
// the program ends cleanly; a log of a newer format opens with its notice.
TEST_F(AppRun, BadFilesGiveOneMessageEachWithTheirReason) {
  const fs::path good = root_ / "good.plg";
  WriteLogFixture(good);
  const std::string goodBytes = ReadFile(good);
  auto write = [](const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; };
  std::string random(4096, '\0');
  std::uint32_t x = 12345;
  for (char& c : random) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  // A newer format: the version field raised and the digest made again.
  std::string newer = goodBytes;
  newer[36] = 4;
  std::uint8_t data[256];
  std::memset(data, 0xFF, sizeof data);
  const std::uint32_t headSize = logfile::kNewHeadSize;
  std::memcpy(data, newer.data() + headSize, std::min<std::size_t>(256, newer.size() - headSize));
  logfile::ComputeDigest(reinterpret_cast<const std::uint8_t*>(newer.data()), headSize, data,
                         reinterpret_cast<std::uint8_t*>(newer.data() + 16));
  const std::string damaged = "It is not a log file or it is damaged.";
  struct Case {
    std::string name;
    std::string reason;  // the end of the one message
  };
  std::vector<Case> cases = {
      {"empty.plg", damaged},         {"random.plg", damaged},          {"text.plg", damaged},
      {"truncated.plg", damaged},     {"cache.uvd", damaged},           {"folder.plg", "It is a folder, not a file."},
      {"missing.plg", "It does not exist."},
  };
  write(root_ / "empty.plg", "");
  write(root_ / "random.plg", random);
  write(root_ / "text.plg", "this is a bad file..\n");
  write(root_ / "truncated.plg", goodBytes.substr(0, goodBytes.size() / 2));
  write(root_ / "cache.uvd", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'));
  fs::create_directories(root_ / "folder.plg");
  // Opened for reading, a pipe waits for a writer and a device reads without end: a log, a VBUS
  // log and a foreign capture alike are refused at once.
  const std::string notAFile = "It is not a file but a pipe, a socket or a device.";
  for (const char* name : {"pipe.plg", "pipe.vbl", "pipe.dt"}) {
    ASSERT_EQ(::mkfifo((root_ / name).c_str(), 0600), 0) << name;
    cases.push_back({name, notAFile});
  }
  fs::create_symlink("/dev/zero", root_ / "device.plg");
  cases.push_back({"device.plg", notAFile});
  if (::geteuid() != 0) {  // the superuser reads every file
    write(root_ / "unreadable.plg", goodBytes);
    fs::permissions(root_ / "unreadable.plg", fs::perms::none);
    cases.push_back({"unreadable.plg", "You have no permission to read it."});
  }
  for (const Case& c : cases) {
    const std::size_t before = Lines(trace_).size();
    const pid_t pid = Start("pelmor -NO-DESC-PARSER " + (root_ / c.name).string(),
                            [](ShellTestHooks& h) { static AnswerEveryBox boxes(h.trace); });
    ASSERT_TRUE(Wait(pid)) << c.name;
    const auto all = Lines(trace_);
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    const auto messages = WithPrefix(lines, "message:");
    ASSERT_EQ(messages.size(), 1u) << c.name << "\n" << ReadFile(trace_);
    EXPECT_NE(messages[0].find((root_ / c.name).string()), std::string::npos) << messages[0];
    EXPECT_EQ(messages[0].substr(messages[0].size() - c.reason.size()), c.reason) << messages[0];
    EXPECT_TRUE(WithPrefix(lines, "box:").empty()) << c.name << ": " << WithPrefix(lines, "box:")[0];
    // What is not a file is refused before the slow start-up work (splash, plug-ins, main window).
    const bool early = c.reason == notAFile;
    EXPECT_TRUE(Contains(lines, early ? "startup:command-line-file failed" : "startup:shell-command failed")) << c.name;
    EXPECT_EQ(Contains(lines, "startup:splash"), !early) << c.name;
    EXPECT_EQ(WithPrefix(lines, "shutdown:"), kShutdownOrder) << c.name;
    EXPECT_TRUE(Contains(lines, "exit:0")) << c.name;
  }
  write(root_ / "newer.plg", newer);
  const std::size_t before = Lines(trace_).size();
  const pid_t pid = Start("pelmor -NO-DESC-PARSER " + (root_ / "newer.plg").string(), [](ShellTestHooks& h) {
    static AnswerEveryBox boxes(h.trace);
    h.started = [write = h.trace](CMainFrame* frame) {
      write("documents:" + std::to_string(frame->GetDocumentManager()->GetDocuments().GetCount()));
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto all = Lines(trace_);
  const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  EXPECT_EQ(WithPrefix(lines, "message:"),
            std::vector<std::string>{
                "message:This log was written by a newer version (format 4). Parts of it may not be shown."})
      << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "documents:1"));
  EXPECT_TRUE(WithPrefix(lines, "box:").empty());
  EXPECT_TRUE(Contains(lines, "exit:0"));
}

TEST_F(AppRun, FailedMainFrameStillRunsTheShutDownSteps) {
  const pid_t pid = Start("pelmor", [](ShellTestHooks& h) { h.failMainFrame = true; });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  EXPECT_TRUE(Contains(lines, "startup:main-frame failed"));
  EXPECT_FALSE(Contains(lines, "startup:connect-main-frame"));
  EXPECT_EQ(WithPrefix(lines, "shutdown:"), kShutdownOrder);
  EXPECT_TRUE(Contains(lines, "exit:0"));
}

// The instances run with a runtime folder path of the given length: 0 stands for a short one
// whose socket path fits a socket address, 200 for one that does not.
class AppRunHandOver : public AppRun, public ::testing::WithParamInterface<std::size_t> {
 protected:
  void TearDown() override {
    if (!shortFolder_.empty()) fs::remove_all(shortFolder_);
  }
  fs::path shortFolder_;
};

TEST_P(AppRunHandOver, SecondStartHandsOverTheFileAndEnds) {
  if (GetParam() == 0) {
    char folder[] = "/tmp/plm-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    shortFolder_ = folder;
    UseRuntimeFolder(shortFolder_);
  } else {
    fs::path folder = root_ / "run";
    ASSERT_LT(folder.string().size(), GetParam());
    folder += std::string(GetParam() - folder.string().size(), 'r');
    UseRuntimeFolder(folder);
    ASSERT_EQ(runtime_.string().size(), GetParam());
  }
  const fs::path quit = root_ / "quit";
  // While this file exists, the first instance's messages wait (as a message box waits for the user).
  const fs::path hold = root_ / "hold-messages";
  const pid_t first = StartInstance("pelmor", quit, [hold](ShellTestHooks& h) {
    h.message = [say = h.message, hold](const std::string& text, bool errorIcon) {
      say(text, errorIcon);
      while (fs::exists(hold)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
  });
  EndThroughQuitFile endFirst{quit, first, hold, {}};
  ASSERT_TRUE(WaitForLine("startup:focus-main-frame"));
  ASSERT_TRUE(Contains(Lines(trace_), "instance:listening")) << ReadFile(trace_);
  const std::string profileBefore = ReadFile(ProfileFile());
  WriteLogFixture(root_ / "some.log");
  // The host program, started the way users start it: it hands the file over and ends at once.
  EXPECT_EQ(RunHost({"some.log"}, root_), 0);
  const std::string handedOver = "handover:open " + (root_ / "some.log").string() + " opened";
  EXPECT_TRUE(WaitForLine(handedOver, 10));
  // A second start without a file only raises the first.
  EXPECT_EQ(RunHost({}, root_), 0);
  EXPECT_TRUE(WaitForLine("handover:raise", 10));
  // A hand-over of something that is not a regular file opens nothing; the running instance
  // says why, and the second start has ended by then without waiting for it.
  EXPECT_EQ(RunHost({root_.string()}, root_), 0);
  EXPECT_TRUE(WaitForLine("handover:open " + root_.string() + " refused", 10));
  EXPECT_TRUE(WaitForLine("message:\"" + root_.string() + "\" cannot be opened. It is a folder, not a file.", 10));
  // A file that is no log: one message in the running instance, which opens nothing.
  const fs::path bad = root_ / "bad.plg";
  std::ofstream(bad) << "this is a bad file..\n";
  EXPECT_EQ(RunHost({bad.string()}, root_), 0);
  EXPECT_TRUE(WaitForLine("handover:open " + bad.string() + " refused", 10));
  const auto said = WithPrefix(Lines(trace_), "message:");
  EXPECT_EQ(std::count_if(said.begin(), said.end(),
                          [&](const std::string& m) {
                            return m.find(bad.string()) != std::string::npos &&
                                   m.size() > 38 && m.substr(m.size() - 38) == "It is not a log file or it is damaged.";
                          }),
            1)
      << ReadFile(trace_);
  // Nor for a message the running instance shows and the user has not closed yet.
  const fs::path missing = root_ / "missing.plg";
  std::ofstream(hold).close();
  EXPECT_EQ(RunHost({missing.string()}, root_), 0);
  EXPECT_TRUE(WaitForLine("message:The file \"" + missing.string() + "\" cannot be opened. It does not exist.", 10));
  fs::remove(hold);
  const auto sofar = Lines(trace_);
  EXPECT_EQ(std::count(sofar.begin(), sofar.end(), "instance:listening"), 1);
  // A second start in a child shows its own steps: it ends after the check and runs the
  // shut-down steps in order, leaving the profile as it was.
  const auto firstLines = Lines(trace_).size();
  const pid_t second = Start("pelmor " + (root_ / "some.log").string(), [](ShellTestHooks& h) { h.instanceName = "pelmor"; });
  ASSERT_TRUE(Wait(second));
  auto lines = Lines(trace_);
  std::vector<std::string> secondLines;
  for (std::size_t i = firstLines; i < lines.size(); ++i)
    for (const char* prefix : {"startup:", "shutdown:", "instance:", "exit:"})
      if (lines[i].rfind(prefix, 0) == 0) secondLines.push_back(lines[i]);
  std::vector<std::string> expected = kStartupToInstanceCheck;
  expected.back() += " done";
  expected.insert(expected.end(), kShutdownOrder.begin(), kShutdownOrder.end());
  expected.push_back("exit:0");
  EXPECT_EQ(secondLines, expected);
  EXPECT_EQ(ReadFile(ProfileFile()), profileBefore);
  ASSERT_TRUE(endFirst.End());
  lines = Lines(trace_);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "exit:0"), 2);
}

// A hand-over read while the running instance still starts waits for the start-up to end: the
// instance lives on, says why the file cannot be opened and ends cleanly. The start-up is held
// right before its splash screen closes; the splash screen then lets queued calls through for a
// second, as it does while its minimum time runs.
TEST_F(AppRun, HandOverDuringStartUpWaitsForIt) {
  const fs::path quit = root_ / "quit";
  const fs::path go = root_ / "go-on";
  const pid_t first = StartInstance("pelmor -NO-DESC-PARSER", quit, [go](ShellTestHooks& h) {
    h.trace = [say = h.trace, go](const std::string& line) {
      say(line);
      if (line != "startup:device-selection") return;
      while (!fs::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
           std::chrono::steady_clock::now() < end;) {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
  });
  EndThroughQuitFile endFirst{quit, first, {}, go};
  ASSERT_TRUE(WaitForLine("startup:device-selection"));
  const fs::path bad = root_ / "bad.plg";
  std::ofstream(bad) << "this is a bad file..\n";
  EXPECT_EQ(RunHost({bad.string()}, root_), 0);
  std::ofstream(go).close();
  EXPECT_TRUE(WaitForLine("handover:open " + bad.string() + " refused", 30)) << ReadFile(trace_);
  EXPECT_TRUE(WaitForLine("message:The file \"" + bad.string() + "\" cannot be opened. It is not a log file or it is damaged.", 10));
  const auto lines = Lines(trace_);
  const auto started = std::find(lines.begin(), lines.end(), "startup:focus-main-frame");
  const auto handled = std::find(lines.begin(), lines.end(), "handover:open " + bad.string() + " refused");
  EXPECT_LT(started, handled) << ReadFile(trace_);
  EXPECT_TRUE(endFirst.End()) << ReadFile(trace_);
  EXPECT_EQ(endFirst.code, 0);
}

// In the first instance, a user asked two questions one after another, each a message box of the
// program answered once the test writes "answer-<n>" ("yes" or "no"). A "no" to the first closes
// `log`, as the answer to the question before a log closes does. Between the two the instance
// runs with no modal window up until "go-on" exists.
class QuestionSequence : public wxModalDialogHook {
 public:
  QuestionSequence(CMainFrame* frame, std::function<void(const std::string&)> trace, fs::path root, fs::path log)
      : frame_(frame), trace_(std::move(trace)), root_(std::move(root)), log_(std::move(log)), timer_(frame) {
    Register();
    frame_->Bind(wxEVT_TIMER, [this](wxTimerEvent& e) { OnTimer(e); }, timer_.GetId());
    frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
      if (e.GetEventObject() == frame_) timer_.Stop();
      e.Skip();
    });
    timer_.Start(20);
    frame_->CallAfter([this] { Ask(1); });
  }

 protected:
  int Enter(wxDialog* dialog) override {
    box_ = dialog;
    return wxID_NONE;
  }
  void Exit(wxDialog*) override { box_ = nullptr; }

 private:
  void Ask(int n) {
    question_ = n;
    trace_("question:up " + std::to_string(n));
    const bool yes = ShowMessageBox(frame_, "Question " + std::to_string(n), "Pelmor", wxYES_NO) == wxYES;
    trace_("question:answered " + std::to_string(n));
    if (n == 1) {
      wxDocManager* manager = frame_->GetDocumentManager();
      if (wxDocument* doc = manager->FindDocumentByPath(wxString::FromUTF8(log_.string())); doc && !yes) {
        manager->CloseDocument(doc);
        trace_("closed " + log_.string());
      }
      waitingToGoOn_ = true;
    } else {
      trace_("sequence:done");
    }
  }
  void OnTimer(wxTimerEvent&) {
    if (box_) {
      const fs::path answer = root_ / ("answer-" + std::to_string(question_));
      if (!fs::exists(answer)) return;
      std::string text;
      std::ifstream(answer) >> text;
      box_->EndModal(text == "yes" ? wxID_YES : wxID_NO);
      box_ = nullptr;
    } else if (waitingToGoOn_ && fs::exists(root_ / "go-on")) {
      waitingToGoOn_ = false;
      frame_->CallAfter([this] { Ask(2); });
    }
  }

  CMainFrame* frame_;
  std::function<void(const std::string&)> trace_;
  fs::path root_, log_;
  wxTimer timer_;
  wxDialog* box_ = nullptr;
  int question_ = 0;
  bool waitingToGoOn_ = false;
};

// A file handed over while a question is up is taken once the question is answered: the log the
// answer closes is opened again, the one the answer keeps comes to the front. A second start
// between two questions hands its file over as well, and no second instance runs.
TEST_F(AppRun, HandOverWaitsUntilTheQuestionIsAnswered) {
  const fs::path quit = root_ / "quit";
  const fs::path log = root_ / "some.log";
  const fs::path other = root_ / "other.log";
  WriteLogFixture(log);
  WriteLogFixture(other);
  const fs::path root = root_;
  const pid_t first = StartInstance("pelmor -NO-DESC-PARSER " + log.string(), quit, [root, log](ShellTestHooks& h) {
    h.started = [close = h.started, trace = h.trace, root, log](CMainFrame* frame) {
      close(frame);
      new QuestionSequence(frame, trace, root, log);
    };
  });
  EndThroughQuitFile endFirst{quit, first, {}, root_ / "go-on"};
  const std::string opened = "handover:open " + log.string() + " opened";
  const auto count = [&](const std::string& line) {
    const auto lines = Lines(trace_);
    return std::count(lines.begin(), lines.end(), line);
  };
  const auto waitForCount = [&](const std::string& line, long n) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
      if (count(line) >= n) return true;
    return false;
  };
  const auto indexOf = [&](const std::string& line, long nth) {
    const auto lines = Lines(trace_);
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == line && --nth == 0) return static_cast<long>(i);
    return -1L;
  };

  const std::string received = "handover:received " + log.string();
  ASSERT_TRUE(WaitForLine("question:up 1")) << ReadFile(trace_);
  EXPECT_EQ(RunHost({log.string()}, root_), 0);
  ASSERT_TRUE(WaitForLine(received)) << ReadFile(trace_);
  std::ofstream(root_ / "answer-1") << "no";
  ASSERT_TRUE(WaitForLine("closed " + log.string())) << ReadFile(trace_);
  ASSERT_TRUE(waitForCount(opened, 1)) << ReadFile(trace_);
  EXPECT_GT(indexOf(opened, 1), indexOf("closed " + log.string(), 1)) << ReadFile(trace_);

  // Right after the first question, with none up: the file is handed over and opened at once.
  EXPECT_EQ(RunHost({other.string()}, root_), 0);
  EXPECT_TRUE(WaitForLine("handover:open " + other.string() + " opened")) << ReadFile(trace_);
  std::ofstream(root_ / "go-on").close();

  ASSERT_TRUE(WaitForLine("question:up 2")) << ReadFile(trace_);
  EXPECT_EQ(RunHost({log.string()}, root_), 0);
  ASSERT_TRUE(waitForCount(received, 2)) << ReadFile(trace_);
  std::ofstream(root_ / "answer-2") << "yes";
  ASSERT_TRUE(WaitForLine("question:answered 2")) << ReadFile(trace_);
  ASSERT_TRUE(waitForCount(opened, 2)) << ReadFile(trace_);
  EXPECT_GT(indexOf(opened, 2), indexOf("question:answered 2", 1)) << ReadFile(trace_);
  EXPECT_EQ(count("instance:listening"), 1);
  ASSERT_TRUE(endFirst.End()) << ReadFile(trace_);
  EXPECT_EQ(endFirst.code, 0);
}

// In the first instance, the logs open are changed, so that the exit asks whether to save them.
// The test drives it through files in `root`: "close" closes the main window (File > Exit),
// "ask" asks an unrelated question and closes the main window right after its answer, and
// "answer" ("yes", "cancel", anything else No) answers the message box that is up. Each file is
// taken away once used.
class ExitQuestions : public wxModalDialogHook {
 public:
  ExitQuestions(CMainFrame* frame, std::function<void(const std::string&)> trace, fs::path root)
      : frame_(frame), trace_(std::move(trace)), root_(std::move(root)), timer_(frame) {
    Register();
    for (wxDocument* doc : frame_->GetDocumentManager()->GetDocumentsVector()) doc->Modify(true);
    frame_->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTimer(); }, timer_.GetId());
    frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
      if (e.GetEventObject() == frame_) timer_.Stop();
      e.Skip();
    });
    timer_.Start(20);
  }

 protected:
  int Enter(wxDialog* dialog) override {
    box_ = dialog;
    trace_("question:up");
    return wxID_NONE;
  }
  void Exit(wxDialog*) override { box_ = nullptr; }

 private:
  // True (and the file gone) when `name` exists.
  bool Take(const char* name) {
    std::error_code ec;
    return fs::remove(root_ / name, ec);
  }
  void OnTimer() {
    if (box_) {
      std::string text;
      std::ifstream(root_ / "answer") >> text;
      if (!Take("answer")) return;
      trace_("question:answered " + text);
      box_->EndModal(text == "yes" ? wxID_YES : text == "cancel" ? wxID_CANCEL : wxID_NO);
      box_ = nullptr;
    } else if (Take("ask")) {
      frame_->CallAfter([this] {
        ShowMessageBox(frame_, "Another question", "Pelmor", wxYES_NO);
        frame_->Close();
      });
    } else if (Take("close")) {
      frame_->CallAfter([this] { frame_->Close(); });
    }
  }

  CMainFrame* frame_;
  std::function<void(const std::string&)> trace_;
  fs::path root_;
  wxTimer timer_;
  wxDialog* box_ = nullptr;
};

// A file handed over to an instance whose exit has begun is never lost. While the exit asks
// whether to save a log, the second start is declined and asks again: No ends the first
// instance and the second start becomes the instance with its file; Cancel keeps the first
// instance, which then takes the file. A file handed over just before the exit began is opened
// before the logs close.
TEST_F(AppRun, HandOverDuringTheExitIsNeverLost) {
  struct Case {
    const char* name;
    const char* answer;  // to the exit's question, once the second start was declined
  };
  for (const Case& c : {Case{"no", "no"}, Case{"cancel", "cancel"}, Case{"just-before", ""}}) {
    SCOPED_TRACE(c.name);
    // Each case in a folder of its own: its logs, its trace and the files that drive it.
    const fs::path root = root_ / c.name;
    fs::create_directories(root);
    trace_ = root / "trace.txt";
    const fs::path log = root / "some.log";
    const fs::path other = root / "other.log";
    WriteLogFixture(log);
    WriteLogFixture(other);
    const pid_t first = Start("pelmor -NO-DESC-PARSER " + log.string(), [root](ShellTestHooks& h) {
      h.instanceName = "pelmor";
      h.started = [trace = h.trace, root](CMainFrame* frame) { new ExitQuestions(frame, trace, root); };
    });
    // Ends it also when an assertion ends the case early: the question answered No, then the close.
    EndThroughQuitFile endFirst{root / "close", first, {}, root / "answer"};
    ASSERT_TRUE(WaitForLine("startup:focus-main-frame")) << ReadFile(trace_);
    const bool justBefore = std::string(c.answer).empty();
    std::ofstream(root / (justBefore ? "ask" : "close")).close();
    ASSERT_TRUE(WaitForLine("question:up")) << ReadFile(trace_);

    const pid_t second = Start("pelmor -NO-DESC-PARSER " + other.string(), [](ShellTestHooks& h) {
      h.instanceName = "pelmor";
      h.started = [trace = h.trace](CMainFrame* frame) {
        std::string names;
        for (wxDocument* doc : frame->GetDocumentManager()->GetDocumentsVector())
          names += " " + doc->GetFilename().utf8_string();
        trace("second:documents" + names);
        frame->Close();
      };
    });
    int secondCode = -1;
    const std::string opened = "handover:open " + other.string() + " opened";
    if (justBefore) {
      // Accepted while the unrelated question is up; its answer begins the exit at once.
      ASSERT_TRUE(WaitForLine("handover:received " + other.string())) << ReadFile(trace_);
      std::ofstream(root / "answer") << "no";
      ASSERT_TRUE(WaitForLine("question:answered no")) << ReadFile(trace_);
      EXPECT_TRUE(WaitForLine(opened)) << ReadFile(trace_);
      ASSERT_TRUE(Wait(second, 60, &secondCode));
      EXPECT_EQ(secondCode, 0);
      ASSERT_TRUE(endFirst.End()) << ReadFile(trace_);
    } else {
      ASSERT_TRUE(WaitForLine("handover:declined " + other.string())) << ReadFile(trace_);
      std::ofstream(root / "answer") << c.answer;
      if (std::string(c.answer) == "no") {
        ASSERT_TRUE(WaitForLine("question:answered no")) << ReadFile(trace_);
        ASSERT_TRUE(endFirst.End()) << ReadFile(trace_);
        ASSERT_TRUE(Wait(second, 60, &secondCode));
        EXPECT_TRUE(WaitForLine("second:documents " + other.string(), 1)) << ReadFile(trace_);
        EXPECT_FALSE(Contains(Lines(trace_), opened)) << ReadFile(trace_);
      } else {
        // The first instance stays and takes the file the second start hands over again.
        EXPECT_TRUE(WaitForLine(opened)) << ReadFile(trace_);
        ASSERT_TRUE(Wait(second, 60, &secondCode));
        EXPECT_TRUE(WithPrefix(Lines(trace_), "second:").empty()) << ReadFile(trace_);
        ASSERT_TRUE(endFirst.End()) << ReadFile(trace_);
      }
      EXPECT_EQ(secondCode, 0);
    }
    EXPECT_EQ(endFirst.code, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(RuntimeFolder, AppRunHandOver, ::testing::Values(std::size_t{0}, std::size_t{200}),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return info.param == 0 ? std::string("Short") : "Of" + std::to_string(info.param) + "Bytes";
                         });

// Without a private runtime folder there is no channel: the start says so and runs on its own.
TEST_F(AppRun, NoPrivateRuntimeFolderSaysSoAndStartsAlone) {
  fs::create_directories(runtime_ / "pelmor");
  fs::permissions(runtime_ / "pelmor", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [](ShellTestHooks& h) {
    h.instanceName = "pelmor";
    h.started = [](CMainFrame* frame) { frame->Close(); };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  const auto said = WithPrefix(lines, "instance:");
  ASSERT_EQ(said.size(), 1u) << ReadFile(trace_);
  EXPECT_EQ(said[0].rfind("instance:alone no single-instance channel: ", 0), 0u) << said[0];
  EXPECT_NE(said[0].find((runtime_ / "pelmor").string() + " is not a private folder"), std::string::npos) << said[0];
  EXPECT_TRUE(Contains(lines, "startup:focus-main-frame"));
  EXPECT_TRUE(Contains(lines, "exit:0"));
  for (const auto& entry : fs::directory_iterator(runtime_ / "pelmor"))
    EXPECT_NE(entry.path().extension(), ".sock") << entry.path();
}

TEST_F(AppRun, CaptureEventsFromAnotherThread) {
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [](ShellTestHooks& h) {
    h.started = [](CMainFrame* frame) {
      std::thread([] {
        IGlobalEventNotify* notify = GetPelmorApp()->GlobalEventNotify();
        for (int code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 42}) notify->Notify(code);
      }).join();
      ScheduleOnUiThread([frame] { frame->Close(); }, 1000);
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  // No capture runs: code 3 shows nothing; code 4 with the default settings (no warning, stop on
  // low space) shows the stop message only; codes 6 and 9 show nothing.
  const std::vector<std::string> expected = {
      "message:The captured data could not be stored. The capture was stopped.",
      "message:The unit stopped answering or was disconnected, so the capture was stopped. The rows captured so far "
      "are kept.",
      "message:The capture was stopped because the temporary folder is running out of space.",
      "message:Writing the captured data into the temporary folder failed. The capture was stopped.",
      "message:The unit stopped the capture because of an error.",
      "message:The unit stopped the capture on a trigger.",
      "message:Internal error!!",
  };
  auto messages = WithPrefix(lines, "message:");
  std::sort(messages.begin(), messages.end());
  auto sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(messages, sorted);
  EXPECT_TRUE(Contains(lines, " ('PelmorApp.cpp' line:1906)"));
  EXPECT_TRUE(Contains(lines, "exit:0"));
}

TEST_F(AppRun, CaptureDocumentsByTypeName) {
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.started = [trace](CMainFrame* frame) {
      std::ofstream out(trace, std::ios::app);
      wxDocManager* manager = frame->GetDocumentManager();
      for (bool vbus : {true, false}) {
        IDocControllerFromLC* controller = nullptr;
        const bool made = CreateCaptureDocument(vbus, &controller);
        wxDocument* doc = manager->GetDocuments().GetLast()->GetData() ? static_cast<wxDocument*>(
                                                                             manager->GetDocuments().GetLast()->GetData())
                                                                       : nullptr;
        out << "capture:" << vbus << ":" << made << ":" << manager->GetDocuments().GetCount() << ":"
            << (doc ? doc->GetDocumentTemplate()->GetDocumentName().utf8_string() : "") << ":"
            << (doc ? doc->GetUserReadableName().utf8_string() : "") << "\n";
        if (controller) controller->Release();
      }
      out.close();
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  // The documents open by their type name; the log document hands over its capture controller,
  // and so does the VBUS document (the start-up's new document is "Pelmor1").
  EXPECT_TRUE(Contains(lines, "capture:1:1:2:PelmorVBus:PelmorVBus1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "capture:0:1:3:Pelmor:Pelmor2")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "exit:0"));
}

// With the LOG switch the description reader's messages show in their window, each with the file
// and the line it is about.
TEST_F(AppRun, LogSwitchShowsDescriptionMessages) {
  struct Case {
    const char* name;
    const char* logSwitch;              // the switch is taken in any case
    std::string text;                   // of the description file
    std::vector<std::string> expected;  // in the window's text
  };
  const Case cases[] = {
      {"missing-include", "-log", "#include \"missing.zuz\"\n", {"missing.zuz"}},
      {"syntax-error", "-LOG", "// first line\nstruct X {\n  \"unclosed\n};\n",
       {"Literal must be closed", "parser.zuz(     3) :   \"unclosed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path desc = MakeDescriptionFolder(c.text, c.name);
    const std::size_t before = Lines(trace_).size();
    const std::string commandLine = "pelmor " + std::string(c.logSwitch) + " -ZUZ-PATH " + desc.string();
    const pid_t pid = Start(commandLine, [this](ShellTestHooks& h) {
      const std::string trace = trace_.string();
      h.started = [trace](CMainFrame* frame) {
        CDlgErrorLog* log = GetParserLogWindow();
        std::string text = log ? log->Text() : std::string();
        std::replace(text.begin(), text.end(), '\n', '|');
        std::ofstream(trace, std::ios::app) << "logwindow:" << (log && log->IsShown()) << "\nlogtext:" << text << "\n";
        frame->Close();
      };
    });
    ASSERT_TRUE(Wait(pid));
    const auto all = Lines(trace_);
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_TRUE(Contains(lines, "description:failed"));
    EXPECT_TRUE(Contains(lines, "logwindow:1")) << ReadFile(trace_);
    const auto text = WithPrefix(lines, "logtext:");
    ASSERT_EQ(text.size(), 1u) << ReadFile(trace_);
    for (const std::string& e : c.expected) EXPECT_NE(text[0].find(e), std::string::npos) << e << " in " << text[0];
    EXPECT_TRUE(Contains(lines, "exit:0"));
  }
}

TEST_F(AppRun, AboutBoxAndHelp) {
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.started = [trace](CMainFrame* frame) {
      std::ofstream out(trace, std::ios::app);
      {
        CAboutDlg about(frame, 0, GetPelmorApp()->ProgramFolder());
        auto* version = dynamic_cast<wxStaticText*>(about.FindWindow(IDC_ABOUT_VERSION));
        auto* history = dynamic_cast<wxTextCtrl*>(about.FindWindow(IDC_ABOUT_HISTORY));
        auto* link = dynamic_cast<CHttpLinkBtn*>(about.FindWindow(IDC_ABOUT_LINK));
        out << "version:" << (version ? version->GetLabel().utf8_string() : "-") << "\n";
        out << "history:" << (history && history->GetValue().StartsWith("Pelmor version history")) << "\n";
        out << "link:" << (link ? link->Link() : "-") << "\n";
        // A click on the link goes to the link button's opener, which tells nobody of a failed open.
        std::string opened = "-";
        CHttpLinkBtn::SetLauncher([&opened](const std::string& l) {
          opened = l;
          return true;
        });
        if (link) {
          out << "link-fits:" << (link->GetBestSize().GetWidth() > 0 && link->GetBestSize().GetHeight() > 0) << "\n";
          wxMouseEvent up(wxEVT_LEFT_UP);
          up.SetPosition(wxPoint(1, 1));
          up.SetEventObject(link);
          link->ProcessWindowEvent(up);
        }
        CHttpLinkBtn::SetLauncher(nullptr);
        out << "opened:" << opened << "\n";
        out << "plugins:" << (about.FindWindow(IDC_ABOUT_PLUGINS) != nullptr) << "\n";
        // OK is the default button, and Enter in the history (which takes no line breaks) is OK's.
        wxWindow* ok = about.GetDefaultItem();
        out << "default:" << (ok && ok->GetId() == wxID_OK) << "\n";
        // Shown, the white client area has a frame in the button-shadow colour along its edge.
        bool painted = false;
        about.Bind(wxEVT_PAINT, [&painted](wxPaintEvent& e) {
          painted = true;
          e.Skip();  // the box paints its frame after this
        });
        about.Show();
        const auto paintDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!painted && std::chrono::steady_clock::now() < paintDeadline) wxTheApp->Yield(true);
        wxTheApp->Yield(true);
        const wxSize client = about.GetClientSize();
        const wxPoint origin = about.ClientToScreen(wxPoint(0, 0));
        wxBitmap shot(client.x, client.y, 24);
        {
          wxScreenDC screen;
          wxMemoryDC mem(shot);
          mem.Blit(0, 0, client.x, client.y, &screen, origin.x, origin.y);
        }
        const wxImage pixels = shot.ConvertToImage();
        const auto at = [&pixels](int x, int y) {
          return wxColour(pixels.GetRed(x, y), pixels.GetGreen(x, y), pixels.GetBlue(x, y));
        };
        const wxColour shadow = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
        out << "painted:" << painted << "\n";
        out << "frame:" << (at(0, client.y / 2) == shadow) << (at(client.x - 1, client.y / 2) == shadow)
            << (at(client.x / 2, client.y - 1) == shadow) << (at(client.x - 1, 0) == shadow) << "\n";
        out << "inside:" << (at(client.x - 2, client.y / 2) == *wxWHITE) << "\n";
        wxKeyEvent enter(wxEVT_CHAR_HOOK);
        enter.m_keyCode = WXK_RETURN;
        enter.SetEventObject(history);
        if (history) history->ProcessWindowEvent(enter);
        out << "shown-after-enter:" << about.IsShown() << "\n";
      }
      // Help Topics opens the shipped book at its contents; a book that is really missing (the
      // dedicated-model one is not shipped) is said to be.
      GetPelmorApp()->OnHelp();
      wxHtmlHelpFrame* viewer = nullptr;
      for (wxWindow* w : wxTopLevelWindows) {
        if (auto* f = dynamic_cast<wxHtmlHelpFrame*>(w)) viewer = f;
      }
      out << "viewer:" << (viewer && viewer->IsShown()) << "\n";
      if (viewer) {
        const wxString page = viewer->GetHelpWindow()->GetHtmlWindow()->GetOpenedPage();
        out << "viewer-page:" << page.AfterLast(':').utf8_string() << "\n";
      }
      out.close();
      ShowHelpFile(HelpFilePath(GetPelmorApp()->ProgramFolder(), true), [trace](const std::string& text) {
        std::ofstream(trace, std::ios::app) << "message:" << text << "\n";
      });
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  // This test program carries no version block: the version line is the word alone.
  EXPECT_TRUE(Contains(lines, "version:version ")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "history:1"));
  EXPECT_TRUE(Contains(lines, "link:https://www.tarvo.example/pelmor"));
  EXPECT_TRUE(Contains(lines, "link-fits:1"));
  EXPECT_TRUE(Contains(lines, "opened:https://www.tarvo.example/pelmor"));
  EXPECT_TRUE(Contains(lines, "plugins:1"));
  EXPECT_TRUE(Contains(lines, "default:1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "shown-after-enter:0")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "painted:1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "frame:1111")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "inside:1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "viewer:1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "viewer-page:index.html")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "message:The help file \"" + (root_ / "prog").string() +
                                  "/data/QM_D40.htb\" is not installed or cannot be read."))
      << ReadFile(trace_);
}

TEST_F(AppRun, F1InADialogOpensTheHelpBookAtItsPage) {
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    const std::string history = (root_ / "find.his").string();
    h.message = [trace](const std::string& text, bool) {
      std::ofstream(trace, std::ios::app) << "message:" << text << "\n";
    };
    h.started = [trace, history](CMainFrame* frame) {
      std::ofstream out(trace, std::ios::app);
      // F1 as the toolkit delivers it first, to the window that has the focus; the help window
      // comes up modal over the dialog, and the test reads its page and closes it.
      const auto pressF1 = [&out](wxWindow* focus) {
        std::string seen = "-";
        wxTimer poll;
        poll.Bind(wxEVT_TIMER, [&seen, &poll](wxTimerEvent&) {
          for (wxWindow* w : wxTopLevelWindows) {
            auto* help = dynamic_cast<wxHtmlHelpDialog*>(w);
            if (!help || !help->IsModal()) continue;
            wxHtmlWindow* html = help->GetHelpWindow()->GetHtmlWindow();
            seen = html->GetOpenedPage().AfterLast(':').utf8_string() + "|" +
                   html->GetOpenedPageTitle().utf8_string();
            poll.Stop();
            help->EndModal(wxID_CANCEL);
          }
        });
        poll.Start(50);
        wxKeyEvent f1(wxEVT_CHAR_HOOK);
        f1.m_keyCode = WXK_F1;
        f1.SetEventObject(focus);
        const bool taken = focus->ProcessWindowEvent(f1);
        poll.Stop();
        out << seen << "|" << taken << "\n";
      };
      {
        CDlgComment comment(frame);
        out << "comment:";
        pressF1(comment.Edit());
      }
      {
        search::ui::CDlgFind find(frame, history);
        out << "find:";
        pressF1(&find);
      }
      {
        int style = 0;
        CPrintDialog2 print(frame, &style, true);
        out << "print:";
        pressF1(&print);
      }
      {
        CDlgFilterColor display(frame);
        out << "display:";
        pressF1(&display);
      }
      {
        // A dialog the book has no page for opens its contents.
        wxDialog other(frame, wxID_ANY, "other");
        out << "other:";
        pressF1(&other);
      }
      // In the main window F1 stays the Help Topics command of the menu.
      out << "frame:";
      pressF1(frame);
      out.close();
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  EXPECT_TRUE(Contains(lines, "comment:comment.html|Comment|1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "find:find.html|Find|1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "print:print.html|Print|1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "display:display-settings.html|Display Settings|1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "other:index.html|Pelmor Help|1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "frame:-|0")) << ReadFile(trace_);
  EXPECT_TRUE(WithPrefix(lines, "message:").empty()) << ReadFile(trace_);
}

TEST_F(AppRun, DedicatedModelAndJapaneseLanguage) {
  // The description folder given with a trailing '/' is used without it.
  const fs::path desc = MakeDescriptionFolder();
  const pid_t pid = Start("pelmor -ZUZ-PATH " + desc.string() + "/ /qm3", [this](ShellTestHooks& h) {
    ::setenv("LANG", "ja_JP.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    const std::string trace = trace_.string();
    h.started = [trace](CMainFrame* frame) {
      std::ofstream out(trace, std::ios::app);
      out << "title:" << frame->GetTitle().utf8_string() << "\n";
      out << "menu:" << frame->GetMenuBar()->GetMenuLabel(0).utf8_string() << "\n";
      out.close();
      // In dedicated-model mode Help Topics opens its own book, which is not shipped.
      GetPelmorApp()->OnHelp();
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  EXPECT_TRUE(Contains(lines, "description:loaded")) << ReadFile(trace_);
  // The fixed note runs on to the program's name, before the name of the start's empty log.
  EXPECT_TRUE(Contains(lines, "title:Pelmor(QM-D40専用) - Pelmor1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "menu:ファイル(&F)")) << ReadFile(trace_);
  const auto messages = WithPrefix(lines, "message:");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("/data/QM_D40.htb"), std::string::npos) << messages[0];
}

TEST_F(AppRun, SplashSizes) {
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.started = [trace](CMainFrame* frame) {
      std::ofstream out(trace, std::ios::app);
      const std::string picture = GetPelmorApp()->ProgramFolder() + "data/splash.jpg";
      for (auto [w, hgt] : {std::pair{640, 400}, std::pair{420, 300}, std::pair{-1, -1}}) {
        CSplashWnd splash(w, hgt, 100, [](wxDC& dc) { PaintSplashText(dc, 0); });
        const bool shown = splash.ShowSplash(picture);
        const wxSize size = splash.ClientSize();
        out << "splash:" << w << ":" << shown << ":" << size.x << "x" << size.y << "\n";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool passed = false;
        while (!(passed = splash.PumpMessages()) && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        out << "passed:" << passed << "\n";
      }
      CSplashWnd missing(640, 400, 100, {});
      out << "missing:" << missing.ShowSplash(picture + ".none") << ":" << missing.IsShown() << "\n";
      out.close();
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  EXPECT_TRUE(Contains(lines, "splash:640:1:640x400")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "splash:420:1:420x300")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "splash:-1:1:640x400")) << ReadFile(trace_);  // the picture's own size
  EXPECT_EQ(WithPrefix(lines, "passed:"), std::vector<std::string>(3, "passed:1"));
  EXPECT_TRUE(Contains(lines, "missing:0:0"));
}

TEST_F(AppRun, ParserLogBoundsItsTexts) {
  const pid_t pid = Start("pelmor -NO-DESC-PARSER -LOG", [this](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.started = [trace](CMainFrame* frame) {
      // From another thread a message goes through the 32 KiB buffer; on the UI thread one
      // message is cut at 99 999 characters.
      const std::string big(40000, 'x');
      std::thread([&big] { ParserLogMessageSink(big.c_str(), -1); }).join();
      ScheduleOnUiThread([trace, frame] {
        CDlgErrorLog* log = GetParserLogWindow();
        const std::string fromThread = log ? log->Text() : "";
        const std::string huge(120000, 'y');
        ParserLogMessageSink(huge.c_str(), -1);
        ParserLogMessageSink("zzzz", 2);
        const std::string all = log ? log->Text() : "";
        std::ofstream out(trace, std::ios::app);
        out << "thread:" << std::count(fromThread.begin(), fromThread.end(), 'x') << "\n";
        out << "ui:" << std::count(all.begin(), all.end(), 'y') << ":" << std::count(all.begin(), all.end(), 'z')
            << ":" << (log && log->IsShown()) << "\n";
        out.close();
        frame->Close();
      }, 300);
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  EXPECT_TRUE(Contains(lines, "thread:32768")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "ui:99999:2:1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "exit:0"));
}

TEST_F(AppRun, RegisterShellFileTypeSwitch) {
  for (const std::string sw : {"-registershellfiletype", "/RegisterShellFileType"}) {
    const pid_t pid = Start("pelmor -NO-DESC-PARSER " + sw, [](ShellTestHooks& h) {
      h.started = [](CMainFrame* frame) { frame->Close(); };
    });
    ASSERT_TRUE(Wait(pid));
  }
  const auto lines = Lines(trace_);
  // Only the exact spelling registers, once.
  EXPECT_EQ(WithPrefix(lines, "shell:"), std::vector<std::string>{"shell:registered"});
  const std::string desktop = ReadFile(root_ / "data" / "applications" / "pelmor.desktop");
  EXPECT_NE(desktop.find("Exec=\"" + (root_ / "prog").string() + "/pelmor\" %f"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("application/x-pelmor;application/x-pelmorvbus;"), std::string::npos) << desktop;
}

}  // namespace

TEST_F(AppRun, ToolkitOptionValueIsNotTheFileToOpen) {
  // "--name" and its value belong to the toolkit; the log after them is the file to open.
  const fs::path log = root_ / "named.plg";
  WriteLogFixture(log);
  const pid_t pid = Start("pelmor -NO-DESC-PARSER --name pelmor-class " + log.string(), [this](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.started = [trace](CMainFrame* frame) {
      std::ofstream out(trace, std::ios::app);
      out << "title:" << frame->GetTitle().utf8_string() << "\n";
      out.close();
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  EXPECT_TRUE(Contains(lines, "title:Pelmor - named.plg")) << ReadFile(trace_);
  EXPECT_TRUE(WithPrefix(lines, "message:").empty()) << WithPrefix(lines, "message:")[0];
}

TEST_F(AppRun, LoadsThePlugInsOfTheProgramFolder) {
  // The ".dt" converter of the build, as it lies in an installed program folder.
  const fs::path plugin = fs::path(PELMOR_BIN_DIR) / "libfileconv.so";
  ASSERT_TRUE(fs::exists(plugin));
  fs::copy_file(plugin, root_ / "prog" / "libfileconv.so");
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.started = [trace](CMainFrame* frame) {
      std::ofstream out(trace, std::ios::app);
      for (wxList::compatibility_iterator node = frame->GetDocumentManager()->GetTemplates().GetFirst(); node;
           node = node->GetNext()) {
        auto* tpl = static_cast<wxDocTemplate*>(node->GetData());
        out << "template:" << tpl->GetDefaultExtension().utf8_string() << "\n";
      }
      out << "wildcard:" << OpenDialogWildcard(OpenFileTypes(*frame->GetDocumentManager())) << "\n";
      out.close();
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  EXPECT_TRUE(Contains(lines, "template:dt")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "exit:0")) << ReadFile(trace_);
  // File > Open: all supported types first (the VBUS log and the converter's files too), each
  // type once with its pattern shown once, all files last.
  std::string wildcard;
  for (const std::string& l : lines) {
    if (l.rfind("wildcard:", 0) == 0) wildcard = l.substr(9);
  }
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t bar = wildcard.find('|', start);
    parts.push_back(wildcard.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  ASSERT_EQ(parts.size() % 2, 0u) << wildcard;
  ASSERT_GE(parts.size(), 10u) << wildcard;  // all supported, .plg, .vbl, .dt, all files
  EXPECT_EQ(parts[0], "All supported files");
  for (const char* pattern : {"*.plg", "*.vbl", "*.dt"}) {
    EXPECT_NE(parts[1].find(pattern), std::string::npos) << pattern << " in " << parts[1];
    EXPECT_EQ(std::count(parts.begin(), parts.end(), pattern), 1) << pattern << " in " << wildcard;
  }
  EXPECT_EQ(parts[2], "Pelmor log files (*.plg)");
  EXPECT_EQ(parts[parts.size() - 2], "All files (*)");
  EXPECT_EQ(parts.back(), "*");
}

// A unit on the emulated bus (the unit model served by unitsim): its arrival selects it, Start
// captures into the empty log at hand, records arrive while it runs, Stop ends the capture
// and leaves the log changed.
TEST_F(AppRun, CapturesFromTheOnlyUnitOnTheEmulatedBus) {
  UnitModel model;
  if (!StartUnitModel(&model)) GTEST_SKIP() << "the unit plug-in or unitsim is not built";
  const fs::path bus = model.bus;
  const std::string saved = (root_ / "capture.vbl").string();
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this, bus, saved](ShellTestHooks& h) {
    ::setenv("PELMOR_EMULATED_BUS", bus.c_str(), 1);
    const std::string trace = trace_.string();
    h.started = [trace, saved](CMainFrame* frame) {
      auto write = [trace](const std::string& line) { std::ofstream(trace, std::ios::app) << line << "\n"; };
      CPelmorApp* app = GetPelmorApp();
      // The plug-in announces the unit shortly after start-up; the arrival selects it. Then
      // records arrive on the capture's threads. The state is looked at every 50 ms, at most 20 s
      // per phase.
      auto* timer = new wxTimer;
      auto ticks = std::make_shared<int>(0);
      auto started = std::make_shared<bool>(false);
      timer->Bind(wxEVT_TIMER, [=](wxTimerEvent&) {
        if (!*started) {
          // Selected, and the VBUS tick has read the idle unit.
          wxWindow* idleVolts = wxWindow::FindWindowById(254, frame);
          const bool idleRead = idleVolts && idleVolts->GetLabel() != "-.---";
          if ((app->SelectedDevicePath().empty() || !idleRead) && ++*ticks < 400) return;
          write(std::string("vbus-read-while-idle:") + (idleRead ? idleVolts->GetLabel().utf8_string() : "no"));
          write("selected:" + app->SelectedDevicePath());
          write(std::string("vbus-bar:") + (app->IsVbusMonitorShown() ? "1" : "0"));
          write("screenshot:" + SaveScreenshot(frame, "pelmor-capture-idle"));
          wxCommandEvent start(wxEVT_MENU, MenuCommandId(32772));
          frame->ProcessWindowEvent(start);
          write(std::string("running:") + (app->IsIdle() ? "0" : "1"));
          *started = true;
          *ticks = 0;
          return;
        }
        CPelmorDoc* doc = nullptr;
        ULONG atoms = 0;
        const bool have = app->GetActiveLogDoc(&doc) && doc->Core().Database() &&
                          doc->Core().Database()->GetAtomCount(&atoms) == S_OK && atoms > 0;
        // The first data marks the log changed, and the VBUS tick reads the unit through the
        // capture's device: all three are waited for.
        const bool modified = doc && doc->IsModified();
        wxWindow* volts = wxWindow::FindWindowById(254, frame);
        const bool read = volts && volts->GetLabel() != "-.---";
        if (!(have && modified && read) && ++*ticks < 400) return;
        timer->Stop();
        write("records:" + std::string(have ? "yes" : "no"));
        write(std::string("modified:") + (modified ? "1" : "0"));
        write(std::string("vbus-read-while-capturing:") + (read ? "1" : "0"));
        write("screenshot:" + SaveScreenshot(frame, "pelmor-capturing"));
        wxCommandEvent stop(wxEVT_MENU, MenuCommandId(32773));
        frame->ProcessWindowEvent(stop);
        write(std::string("running-after-stop:") + (app->IsIdle() ? "0" : "1"));
        write(std::string("title:") + frame->GetTitle().utf8_string());
        write("documents:" + std::to_string(frame->GetDocumentManager()->GetDocuments().GetCount()));
        if (doc) doc->Modify(false);
        frame->Close();
        timer->CallAfter([timer] { delete timer; });
      });
      timer->Start(50);
    };
  });
  const bool ended = Wait(pid, 90);
  StopUnitModel(model);
  ASSERT_TRUE(ended) << ReadFile(trace_);
  const auto lines = Lines(trace_);
  EXPECT_TRUE(Contains(lines, "selected:1-1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "vbus-bar:1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "running:1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "records:yes")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "running-after-stop:0"));
  EXPECT_TRUE(Contains(lines, "modified:1"));
  EXPECT_TRUE(Contains(lines, "vbus-read-while-capturing:1"));
  EXPECT_TRUE(Contains(lines, "vbus-read-while-idle:5.004")) << ReadFile(trace_);  // the unit's 5.004 V
  EXPECT_TRUE(Contains(lines, "documents:1"));  // the capture went into the empty log at hand
  EXPECT_TRUE(WithPrefix(lines, "message:").empty()) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "exit:0"));
}

// The unit is unplugged during a capture: the capture ends with one message, the captured
// records stay in the log, and the unit is found again once it is plugged back in.
TEST_F(AppRun, UnpluggedUnitEndsTheCaptureWithOneMessage) {
  UnitModel model;
  if (!StartUnitModel(&model)) GTEST_SKIP() << "the unit plug-in or unitsim is not built";
  const fs::path bus = model.bus;
  const int control = model.control;  // written by the program's process
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this, bus, control](ShellTestHooks& h) {
    ::setenv("PELMOR_EMULATED_BUS", bus.c_str(), 1);
    const std::string trace = trace_.string();
    h.started = [trace, control](CMainFrame* frame) {
      auto write = [trace](const std::string& line) { std::ofstream(trace, std::ios::app) << line << "\n"; };
      auto command = [control](const char* text) { return ::write(control, text, std::strlen(text)) > 0; };
      CPelmorApp* app = GetPelmorApp();
      // Phases: unit selected, records captured, capture ended after the unplug, unit found again
      // after the replug.
      RunPhases(
          4, write,
          [=](int phase) {
            CPelmorDoc* doc = nullptr;
            ULONG atoms = 0;
            const bool have = app->GetActiveLogDoc(&doc) && doc->Core().Database() &&
                              doc->Core().Database()->GetAtomCount(&atoms) == S_OK && atoms > 0;
            LogDeviceEntry entry;
            switch (phase) {
              case 0:
                if (app->SelectedDevicePath().empty()) return false;
                app->StartCapture(false);
                return true;
              case 1:
                if (!have) return false;
                write(std::string("unplugged:") + (command("unplug\n") ? "1" : "0"));
                return true;
              case 2:
                if (!app->IsIdle()) return false;
                write("records-kept:" + std::string(have ? "yes" : "no"));
                write(std::string("replugged:") + (command("replug\n") ? "1" : "0"));
                return true;
              default:
                return app->FindSelectedLogDevice(&entry);
            }
          },
          [app, frame] {
            CPelmorDoc* doc = nullptr;
            if (app->GetActiveLogDoc(&doc)) doc->Modify(false);
            frame->Close();
          });
    };
  });
  const bool ended = Wait(pid, 120);
  StopUnitModel(model);
  ASSERT_TRUE(ended) << ReadFile(trace_);
  const auto lines = Lines(trace_);
  for (const char* phase : {"phase:0 done", "phase:1 done", "phase:2 done", "phase:3 done"})
    EXPECT_TRUE(Contains(lines, phase)) << phase << "\n" << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "records-kept:yes"));
  EXPECT_EQ(WithPrefix(lines, "message:").size(), 1u) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "exit:0"));
}

// The temp folder of the capture settings goes away while the program runs: a new log and a
// capture start each refuse with the same message naming the folder, both in a box with the error
// icon, and the capture takes no data.
TEST_F(AppRun, TempFolderGoneGivesTheSameErrorForNewLogAndCaptureStart) {
  UnitModel model;
  if (!StartUnitModel(&model)) GTEST_SKIP() << "the unit plug-in or unitsim is not built";
  const fs::path bus = model.bus;
  const fs::path temp = root_ / "temp";
  const fs::path away = root_ / "temp-away";
  fs::create_directories(temp);
  fs::create_directories(DataFolder());
  std::string settings = ReadFile(fs::path(PELMOR_BIN_DIR) / "data" / "LogSettings.qrx");
  const auto replace = [&settings](const std::string& from, const std::string& to) {
    settings.replace(settings.find(from), from.size(), to);
  };
  replace("<TempPathName/>", "<TempPathName>" + temp.string() + "</TempPathName>");
  replace("<UseDefaultTempPath>1</UseDefaultTempPath>", "<UseDefaultTempPath>0</UseDefaultTempPath>");
  std::ofstream(DataFolder() / "LogSettings.qrx") << settings;

  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this, bus, temp, away](ShellTestHooks& h) {
    ::setenv("PELMOR_EMULATED_BUS", bus.c_str(), 1);
    const std::string trace = trace_.string();
    h.started = [trace, temp, away](CMainFrame* frame) {
      auto write = [trace](const std::string& line) { std::ofstream(trace, std::ios::app) << line << "\n"; };
      CPelmorApp* app = GetPelmorApp();
      RunPhases(
          1, write,
          [=](int) {
            if (app->SelectedDevicePath().empty()) return false;
            fs::rename(temp, away);
            write("way:new");
            wxCommandEvent e(wxEVT_MENU, MenuCommandId(57600));
            e.SetEventObject(frame);
            frame->ProcessWindowEvent(e);
            write("way:capture");
            app->StartCapture(false);
            write(std::string("capturing:") + (app->IsIdle() ? "no" : "yes"));
            fs::rename(away, temp);
            return true;
          },
          [app, frame] {
            CPelmorDoc* doc = nullptr;
            if (app->GetActiveLogDoc(&doc)) doc->Modify(false);
            frame->Close();
          });
    };
  });
  const bool ended = Wait(pid, 120);
  StopUnitModel(model);
  ASSERT_TRUE(ended) << ReadFile(trace_);
  const auto lines = Lines(trace_);
  const std::string text =
      "The temporary folder \"" + temp.string() + "/\" cannot be used (No such file or directory).";
  const std::vector<std::string> expected = {"way:new", "icon:error:" + text, "way:capture", "icon:error:" + text,
                                             "capturing:no"};
  std::vector<std::string> seen;
  for (const std::string& line : lines)
    if (line.rfind("way:", 0) == 0 || line.rfind("icon:", 0) == 0 || line.rfind("capturing:", 0) == 0)
      seen.push_back(line);
  EXPECT_EQ(seen, expected) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "exit:0")) << ReadFile(trace_);
}

// A VBUS capture from the unit on the emulated bus: in the VBUS mode Start opens a VBUS log whose
// samples arrive while the capture runs, at the unit's levels (5.004 V, about 100 mA); Stop
// ends it with the samples kept.
TEST_F(AppRun, VbusCaptureFromTheUnitFillsAVbusLog) {
  UnitModel model;
  if (!StartUnitModel(&model)) GTEST_SKIP() << "the unit plug-in or unitsim is not built";
  const fs::path bus = model.bus;
  const std::string saved = (root_ / "capture.vbl").string();
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this, bus, saved](ShellTestHooks& h) {
    ::setenv("PELMOR_EMULATED_BUS", bus.c_str(), 1);
    const std::string trace = trace_.string();
    h.started = [trace, saved](CMainFrame* frame) {
      auto write = [trace](const std::string& line) { std::ofstream(trace, std::ios::app) << line << "\n"; };
      CPelmorApp* app = GetPelmorApp();
      // Phases: unit selected, five samples in the VBUS log, capture ended.
      RunPhases(
          3, write,
          [=](int phase) {
            CVbusLogDoc* vbus = nullptr;
            const std::uint64_t samples = app->GetActiveVbusDoc(&vbus) ? vbus->Store().SampleCount() : 0;
            switch (phase) {
              case 0:
                if (app->SelectedDevicePath().empty()) return false;
                app->OnMode(kCaptureModeVbus);
                app->StartCapture(false);
                write(std::string("running:") + (app->IsIdle() ? "0" : "1"));
                return true;
              case 1:
                if (samples < 5) return false;
                app->StopCapture();
                return true;
              default: {
                if (!app->IsIdle()) return false;
                double volts = 0, amperes = 0;
                const bool read = vbus && vbus->Store().GetSample(0, &volts, &amperes);
                char text[64];
                std::snprintf(text, sizeof text, "first:%.3f V %.0f mA", volts, amperes * 1000);
                write(std::string("kept:") + (samples >= 5 ? "yes" : "no"));
                write(read ? text : "first:none");
                write("samples:" + std::to_string(samples));
                write(std::string("saved:") + (vbus && vbus->OnSaveDocument(saved) ? "yes" : "no"));
                write("screenshot:" + SaveScreenshot(frame, "pelmor-vbus-capture"));
                return true;
              }
            }
          },
          [app, frame] {
            CVbusLogDoc* vbus = nullptr;
            if (app->GetActiveVbusDoc(&vbus)) vbus->Modify(false);
            frame->Close();
          });
    };
  });
  const bool ended = Wait(pid, 120);
  StopUnitModel(model);
  ASSERT_TRUE(ended) << ReadFile(trace_);
  const auto lines = Lines(trace_);
  for (const char* phase : {"phase:0 done", "phase:1 done", "phase:2 done"})
    EXPECT_TRUE(Contains(lines, phase)) << phase << "\n" << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "running:1"));
  EXPECT_TRUE(Contains(lines, "kept:yes"));
  // Raw 640 is 5.005 V; the current wanders between raw 562 and 567 (98 to 109 mA).
  double volts = 0, milliamperes = 0;
  const auto first = WithPrefix(lines, "first:");
  ASSERT_EQ(first.size(), 1u) << ReadFile(trace_);
  ASSERT_EQ(std::sscanf(first[0].c_str(), "first:%lf V %lf mA", &volts, &milliamperes), 2) << first[0];
  EXPECT_DOUBLE_EQ(volts, 5.005);
  EXPECT_GE(milliamperes, 98);
  EXPECT_LE(milliamperes, 109);
  // Saved as ".vbl", the log reopens with the same samples.
  ASSERT_TRUE(Contains(lines, "saved:yes")) << ReadFile(trace_);
  const auto count = WithPrefix(lines, "samples:");
  ASSERT_EQ(count.size(), 1u);
  VbusStore reopened;
  ASSERT_EQ(reopened.Open(saved), VbusStore::OpenResult::kOk);
  EXPECT_EQ("samples:" + std::to_string(reopened.SampleCount()), count[0]);
  double reopenedVolts = 0, reopenedAmperes = 0;
  ASSERT_TRUE(reopened.GetSample(0, &reopenedVolts, &reopenedAmperes));
  EXPECT_NEAR(reopenedVolts, volts, 0.0005);  // the trace holds volts to three places
  EXPECT_NEAR(reopenedAmperes * 1000, milliamperes, 0.5);
  EXPECT_TRUE(WithPrefix(lines, "message:").empty()) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "exit:0"));
}

// A capture reaches its size limit (1 MB): the capture stops and the limit is reported once,
// although both the capture run and the log's database report it.
TEST_F(AppRun, SizeLimitStopsTheCaptureWithOneMessage) {
  UnitModel model;
  if (!StartUnitModel(&model, "4000000")) GTEST_SKIP() << "the unit plug-in or unitsim is not built";
  fs::create_directories(DataFolder());
  std::string settings = ReadFile(fs::path(PELMOR_BIN_DIR) / "data" / "LogSettings.qrx");
  const std::string from = "<LimitLogSizeInMByte2>2048<";
  ASSERT_NE(settings.find(from), std::string::npos);
  settings.replace(settings.find(from), from.size(), "<LimitLogSizeInMByte2>1<");
  std::ofstream(DataFolder() / "LogSettings.qrx") << settings;
  const fs::path bus = model.bus;
  const std::string saved = (root_ / "capture.vbl").string();
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this, bus, saved](ShellTestHooks& h) {
    ::setenv("PELMOR_EMULATED_BUS", bus.c_str(), 1);
    const std::string trace = trace_.string();
    h.started = [trace, saved](CMainFrame* frame) {
      auto write = [trace](const std::string& line) { std::ofstream(trace, std::ios::app) << line << "\n"; };
      CPelmorApp* app = GetPelmorApp();
      // Unit selected, then the capture ended by the limit.
      RunPhases(
          2, write,
          [=](int phase) {
            if (phase == 1) return app->IsIdle();
            if (app->SelectedDevicePath().empty()) return false;
            app->StartCapture(false);
            write(std::string("running:") + (app->IsIdle() ? "0" : "1"));
            return true;
          },
          [app, frame] {
            CPelmorDoc* doc = nullptr;
            if (app->GetActiveLogDoc(&doc)) doc->Modify(false);
            frame->Close();
          });
    };
  });
  const bool ended = Wait(pid, 90);
  StopUnitModel(model);
  ASSERT_TRUE(ended) << ReadFile(trace_);
  const auto lines = Lines(trace_);
  EXPECT_TRUE(Contains(lines, "running:1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "phase:1 done")) << ReadFile(trace_);
  const auto messages = WithPrefix(lines, "message:");
  ASSERT_EQ(messages.size(), 1u) << ReadFile(trace_);
  EXPECT_NE(messages[0].find("size limit of 1 MB"), std::string::npos) << messages[0];
}

// The temp folder's free space falls below the threshold with both the warning and the stop
// asked for: the capture has ended before the warning waits for its answer (meanwhile it would
// go on filling the folder), and the two messages come in their order.
TEST_F(AppRun, LowSpaceWithWarningStopsBeforeTheWarningWaits) {
  UnitModel model;
  if (!StartUnitModel(&model)) GTEST_SKIP() << "the unit plug-in or unitsim is not built";
  fs::create_directories(DataFolder());
  std::string settings = ReadFile(fs::path(PELMOR_BIN_DIR) / "data" / "LogSettings.qrx");
  for (const char* part : {"<StopOnLowSpace>1<", "<WarnOnLowSpace>0<"}) ASSERT_NE(settings.find(part), std::string::npos);
  const std::string from = "<WarnOnLowSpace>0<";
  settings.replace(settings.find(from), from.size(), "<WarnOnLowSpace>1<");
  std::ofstream(DataFolder() / "LogSettings.qrx") << settings;
  const fs::path bus = model.bus;
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this, bus](ShellTestHooks& h) {
    ::setenv("PELMOR_EMULATED_BUS", bus.c_str(), 1);
    // Every message says whether a capture ran while it was shown.
    h.message = [say = h.message](const std::string& text, bool errorIcon) {
      say(text + (GetPelmorApp()->IsIdle() ? " [idle]" : " [capturing]"), errorIcon);
    };
    const std::string trace = trace_.string();
    h.started = [trace](CMainFrame* frame) {
      auto write = [trace](const std::string& line) { std::ofstream(trace, std::ios::app) << line << "\n"; };
      CPelmorApp* app = GetPelmorApp();
      // Unit selected and capture started; records arrive, the capture run reports the fall;
      // the capture has ended.
      RunPhases(
          3, write,
          [=](int phase) {
            CPelmorDoc* doc = nullptr;
            ULONG atoms = 0;
            switch (phase) {
              case 0:
                if (app->SelectedDevicePath().empty()) return false;
                app->StartCapture(false);
                return true;
              case 1:
                if (!app->GetActiveLogDoc(&doc) || !doc->Core().Database() ||
                    doc->Core().Database()->GetAtomCount(&atoms) != S_OK || atoms == 0)
                  return false;
                std::thread([] { GetPelmorApp()->GlobalEventNotify()->Notify(GLOBAL_EVENT_LOW_SPACE); }).join();
                return true;
              default:
                return app->IsIdle();
            }
          },
          [app, frame] {
            CPelmorDoc* doc = nullptr;
            if (app->GetActiveLogDoc(&doc)) doc->Modify(false);
            frame->Close();
          });
    };
  });
  const bool ended = Wait(pid, 90);
  StopUnitModel(model);
  ASSERT_TRUE(ended) << ReadFile(trace_);
  const auto lines = Lines(trace_);
  EXPECT_TRUE(Contains(lines, "phase:2 done")) << ReadFile(trace_);
  const std::vector<std::string> expected = {
      "message:The free space of the temporary folder is running low. [idle]",
      "message:The capture was stopped because the temporary folder is running out of space. [idle]",
  };
  EXPECT_EQ(WithPrefix(lines, "message:"), expected) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "exit:0"));
}

// The temp folder of the capture settings cannot take files: one message naming it, and the run
// goes on with its temp data in the system's temporary folder; the settings file is not rewritten.
// When the system's folder cannot take files either, the start ends with the shut-down steps.
TEST_F(AppRun, UnusableTempFolderIsReportedAndTheRunUsesTheSystemFolder) {
  fs::create_directories(DataFolder());
  const fs::path missing = root_ / "no-such-temp";
  std::string settings = ReadFile(fs::path(PELMOR_BIN_DIR) / "data" / "LogSettings.qrx");
  const auto replace = [&settings](const std::string& from, const std::string& to) {
    settings.replace(settings.find(from), from.size(), to);
  };
  replace("<TempPathName/>", "<TempPathName>" + missing.string() + "</TempPathName>");
  replace("<UseDefaultTempPath>1</UseDefaultTempPath>", "<UseDefaultTempPath>0</UseDefaultTempPath>");
  std::ofstream(DataFolder() / "LogSettings.qrx") << settings;
  const fs::path system = root_ / "system-temp";
  fs::create_directories(system);

  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [system, trace = trace_](ShellTestHooks& h) {
    ::setenv("TMPDIR", system.c_str(), 1);
    h.started = [system, trace](CMainFrame* frame) {
      // A chunk of capture data written now lands in the system's folder.
      std::ofstream out(trace, std::ios::app);
      out << "temp-folder:" << CaptureTempFolderOrSystem() << "\n";
      ComPtr<ITemporaryStreamManager> temps;
      ComPtr<IStream> chunk;
      const std::uint8_t bytes[16] = {};
      ULONG written = 0;
      if (GetTempStreamManager(&temps) && temps->CreateTempStream(&chunk) &&
          chunk->Write(bytes, sizeof bytes, &written) == S_OK) {
        for (const auto& entry : fs::directory_iterator(system))
          if (entry.path().filename().string().rfind("kvt", 0) == 0) out << "chunk-file-in-system-temp\n";
      }
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  const auto messages = WithPrefix(lines, "message:");
  ASSERT_EQ(messages.size(), 1u) << ReadFile(trace_);
  EXPECT_NE(messages[0].find(missing.string()), std::string::npos) << messages[0];
  EXPECT_TRUE(Contains(lines, "icon:error:" + messages[0].substr(8))) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "startup:focus-main-frame")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "temp-folder:" + system.string() + "/")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "chunk-file-in-system-temp")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "exit:0"));
  EXPECT_EQ(ReadFile(DataFolder() / "LogSettings.qrx"), settings);

  // Neither folder takes files (the system's is one that no user can create files in, not even
  // the superuser): each is named once, and the start ends.
  fs::remove(trace_);
  const pid_t again = Start("pelmor -NO-DESC-PARSER", [](ShellTestHooks&) { ::setenv("TMPDIR", "/proc", 1); });
  ASSERT_TRUE(Wait(again));
  const auto endLines = Lines(trace_);
  const auto endMessages = WithPrefix(endLines, "message:");
  ASSERT_EQ(endMessages.size(), 2u) << ReadFile(trace_);
  EXPECT_NE(endMessages[0].find(missing.string()), std::string::npos) << endMessages[0];
  EXPECT_NE(endMessages[1].find("\"/proc/\""), std::string::npos) << endMessages[1];
  for (const std::string& m : endMessages) EXPECT_TRUE(Contains(endLines, "icon:error:" + m.substr(8))) << m;
  EXPECT_TRUE(Contains(endLines, "startup:create-temp-stream-manager failed"));
  EXPECT_FALSE(Contains(endLines, "startup:start-defragmenter"));
  EXPECT_EQ(WithPrefix(endLines, "shutdown:"), kShutdownOrder);
}

// A log that cannot be made because its temp folder went away while the program runs says so in
// one message, whichever way it was asked for (File > New, File > Open, a recent file, a capture),
// and no window of it is on screen while the message is up: no tab of its own, no title naming it.
// None of them is left in the manager, the next good new log takes the next number, and the
// folder keeps no file once the program has ended.
TEST_F(AppRun, FailedNewOrOpenShowsNoWindowOfItsDocument) {
  fs::create_directories(DataFolder());
  const fs::path temp = root_ / "temp";
  const fs::path away = root_ / "temp-away";
  fs::create_directories(temp);
  std::string settings = ReadFile(fs::path(PELMOR_BIN_DIR) / "data" / "LogSettings.qrx");
  const auto replace = [&settings](const std::string& from, const std::string& to) {
    settings.replace(settings.find(from), from.size(), to);
  };
  replace("<TempPathName/>", "<TempPathName>" + temp.string() + "</TempPathName>");
  replace("<UseDefaultTempPath>1</UseDefaultTempPath>", "<UseDefaultTempPath>0</UseDefaultTempPath>");
  std::ofstream(DataFolder() / "LogSettings.qrx") << settings;
  fs::create_directories(root_ / "in");
  const fs::path log = root_ / "in" / "reader.plg";
  WriteLogFixture(log);

  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this, temp, away, log](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    auto write = [trace](const std::string& line) { std::ofstream(trace, std::ios::app) << line << "\n"; };
    // The tabs of the document area and the main title, as the user sees them.
    auto screen = [](CMainFrame* frame) {
      std::string tabs;
      for (wxWindow* w : frame->GetClientWindow()->GetChildren())
        if (auto* child = dynamic_cast<wxMDIChildFrame*>(w))
          tabs += (tabs.empty() ? "" : ",") + child->GetTitle().utf8_string();
      return tabs + "|" + frame->GetTitle().utf8_string();
    };
    auto step = std::make_shared<std::string>("start");
    auto main = std::make_shared<CMainFrame*>(nullptr);
    // A message box runs the event loop: what is on screen then is what its idle round shows.
    h.message = [write, screen, step, main](const std::string& text, bool) {
      if (*main) wxTheApp->ProcessIdle();
      write(*step + "-message:" + text + (*main ? "|" + screen(*main) : std::string()));
    };
    h.started = [write, screen, step, main, temp, away, log](CMainFrame* frame) {
      *main = frame;
      wxDocManager* manager = frame->GetDocumentManager();
      auto after = [&](const std::string& name) {
        wxTheApp->ProcessIdle();
        write(name + "-after:" + std::to_string(manager->GetDocumentsVector().size()) + "|" + screen(frame));
      };
      // File > New, as its menu item and its key send it.
      auto newLog = [frame] {
        wxCommandEvent e(wxEVT_MENU, MenuCommandId(57600));
        e.SetEventObject(frame);
        frame->ProcessWindowEvent(e);
      };
      after("start");
      fs::rename(temp, away);
      const std::vector<std::pair<std::string, std::function<void()>>> ways = {
          {"new", newLog},
          {"open", [manager, log] { manager->CreateDocument(wxString::FromUTF8(log.string()), wxDOC_SILENT); }},
          {"recent", [manager, log] { OpenDocumentFile(manager, log.string()); }},
          {"capture",
           [] {
             IDocControllerFromLC* controller = nullptr;
             if (CreateCaptureDocument(false, &controller)) controller->Release();
           }},
      };
      for (const auto& [name, make] : ways) {
        *step = name;
        make();
        after(name);
      }
      fs::rename(away, temp);
      *step = "good";
      newLog();
      after("good");
      for (wxDocument* doc : manager->GetDocumentsVector()) doc->Modify(false);
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  const std::string all = ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "start-after:1|Pelmor1|Pelmor - Pelmor1")) << all;
  const std::string message =
      "The temporary folder \"" + temp.string() + "/\" cannot be used (No such file or directory).";
  for (const std::string name : {"new", "open", "recent", "capture"}) {
    EXPECT_EQ(WithPrefix(lines, name + "-message:"),
              std::vector<std::string>{name + "-message:" + message + "|Pelmor1|Pelmor - Pelmor1"})
        << all;
    EXPECT_TRUE(Contains(lines, name + "-after:1|Pelmor1|Pelmor - Pelmor1")) << all;
  }
  EXPECT_TRUE(WithPrefix(lines, "good-message:").empty()) << all;
  EXPECT_TRUE(Contains(lines, "good-after:2|Pelmor1,Pelmor2|Pelmor - Pelmor2")) << all;
  EXPECT_TRUE(Contains(lines, "exit:0")) << all;
  EXPECT_TRUE(fs::is_empty(temp));
}

// A damaged file of each kind of document that opens in a tab (a log, a VBUS log, a foreign
// capture) is refused with a message, and while the message is up no tab of it is on the screen
// and the main title is as it was; none of it is left afterwards.
TEST_F(AppRun, RefusedOpenOfEveryKindShowsNoWindowOfItsDocument) {
  fs::copy_file(fs::path(PELMOR_BIN_DIR) / "libfileconv.so", root_ / "prog" / "libfileconv.so");
  fs::create_directories(root_ / "in");
  const std::vector<std::string> names = {"damaged.plg", "damaged.vbl", "damaged.dt"};
  for (const std::string& name : names) std::ofstream(root_ / "in" / name) << "no document of any kind\n";

  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this, names](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    const fs::path in = root_ / "in";
    auto write = [trace](const std::string& line) { std::ofstream(trace, std::ios::app) << line << "\n"; };
    // Every message box of every kind of document, not only those the hook hears of.
    h.message = {};
    h.started = [write, in, names](CMainFrame* frame) {
      auto screen = [frame] {
        std::string tabs;
        for (wxWindow* w : frame->GetClientWindow()->GetChildren())
          if (auto* child = dynamic_cast<wxMDIChildFrame*>(w))
            tabs += (tabs.empty() ? "" : ",") + child->GetTitle().utf8_string();
        return tabs + "|" + frame->GetTitle().utf8_string();
      };
      // A message box runs the event loop: what is on screen then is what its idle round shows.
      // Each is answered with OK unseen.
      struct Boxes final : wxModalDialogHook {
        std::function<void()> seen;
        int Enter(wxDialog* dialog) override {
          if (!dynamic_cast<wxMessageDialogBase*>(dialog)) return wxID_NONE;
          seen();
          return wxID_OK;
        }
        void Exit(wxDialog*) override {}
      };
      auto step = std::make_shared<std::string>();
      auto boxes = std::make_shared<Boxes>();
      boxes->seen = [write, screen, step] {
        wxTheApp->ProcessIdle();
        write(*step + "-message:" + screen());
      };
      boxes->Register();
      wxDocManager* manager = frame->GetDocumentManager();
      for (const std::string& name : names) {
        *step = name;
        manager->CreateDocument(wxString::FromUTF8((in / name).string()), wxDOC_SILENT);
        wxTheApp->ProcessIdle();
        write(name + "-after:" + std::to_string(manager->GetDocumentsVector().size()) + "|" + screen());
      }
      boxes->Unregister();
      for (wxDocument* doc : manager->GetDocumentsVector()) doc->Modify(false);
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  const std::string all = ReadFile(trace_);
  for (const std::string& name : names) {
    EXPECT_EQ(WithPrefix(lines, name + "-message:"), std::vector<std::string>{name + "-message:Pelmor1|Pelmor - Pelmor1"})
        << all;
    EXPECT_TRUE(Contains(lines, name + "-after:1|Pelmor1|Pelmor - Pelmor1")) << all;
  }
  EXPECT_TRUE(Contains(lines, "exit:0")) << all;
}

// Closing the last log leaves no counts of it in the status bar: the pane is empty, as at start.
TEST_F(AppRun, ClosingTheLastLogEmptiesTheCountsPane) {
  fs::create_directories(root_ / "in");
  const fs::path log = root_ / "in" / "three.plg";
  WriteLogFixture(log);
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this, log](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.started = [trace, log](CMainFrame* frame) {
      auto write = [trace](const std::string& line) { std::ofstream(trace, std::ios::app) << line << "\n"; };
      wxDocManager* manager = frame->GetDocumentManager();
      auto counts = [frame] {
        wxTheApp->ProcessIdle();
        return frame->GetStatusBar()->GetStatusText(CQrxStatusBar::PaneIndex(kPaneCounts)).utf8_string();
      };
      manager->CreateDocument(wxString::FromUTF8(log.string()), wxDOC_SILENT);
      write("open:" + counts());
      manager->CloseDocuments(false);
      write("closed:" + std::to_string(manager->GetDocumentsVector().size()) + ":" + counts());
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  const auto open = WithPrefix(lines, "open:");
  ASSERT_EQ(open.size(), 1u) << ReadFile(trace_);
  EXPECT_NE(open[0].find("3"), std::string::npos) << open[0];
  EXPECT_TRUE(Contains(lines, "closed:0:")) << ReadFile(trace_);
}

// A failed step of the defragmenter, reported from its thread, reaches the user as a message.
TEST_F(AppRun, DefragmenterFailureIsShown) {
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [](ShellTestHooks& h) {
    h.started = [](CMainFrame* frame) {
      std::thread([] { PostErrorReport(E_FAIL, kDefragFailureStringId, 7u); }).join();
      ScheduleOnUiThread([frame] { frame->Close(); }, 500);
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto messages = WithPrefix(Lines(trace_), "message:");
  ASSERT_EQ(messages.size(), 1u) << ReadFile(trace_);
  EXPECT_EQ(messages[0], "message:Consolidating the captured data failed (fragments: 7).");
  EXPECT_TRUE(Contains(Lines(trace_), "icon:error:Consolidating the captured data failed (fragments: 7)."))
      << ReadFile(trace_);
}

// The user closes the main window while the start-up still lets events through (the splash
// screen's wait): the start-up ends there with the shut-down steps instead of using the window.
TEST_F(AppRun, MainWindowClosedDuringStartUpEndsTheStartUp) {
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.trace = [trace](const std::string& line) {
      std::ofstream(trace, std::ios::app) << line << "\n";
      if (line == "startup:show-main-frame")
        wxTheApp->CallAfter([] {
          if (wxWindow* frame = wxTheApp->GetTopWindow()) frame->Close(true);
        });
    };
    h.started = [trace](CMainFrame* frame) {
      std::ofstream(trace, std::ios::app) << "started\n";
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  EXPECT_FALSE(Contains(lines, "started")) << ReadFile(trace_);
  EXPECT_FALSE(WithPrefix(lines, "exit:").empty()) << ReadFile(trace_);
  bool endedEarly = false;
  for (const auto& l : WithPrefix(lines, "startup:")) endedEarly |= l.size() > 5 && l.substr(l.size() - 5) == " done";
  EXPECT_TRUE(endedEarly) << ReadFile(trace_);
  EXPECT_EQ(WithPrefix(lines, "shutdown:"), kShutdownOrder);
}

// Watches the program's message boxes: each one is recorded, left on screen until it has been
// painted, photographed with the whole screen and then answered with OK.
class MessageBoxWatcher : public wxModalDialogHook {
 public:
  MessageBoxWatcher(std::string trace, std::string shotName, wxWindow* owner)
      : trace_(std::move(trace)), shotName_(std::move(shotName)), timer_(owner) {
    owner->Bind(wxEVT_TIMER, [this](wxTimerEvent& e) {
      if (&e.GetTimer() == &timer_)
        OnTick();
      else
        e.Skip();  // another timer of the window
    });
    Register();
  }
  ~MessageBoxWatcher() override { Unregister(); }

  int Enter(wxDialog* dialog) override {
    auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    // A box announces itself, then its base class does: one box.
    if (!box || box == box_) return wxID_NONE;
    box_ = box;
    ticks_ = 0;
    Write("box:" + box->GetMessage().utf8_string());
    timer_.Start(100);  // its ticks arrive in the box's own event loop
    return wxID_NONE;    // the box is shown as usual
  }
  void Exit(wxDialog* dialog) override {
    if (dialog != box_) return;
    box_ = nullptr;
    timer_.Stop();
    Write("box-closed");
  }

 private:
  void OnTick() {
    if (!box_ || ++ticks_ < 5) return;  // half a second to be mapped and painted
    const wxSize screen = wxGetDisplaySize();
    wxBitmap shot(screen.x, screen.y, 24);
    {
      wxScreenDC dc;
      wxMemoryDC mem(shot);
      mem.Blit(0, 0, screen.x, screen.y, &dc, 0, 0);
    }
    const fs::path folder = fs::path(PELMOR_TEST_TMP) / "screenshots";
    fs::create_directories(folder);
    const std::string path = (folder / (shotName_ + ".png")).string();
    Write("box-shot:" + (shot.ConvertToImage().SaveFile(path, wxBITMAP_TYPE_PNG) ? path : std::string()));
    // OK, as a click on the box's OK button.
    timer_.Stop();
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    box_->GetEventHandler()->ProcessEvent(ok);
  }
  void Write(const std::string& line) { std::ofstream(trace_, std::ios::app) << line << "\n"; }

  std::string trace_, shotName_;
  wxTimer timer_;
  wxMessageDialogBase* box_ = nullptr;
  int ticks_ = 0;
};

// A failed step of the defragmenter, reported from its thread, is a message box on the screen.
TEST_F(AppRun, DefragmenterFailureAppearsAsAMessageBox) {
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this](ShellTestHooks& h) {
    h.message = nullptr;  // the real message boxes
    const std::string trace = trace_.string();
    h.started = [trace](CMainFrame* frame) {
      auto* watcher = new MessageBoxWatcher(trace, "defragmenter-failure-box", frame);
      frame->Bind(wxEVT_DESTROY, [watcher, frame](wxWindowDestroyEvent& e) {
        if (e.GetEventObject() == frame) delete watcher;
        e.Skip();
      });
      std::thread([] { PostErrorReport(E_FAIL, kDefragFailureStringId, 7u); }).join();
      // Once the box has been answered the program is closed.
      auto* timer = new wxTimer(frame);
      frame->Bind(wxEVT_TIMER, [trace, frame, timer](wxTimerEvent& e) {
        if (&e.GetTimer() != timer) {
          e.Skip();
          return;
        }
        if (Contains(Lines(trace), "box-closed")) {
          timer->Stop();
          frame->Close();
        }
      });
      timer->Start(50);
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  const auto boxes = WithPrefix(lines, "box:");
  ASSERT_EQ(boxes.size(), 1u) << ReadFile(trace_);
  EXPECT_NE(boxes[0].find("Consolidating the captured data failed (fragments: 7)."), std::string::npos) << boxes[0];
  const auto shots = WithPrefix(lines, "box-shot:");
  ASSERT_EQ(shots.size(), 1u) << ReadFile(trace_);
  EXPECT_TRUE(fs::exists(shots[0].substr(9))) << shots[0];
  EXPECT_TRUE(Contains(lines, "exit:0")) << ReadFile(trace_);
}

namespace {

// Drops `files` on the main window as a file manager does; once `documents` documents are open
// and none converts a capture any more (or after 20 s), `then` runs. False, with the main window
// closed, when the window takes no drops.
bool DropFilesThen(CMainFrame* frame, const std::vector<fs::path>& files, std::size_t documents,
                   std::function<void()> then) {
  auto* target = dynamic_cast<wxFileDropTarget*>(frame->GetDropTarget());
  if (!target) {
    frame->Close();
    return false;
  }
  wxArrayString names;
  for (const auto& f : files) names.Add(wxString::FromUTF8(f.string()));
  target->OnDropFiles(40, 120, names);
  auto* timer = new wxTimer(frame);
  auto waited = std::make_shared<int>(0);
  frame->Bind(wxEVT_TIMER, [frame, timer, waited, documents, then = std::move(then)](wxTimerEvent&) {
    wxList& docs = frame->GetDocumentManager()->GetDocuments();
    bool converting = false;
    for (wxList::compatibility_iterator n = docs.GetFirst(); n; n = n->GetNext()) {
      auto* log = dynamic_cast<CPelmorDoc*>(n->GetData());
      converting = converting || (log && log->Core().Converting());
    }
    if ((docs.GetCount() < documents || converting) && ++*waited < 400) return;
    timer->Stop();
    then();
  });
  timer->Start(50);
  return true;
}

// Every popup menu of the main window's program, walked with the keyboard: while an item is
// highlighted the message pane shows its help text (not a blank one, nor one the menu bar has),
// and once the menu has closed "Ready" is back. The row menu of a log, the capture menu of the
// start button (its arrow, and the keyboard's command) and the statistics' column menu.
TEST_F(AppRun, EveryPopupMenuShowsTheHelpTextsOfItsItems) {
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.started = [trace](CMainFrame* frame) {
      std::ofstream out(trace, std::ios::app);
      auto walk = [&](const std::string& menu, const std::function<void()>& show) {
        const pelmor::test::MenuWalk w = pelmor::test::WalkPopupMenu(show, frame->GetStatusBar());
        out << menu << ":finished:" << w.finished << "\n";
        out << menu << ":before:" << w.before << "\n";
        for (const auto& step : w.steps)
          out << menu << ":item:" << step.id << "|" << step.label << "|" << step.help << "|" << step.shown << "\n";
        out << menu << ":after:" << w.afterClose << "\n";
        out.flush();
      };
      frame->SetStatusText("Ready");
      auto* child = dynamic_cast<wxDocMDIChildFrame*>(frame->GetActiveChild());
      auto* view = child ? dynamic_cast<CPelmorView*>(child->GetView()) : nullptr;
      if (view) walk("row", [view] { view->OnContextMenu(wxPoint(40, 40)); });
      walk("capture-keys", [frame] { frame->ShowCaptureMenu(); });
      // The start button's arrow: the toolbar asks its owner for the menu, then shows it itself.
      if (MainToolBar* tools = frame->ToolBar()) {
        const int id = MenuCommandId(32774);
        walk("capture-arrow", [tools, id] {
          wxCommandEvent drop(wxEVT_TOOL_DROPDOWN, id);
          drop.SetEventObject(tools);
          const wxToolBarToolBase* tool = tools->FindById(id);
          if (!tools->ProcessWindowEvent(drop) && tool && tool->GetDropdownMenu())
            tools->PopupMenu(tool->GetDropdownMenu(), wxPoint(4, tools->GetClientSize().y));
        });
      }
      // The statistics dialog, opened by its command, is modal: its column menu is walked from it.
      struct StatisticsHook : wxModalDialogHook {
        std::function<void(CDlgStatistic*)> shown;
        int Enter(wxDialog* dialog) override {
          if (auto* statistics = dynamic_cast<CDlgStatistic*>(dialog))
            statistics->CallAfter([this, statistics] {
              shown(statistics);
              statistics->EndModal(wxID_CANCEL);
            });
          return wxID_NONE;
        }
        void Exit(wxDialog*) override {}
      } hook;
      hook.shown = [&](CDlgStatistic* dialog) {
        std::unique_ptr<wxMenu> menu = dialog->ColumnMenu(1);
        walk("statistics", [dialog, &menu] { dialog->PopupMenu(menu.get(), wxPoint(4, 4)); });
      };
      hook.Register();
      wxCommandEvent statistics(wxEVT_MENU, MenuCommandId(32815));
      statistics.SetEventObject(frame);
      frame->ProcessWindowEvent(statistics);
      hook.Unregister();
      if (CPelmorDoc* log = frame->ActiveLogDocument()) log->Modify(false);
      out.close();
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid, 240));
  const auto lines = Lines(trace_);
  const std::string all = ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "exit:0")) << all;
  // The items each menu must show among its highlighted ones (by command).
  const struct {
    const char* menu;
    std::vector<UINT> commands;
  } menus[] = {
      {"row", {32785, 32776, 32815, 32865}},
      {"capture-keys", {32826, 32827}},
      {"capture-arrow", {32826, 32827}},
      {"statistics", {36864}},
  };
  for (const auto& m : menus) {
    SCOPED_TRACE(m.menu);
    const std::string prefix = std::string(m.menu) + ":";
    EXPECT_TRUE(Contains(lines, prefix + "finished:1")) << all;
    EXPECT_TRUE(Contains(lines, prefix + "before:Ready")) << all;
    EXPECT_TRUE(Contains(lines, prefix + "after:Ready")) << all;
    const std::vector<std::string> items = WithPrefix(lines, prefix + "item:");
    EXPECT_GE(items.size(), m.commands.size()) << all;
    std::vector<int> ids;
    for (const std::string& line : items) {
      std::vector<std::string> parts;  // id, label, help text, message pane (each may be empty)
      std::string rest = line.substr(prefix.size() + 5);
      for (std::size_t at; (at = rest.find('|')) != std::string::npos; rest.erase(0, at + 1))
        parts.push_back(rest.substr(0, at));
      parts.push_back(rest);
      ASSERT_EQ(parts.size(), 4u) << line;
      ids.push_back(std::stoi(parts[0]));
      EXPECT_FALSE(parts[2].empty()) << parts[1] << " has no help text";
      EXPECT_EQ(parts[3], parts[2]) << parts[1] << ": the message pane does not show its help text";
    }
    for (UINT command : m.commands)
      EXPECT_NE(std::find(ids.begin(), ids.end(), MenuCommandId(command)), ids.end())
          << command << " was not highlighted" << "\n" << all;
  }
}

}  // namespace

// A log and a shared capture dropped on the main window (the toolkit's drop call of its drop
// target) open as two documents, each in its own tab.
TEST_F(AppRun, DroppedFilesOpenAsTabs) {
  const fs::path source = fs::path(PELMOR_CAPTURES_DIR) / "hs-flash-drive.dt";
  fs::copy_file(fs::path(PELMOR_BIN_DIR) / "libfileconv.so", root_ / "prog" / "libfileconv.so");
  fs::create_directories(root_ / "in");
  const fs::path capture = root_ / "in" / "hs-flash-drive.dt";
  const fs::path log = root_ / "in" / "dropped.plg";
  fs::copy_file(source, capture);
  WriteLogFixture(log);
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this, capture, log](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.started = [trace, capture, log](CMainFrame* frame) {
      const bool dropped = DropFilesThen(frame, {log, capture}, 2, [trace, frame] {
        std::ofstream out(trace, std::ios::app);
        wxList& docs = frame->GetDocumentManager()->GetDocuments();
        out << "documents:" << docs.GetCount() << "\n";
        for (wxList::compatibility_iterator n = docs.GetFirst(); n; n = n->GetNext()) {
          auto* doc = static_cast<wxDocument*>(n->GetData());
          wxView* view = doc->GetFirstView();
          out << "tab:" << wxFileName(doc->GetFilename()).GetFullName().utf8_string() << ":"
              << (view && view->GetFrame() && view->GetFrame()->GetParent() ? 1 : 0) << "\n";
        }
        out.close();
        // The converted capture would ask at the close to be saved; the drop is what this
        // test is about, so the process ends here.
        std::_Exit(0);
      });
      std::ofstream(trace, std::ios::app) << "drop-target:" << (dropped ? 1 : 0) << "\n";
    };
  });
  EXPECT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  EXPECT_TRUE(Contains(lines, "drop-target:1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "documents:3")) << ReadFile(trace_);  // the start's empty log and the two
  EXPECT_TRUE(Contains(lines, "tab:dropped.plg:1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "tab:hs-flash-drive.dt:1")) << ReadFile(trace_);
  EXPECT_TRUE(WithPrefix(lines, "message:").empty()) << ReadFile(trace_);
}

// At exit every converted capture asks whether to save it, each while its log is the active one
// (its name in the main window's title): two captures dropped on the window, the later one active.
TEST_F(AppRun, ExitAsksForEachConvertedLogOverItsOwnTab) {
  const fs::path source = fs::path(PELMOR_CAPTURES_DIR) / "hs-flash-drive.dt";
  fs::copy_file(fs::path(PELMOR_BIN_DIR) / "libfileconv.so", root_ / "prog" / "libfileconv.so");
  fs::create_directories(root_ / "in");
  const fs::path first = root_ / "in" / "first.dt", second = root_ / "in" / "second.dt";
  fs::copy_file(source, first);
  fs::copy_file(source, second);
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this, first, second](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.started = [trace, first, second](CMainFrame* frame) {
      DropFilesThen(frame, {first, second}, 3, [trace, frame] {
        CPelmorDoc::SetAskHook([trace, frame](UINT id, const std::string&, DocQuestion) -> std::optional<DocAnswer> {
          std::ofstream(trace, std::ios::app) << "ask:" << id << ":" << frame->GetTitle().utf8_string() << "\n";
          return DocAnswer::No;
        });
        frame->Close();
      });
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  EXPECT_EQ(WithPrefix(lines, "ask:"),
            (std::vector<std::string>{"ask:62451:Pelmor - first.dt", "ask:62451:Pelmor - second.dt"}))
      << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "exit:0")) << ReadFile(trace_);
}

// A shared capture opened on the command line, given a comment, saved as a log through the
// Save As command (with the saving progress on screen), then opened again from its cache.
TEST_F(AppRun, ConvertedCaptureSavedAsLogReopensFromItsCache) {
  const fs::path source = fs::path(PELMOR_CAPTURES_DIR) / "hs-flash-drive.dt";
  fs::copy_file(fs::path(PELMOR_BIN_DIR) / "libfileconv.so", root_ / "prog" / "libfileconv.so");
  fs::create_directories(root_ / "in");
  fs::copy_file(source, root_ / "in" / "hs-flash-drive.dt");
  const fs::path saved = root_ / "x.plg";

  pid_t pid = Start("pelmor -NO-DESC-PARSER " + (root_ / "in" / "hs-flash-drive.dt").string(),
                    [this, saved](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    CPelmorDoc::SetSaveAsPathHook([saved](CPelmorDoc*) { return wxString::FromUTF8(saved.string()); });
    CPelmorDoc::SetSaveProgressHook([trace](wxWindow* progress) {
      std::ofstream(trace, std::ios::app) << "progress-shot:" << SaveScreenshot(progress, "saving-progress") << "\n";
    });
    h.started = [trace](CMainFrame* frame) {
      CPelmorDoc::SetAskHook([trace](UINT id, const std::string&, DocQuestion) -> std::optional<DocAnswer> {
        std::ofstream(trace, std::ios::app) << "ask:" << id << "\n";
        return DocAnswer::Yes;
      });
      auto* timer = new wxTimer(frame);
      frame->Bind(wxEVT_TIMER, [trace, frame, timer](wxTimerEvent&) {
        wxList& docs = frame->GetDocumentManager()->GetDocuments();
        auto* doc = docs.GetCount() ? dynamic_cast<CPelmorDoc*>(docs.GetFirst()->GetData()) : nullptr;
        if (!doc || doc->Core().Converting()) return;  // the conversion is still running
        timer->Stop();
        // Save is offered for the unchanged converted capture, and not for the log it became.
        auto saveState = [frame] {
          wxUpdateUIEvent e(wxID_SAVE);
          e.SetEventObject(frame);
          frame->ProcessWindowEvent(e);
          return !e.GetSetEnabled() ? '?' : e.GetEnabled() ? '1' : '0';
        };
        std::ofstream(trace, std::ios::app) << "save-before:" << saveState() << "\n";
        doc->SetCommentText("kept comment");
        wxCommandEvent saveAs(wxEVT_MENU, wxID_SAVEAS);
        frame->GetEventHandler()->ProcessEvent(saveAs);
        std::ofstream(trace, std::ios::app) << "save-after:" << saveState() << "\n"
                                            << "saved-kind:" << doc->Core().Kind() << "\n"
                                            << "title:" << doc->GetUserReadableName().utf8_string() << "\n";
        frame->Close();
      });
      timer->Start(50);
    };
  });
  ASSERT_TRUE(Wait(pid));
  auto lines = Lines(trace_);
  // Save As asked once whether to save the converted capture as a log; the close asked nothing.
  EXPECT_EQ(WithPrefix(lines, "ask:"), std::vector<std::string>{"ask:62451"}) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "saved-kind:1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "save-before:1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "save-after:0")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "title:x.plg : (kept comment)")) << ReadFile(trace_);
  EXPECT_TRUE(WithPrefix(lines, "message:").empty()) << ReadFile(trace_);
  const auto shots = WithPrefix(lines, "progress-shot:");
  ASSERT_EQ(shots.size(), 1u) << ReadFile(trace_);
  EXPECT_TRUE(fs::exists(shots[0].substr(14))) << shots[0];
  ASSERT_TRUE(fs::exists(saved));
  EXPECT_TRUE(fs::exists(root_ / "x.uvd"));

  pid = Start("pelmor -NO-DESC-PARSER " + saved.string(), [this](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.started = [trace](CMainFrame* frame) {
      wxList& docs = frame->GetDocumentManager()->GetDocuments();
      auto* doc = docs.GetCount() ? dynamic_cast<CPelmorDoc*>(docs.GetFirst()->GetData()) : nullptr;
      std::ofstream out(trace, std::ios::app);
      if (doc) {
        ULONGLONG indexed = 0, length = 0;
        out << "reopened:" << doc->Core().Comment() << ":"
            << (doc->Core().Database()->GetIndexProgress(&indexed, &length) == S_FALSE ? "cached" : "rebuilt") << "\n";
      }
      out.close();
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid));
  lines = Lines(trace_);
  EXPECT_TRUE(Contains(lines, "reopened:kept comment:cached")) << ReadFile(trace_);
}

// The save command on a converted capture asks first whether to save it as a log: Yes writes the
// log beside the capture (and the close then asks nothing), No and Cancel write nothing and leave
// it converted (the close asks again). A case is the answer and whether the log is written.
struct ConvertedSaveCase {
  const char* name;
  DocAnswer answer;
  bool written;
};

void PrintTo(const ConvertedSaveCase& c, std::ostream* os) { *os << c.name; }

class AppRunConvertedSave : public AppRun, public ::testing::WithParamInterface<ConvertedSaveCase> {};

TEST_P(AppRunConvertedSave, SaveCommandAsksBeforeWritingTheLog) {
  const ConvertedSaveCase& c = GetParam();
  fs::copy_file(fs::path(PELMOR_BIN_DIR) / "libfileconv.so", root_ / "prog" / "libfileconv.so");
  fs::create_directories(root_ / "in");
  const fs::path capture = root_ / "in" / "hs-flash-drive.dt";
  fs::copy_file(fs::path(PELMOR_CAPTURES_DIR) / "hs-flash-drive.dt", capture);
  const pid_t pid = Start("pelmor -NO-DESC-PARSER " + capture.string(), [this, c](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.started = [trace, c](CMainFrame* frame) {
      // Questions after the save command are the close's: answered No.
      auto saved = std::make_shared<bool>(false);
      CPelmorDoc::SetAskHook([trace, c, saved](UINT id, const std::string&, DocQuestion) -> std::optional<DocAnswer> {
        std::ofstream(trace, std::ios::app) << (*saved ? "close-ask:" : "ask:") << id << "\n";
        return *saved ? DocAnswer::No : c.answer;
      });
      auto* timer = new wxTimer(frame);
      frame->Bind(wxEVT_TIMER, [trace, frame, timer, saved](wxTimerEvent&) {
        wxList& docs = frame->GetDocumentManager()->GetDocuments();
        auto* doc = docs.GetCount() ? dynamic_cast<CPelmorDoc*>(docs.GetFirst()->GetData()) : nullptr;
        if (!doc || doc->Core().Converting()) return;  // the conversion is still running
        timer->Stop();
        wxCommandEvent save(wxEVT_MENU, wxID_SAVE);
        frame->GetEventHandler()->ProcessEvent(save);
        *saved = true;
        std::ofstream(trace, std::ios::app) << "kind:" << doc->Core().Kind() << "\n";
        frame->Close();
      });
      timer->Start(50);
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  EXPECT_EQ(WithPrefix(lines, "ask:"), std::vector<std::string>{"ask:62451"}) << ReadFile(trace_);
  EXPECT_EQ(fs::exists(root_ / "in" / "hs-flash-drive.plg"), c.written);
  EXPECT_TRUE(Contains(lines, c.written ? "kind:1" : "kind:2")) << ReadFile(trace_);
  EXPECT_EQ(WithPrefix(lines, "close-ask:"),
            c.written ? std::vector<std::string>{} : std::vector<std::string>{"close-ask:62451"})
      << ReadFile(trace_);
  EXPECT_TRUE(WithPrefix(lines, "message:").empty()) << ReadFile(trace_);
}

INSTANTIATE_TEST_SUITE_P(Answers, AppRunConvertedSave,
                         ::testing::Values(ConvertedSaveCase{"Yes", DocAnswer::Yes, true},
                                           ConvertedSaveCase{"No", DocAnswer::No, false},
                                           ConvertedSaveCase{"Cancel", DocAnswer::Cancel, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The main window's bars and placement as the profile sets them up: a case is the profile's
// text and what the frame then carries.
struct FrameCase {
  const char* name;
  std::string profile;
  bool toolBar;
  bool statusBar;
  bool placed;  // the stored placement was applied (400 x 300)
  int selfFiltering = 0;  // the capture filter block's last field after start-up
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

std::string PlacementText(int left, int top, int right, int bottom) {
  WindowPlacement p;
  p.left = left, p.top = top, p.right = right, p.bottom = bottom;
  return PlacementToProfileText(p);
}

class AppRunFrame : public AppRun, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(AppRunFrame, BarsAndPlacementFollowTheProfile) {
  const FrameCase& c = GetParam();
  fs::create_directories(ProfileFile().parent_path());
  std::ofstream(ProfileFile()) << c.profile;
  const fs::path log = root_ / "three.plg";
  WriteLogFixture(log);
  const pid_t pid = Start("pelmor -NO-DESC-PARSER " + log.string(), [this](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.started = [trace](CMainFrame* frame) {
      auto write = [trace](const std::string& line) { std::ofstream(trace, std::ios::app) << line << "\n"; };
      write("size:" + std::to_string(frame->GetSize().x) + "x" + std::to_string(frame->GetSize().y));
      write("self-filtering:" + std::to_string(GetPelmorApp()->CaptureSettings().filter.SelfFiltering));
      MainToolBar* tools = frame->ToolBar();
      write(std::string("toolbar:") + (tools ? "1" : "0") + " " + (frame->GetToolBar() == tools ? "set" : "other"));
      if (tools) {
        const wxToolBarToolBase* capture = tools->FindById(MenuCommandId(32774));
        write("tools:" + std::to_string(tools->GetToolsCount()) + " dropdown:" +
              (capture && capture->GetKind() == wxITEM_DROPDOWN ? "1" : "0"));
        const wxToolBarToolBase* settings = tools->FindById(MenuCommandId(32798));
        write("settings-tip:" + (settings ? settings->GetShortHelp().utf8_string() : std::string("none")));
      }
      // The application's update pass over the start/stop button swaps the images; so does the
      // message itself.
      pelmor::ui::WindowMessageEvent capturing(kCaptureImagesMessage, 1, 0);
      frame->GetEventHandler()->ProcessEvent(capturing);
      if (tools) write(std::string("capturing-images:") + (tools->Capturing() ? "1" : "0"));
      frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
      if (tools) write(std::string("idle-images:") + (tools->Capturing() ? "0" : "1"));
      // The capture drop-down: submenu 4 of menu 167.
      if (std::unique_ptr<wxMenu> menu = LoadPopupMenu(167, 4)) {
        std::string items;
        for (wxMenuItem* item : menu->GetMenuItems())
          if (!item->IsSeparator()) items += std::to_string(item->GetId() == MenuCommandId(32772)) + (item->IsCheckable() ? "c" : "n");
        write("capture-menu:" + items);
      }
      CQrxStatusBar* status = frame->QrxStatusBar();
      write(std::string("statusbar:") + (status ? "1" : "0") + " " + (frame->GetStatusBar() == status ? "set" : "other"));
      if (!status) {
        frame->Close();
        return;
      }
      write("panes:" + std::to_string(status->GetFieldsCount()));
      // The counts pane follows the log once its database is indexed; the message pane shows the
      // log's status text or the idle text.
      auto* timer = new wxTimer;
      auto ticks = std::make_shared<int>(0);
      timer->Bind(wxEVT_TIMER, [=](wxTimerEvent&) {
        frame->UpdateStatusPanes();
        const std::string counts = status->GetStatusText(3).utf8_string();
        if (counts.find("Packets: 3") == std::string::npos && ++*ticks < 400) return;
        timer->Stop();
        write("counts:" + counts);
        write("message:" + std::string(status->GetStatusText(0).empty() ? "empty" : "shown") + " meter:" +
              status->Meter()->Text());
        // The meter's double-click notice (right half of its picture) reaches the active view.
        auto received = std::make_shared<long>(-1);
        if (auto* child = dynamic_cast<wxDocMDIChildFrame*>(frame->GetActiveChild()); child && child->GetView())
          child->GetView()->Bind(EVT_CONTROL_NOTIFY, [received](NotifyEvent& n) {
            if (n.IdFrom() == TimeSpanMeter::kControlId && n.Code() == NM_DBLCLK) *received = n.lParam;
          });
        NotifyEvent notice(status->Meter(), TimeSpanMeter::kControlId, NM_DBLCLK);
        notice.itemSpec = 2;
        notice.lParam = 1;
        frame->GetEventHandler()->ProcessEvent(notice);
        write("meter-double-click:" + std::to_string(*received));
        // Opening a menu asks every view to check its setup-request details.
        auto checks = std::make_shared<int>(0);
        const UINT check = pelmor::ui::RegisterWindowMessage("_KT_CheckSetupDetail_");
        if (auto* child = dynamic_cast<wxDocMDIChildFrame*>(frame->GetActiveChild()); child && child->GetView())
          child->GetView()->Bind(pelmor::ui::EVT_WINDOW_MESSAGE, [checks, check](pelmor::ui::WindowMessageEvent& m) {
            if (m.Message() == check) ++*checks;
            m.Skip();
          });
        wxMenuEvent open(wxEVT_MENU_OPEN, 0, frame->GetMenuBar() ? frame->GetMenuBar()->GetMenu(0) : nullptr);
        frame->GetEventHandler()->ProcessEvent(open);
        write("setup-detail-checks:" + std::to_string(*checks));
        frame->Close();
        timer->CallAfter([timer] { delete timer; });
      });
      timer->Start(50);
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  const std::string all = ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "exit:0")) << all;
  EXPECT_EQ(Contains(lines, "size:800x600"), c.placed) << all;
  EXPECT_TRUE(Contains(lines, "self-filtering:" + std::to_string(c.selfFiltering))) << all;
  EXPECT_TRUE(Contains(lines, c.toolBar ? "toolbar:1 set" : "toolbar:0 set")) << all;
  if (c.toolBar) {
    EXPECT_TRUE(Contains(lines, "tools:23 dropdown:1")) << all;
    EXPECT_TRUE(Contains(lines, "settings-tip:Capture Settings")) << all;
    EXPECT_TRUE(Contains(lines, "capturing-images:1")) << all;
    EXPECT_TRUE(Contains(lines, "idle-images:1")) << all;
  }
  EXPECT_TRUE(Contains(lines, "capture-menu:1n0c0c0c0c")) << all;
  EXPECT_TRUE(Contains(lines, c.statusBar ? "statusbar:1 set" : "statusbar:0 set")) << all;
  if (c.statusBar) {
    EXPECT_TRUE(Contains(lines, "panes:4")) << all;
    EXPECT_TRUE(Contains(lines, "counts:Packets: 3  Transactions: 0")) << all;
    EXPECT_TRUE(Contains(lines, "message:shown meter:-.---ms")) << all;
    EXPECT_TRUE(Contains(lines, "meter-double-click:1")) << all;
    EXPECT_TRUE(Contains(lines, "setup-detail-checks:1")) << all;
  }
  // The placement is written back at the close, whole.
  const std::string ini = ReadFile(ProfileFile());
  const auto at = ini.find("Binary=");
  ASSERT_NE(at, std::string::npos) << ini;
  EXPECT_TRUE(PlacementFromProfileText(ini.substr(at + 7, ini.find('\n', at) - at - 7)).has_value()) << ini;
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, AppRunFrame,
    ::testing::Values(FrameCase{"Defaults", "", true, true, false},
                      FrameCase{"StoredPlacement", "[WindowPos]\nBinary=" + PlacementText(40, 30, 840, 630) + "\n", true,
                                true, true},
                      FrameCase{"PlacementOneByteShort",
                                "[WindowPos]\nBinary=" + PlacementText(40, 30, 840, 630).substr(2) + "\n", true, true, false},
                      FrameCase{"PlacementOneByteLong", "[WindowPos]\nBinary=" + PlacementText(40, 30, 840, 630) + "00\n",
                                true, true, false},
                      FrameCase{"PlacementOffEveryDisplay",
                                "[WindowPos]\nBinary=" + PlacementText(9000, 9000, 9400, 9300) + "\n", true, true, false},
                      FrameCase{"NoToolBar", "NoToolBar=1\n", false, true, false},
                      FrameCase{"NoStatusBar", "NoStatusBar=1\n", true, false, false},
                      FrameCase{"SelfFiltering", "[SystemSetting]\nSelfFiltering=1\n", true, true, false, 1}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// Reports queued on another thread are shown from the main window, each once and in the order
// they were queued.
TEST_F(AppRun, QueuedReportsGetOneMessageEachInOrder) {
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.started = [trace](CMainFrame* frame) {
      std::thread([] {
        for (HRESULT code : {HRESULT(0x80000011), HRESULT(0x80000012), HRESULT(0x80000013)})
          PostErrorReport(code, 62878);
      }).join();
      // The boxes are shown (here: traced) on later passes of the event loop.
      auto* timer = new wxTimer;
      auto ticks = std::make_shared<int>(0);
      timer->Bind(wxEVT_TIMER, [=](wxTimerEvent&) {
        if (WithPrefix(Lines(trace), "message:").size() < 3 && ++*ticks < 200) return;
        timer->Stop();
        frame->Close();
        timer->CallAfter([timer] { delete timer; });
      });
      timer->Start(50);
    };
  });
  ASSERT_TRUE(Wait(pid));
  // Each message's text runs over two lines: the report's text, then its code.
  const std::string all = ReadFile(trace_);
  std::vector<std::string> codes;
  for (auto at = all.find("message:"); at != std::string::npos; at = all.find("message:", at + 1)) {
    const auto code = all.find("0x", at);
    codes.push_back(code == std::string::npos ? "none" : all.substr(code, 10));
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"0x80000011", "0x80000012", "0x80000013"})) << all;
}

// A unit on a full-speed port (the fake device tree says 12 Mbit/s) is refused with one message,
// and no capture runs.
TEST_F(AppRun, UnitOnAFullSpeedPortIsRefused) {
  UnitModel model;
  if (!StartUnitModel(&model)) GTEST_SKIP() << "the unit plug-in or unitsim is not built";
  const fs::path sysfs = root_ / "sysfs";
  fs::create_directories(sysfs / "1-1");
  std::ofstream(sysfs / "1-1" / "speed") << "12\n";
  const fs::path bus = model.bus;
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this, bus, sysfs](ShellTestHooks& h) {
    ::setenv("PELMOR_EMULATED_BUS", bus.c_str(), 1);
    ::setenv("PELMOR_SYSFS_ROOT", sysfs.c_str(), 1);
    const std::string trace = trace_.string();
    h.started = [trace](CMainFrame* frame) {
      auto write = [trace](const std::string& line) { std::ofstream(trace, std::ios::app) << line << "\n"; };
      CPelmorApp* app = GetPelmorApp();
      auto* timer = new wxTimer;
      auto ticks = std::make_shared<int>(0);
      timer->Bind(wxEVT_TIMER, [=](wxTimerEvent&) {
        if (app->SelectedDevicePath().empty() && ++*ticks < 400) return;
        timer->Stop();
        wxCommandEvent start(wxEVT_MENU, MenuCommandId(32772));
        frame->ProcessWindowEvent(start);
        write(std::string("running:") + (app->IsIdle() ? "0" : "1"));
        frame->Close();
        timer->CallAfter([timer] { delete timer; });
      });
      timer->Start(50);
    };
  });
  const bool ended = Wait(pid, 60);
  StopUnitModel(model);
  ASSERT_TRUE(ended) << ReadFile(trace_);
  const auto lines = Lines(trace_);
  EXPECT_TRUE(Contains(lines, "running:0")) << ReadFile(trace_);
  EXPECT_EQ(WithPrefix(lines, "message:"),
            std::vector<std::string>{"message:" +
                                     GetHostModule()->resources->FindString(62897, pelmor::ui::UiLanguage::English)
                                         .value_or("?")})
      << ReadFile(trace_);
}

// With no log open, the commands only a log answers are disabled (their menu items and toolbar
// buttons alike) and the title is the program's name; a log opened enables them, the title names
// it, and the File menu lists it as the first recent file, just above Exit.
TEST_F(AppRun, LogCommandsFollowTheActiveLogAndTheTitleNamesIt) {
  fs::create_directories(root_ / "in");
  const fs::path log = root_ / "in" / "reader.plg";
  WriteLogFixture(log);
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this, log](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.started = [trace, log](CMainFrame* frame) {
      std::ofstream out(trace, std::ios::app);
      // Print, Comment, Find, Find Next, Find Previous, Toggle Mark, Go to Mark; Open stays open.
      const UINT commands[] = {57607, 32788, 32777, 32778, 32779, 32782, 32784, 57601};
      auto states = [frame, &commands] {
        std::string text;
        for (UINT command : commands) {
          wxUpdateUIEvent e(MenuCommandId(command));
          e.SetEventObject(frame);
          frame->ProcessWindowEvent(e);
          text += !e.GetSetEnabled() ? '?' : e.GetEnabled() ? '1' : '0';
        }
        return text;
      };
      // The File menu from its first recent-file item down: the item and the two after it.
      auto recent = [frame] {
        wxMenu* file = frame->GetMenuBar() ? frame->GetMenuBar()->GetMenu(0) : nullptr;
        std::string text;
        for (std::size_t i = 0; file && i < file->GetMenuItemCount(); ++i) {
          if (file->FindItemByPosition(i)->GetId() != wxID_FILE1) continue;
          for (std::size_t j = i; j < std::min(i + 3, file->GetMenuItemCount()); ++j) {
            const wxMenuItem* item = file->FindItemByPosition(j);
            text += item->IsSeparator() ? std::string("-") : item->GetItemLabelText().utf8_string();
            text += item->IsEnabled() ? "|" : "(off)|";
          }
        }
        return text;
      };
      frame->GetDocumentManager()->CloseDocuments(true);
      wxTheApp->ProcessIdle();
      out << "none:" << states() << "\n";
      out << "none-title:" << frame->GetTitle().utf8_string() << "\n";
      out << "none-recent:" << recent() << "\n";
      const bool opened = OpenDocumentFile(frame->GetDocumentManager(), log.string()) != nullptr;
      out << "opened:" << opened << "\n";
      // The log's rows are built in the background: Print waits for them (at most 20 s).
      for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
           states()[0] != '1' && std::chrono::steady_clock::now() < end;) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      frame->UpdateTitle();
      out << "log:" << states() << "\n";
      out << "log-title:" << frame->GetTitle().utf8_string() << "\n";
      out << "log-recent:" << recent() << "\n";
      out.close();
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  EXPECT_TRUE(Contains(lines, "none:00000001")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "none-title:Pelmor")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "none-recent:Recent File(off)|-|Exit|")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "opened:1")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "log-title:Pelmor - reader.plg")) << ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "log-recent:1 " + log.string() + "|-|Exit|")) << ReadFile(trace_);
  const auto withLog = WithPrefix(lines, "log:");
  ASSERT_EQ(withLog.size(), 1u) << ReadFile(trace_);
  // Print needs rows and the fixture has some; Find Next/Previous may wait for a search.
  EXPECT_EQ(withLog[0].substr(4, 1), "1") << withLog[0];
  EXPECT_EQ(withLog[0].substr(4 + 7, 1), "1") << withLog[0];
}

// A new log is named alike on its tab and in the title (the template's name and a number), also
// once it has a comment; a new VBUS log likewise, and its comment command is open while it is
// the active log. A message written into the message pane (a jump's text) stays over the idle
// passes until the idle message itself is written again.
TEST_F(AppRun, NewLogsAreNamedAlikeOnTabAndTitle) {
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.started = [trace](CMainFrame* frame) {
      std::ofstream out(trace, std::ios::app);
      auto names = [frame](const std::string& what) {
        wxTheApp->ProcessIdle();
        const wxMDIChildFrame* child = frame->GetActiveChild();
        return what + ":" + (child ? child->GetTitle().utf8_string() : std::string("-")) + "|" +
               frame->GetTitle().utf8_string() + "\n";
      };
      out << names("start");
      if (CPelmorDoc* log = frame->ActiveLogDocument()) log->SetCommentText("kept words");
      out << names("comment");
      // The message pane: a jump's text over idle passes, then the idle text again.
      frame->SetStatusText("Mark : first mark");
      frame->UpdateStatusPanes();
      wxTheApp->ProcessIdle();
      out << "message:" << frame->GetStatusBar()->GetStatusText(0).utf8_string() << "\n";
      frame->SetStatusText("Ready");
      frame->UpdateStatusPanes();
      out << "idle:" << frame->GetStatusBar()->GetStatusText(0).utf8_string() << "\n";
      out << "log-counts:" << frame->GetStatusBar()->GetStatusText(3).utf8_string() << "\n";
      wxDocTemplate* vbus = nullptr;
      for (wxDocTemplate* tpl : frame->GetDocumentManager()->GetTemplatesVector())
        if (tpl->GetDocumentName() == "PelmorVBus") vbus = tpl;
      wxDocument* doc = vbus ? vbus->CreateDocument(wxEmptyString, wxDOC_NEW) : nullptr;
      out << "vbus-new:" << (doc && doc->OnNewDocument()) << "\n";
      out << names("vbus");
      // The counts pane keeps the last log's counts while the VBUS log is active.
      frame->UpdateStatusPanes();
      out << "vbus-counts:" << frame->GetStatusBar()->GetStatusText(3).utf8_string() << "\n";
      wxUpdateUIEvent comment(MenuCommandId(32788));
      comment.SetEventObject(frame);
      frame->ProcessWindowEvent(comment);
      out << "vbus-comment:" << (comment.GetSetEnabled() && comment.GetEnabled()) << "\n";
      if (doc) doc->Modify(false);
      if (CPelmorDoc* log = dynamic_cast<CPelmorDoc*>(frame->GetDocumentManager()->GetDocumentsVector().front()))
        log->Modify(false);
      out.close();
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  const std::string all = ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "start:Pelmor1|Pelmor - Pelmor1")) << all;
  EXPECT_TRUE(Contains(lines, "comment:Pelmor1 : (kept words)*|Pelmor - Pelmor1 : (kept words)")) << all;
  EXPECT_TRUE(Contains(lines, "message:Mark : first mark")) << all;
  EXPECT_TRUE(Contains(lines, "idle:Ready")) << all;
  EXPECT_TRUE(Contains(lines, "vbus-new:1")) << all;
  EXPECT_TRUE(Contains(lines, "vbus:PelmorVBus1|Pelmor - PelmorVBus1")) << all;
  EXPECT_TRUE(Contains(lines, "log-counts:Packets: 0  Transactions: 0")) << all;
  EXPECT_TRUE(Contains(lines, "vbus-counts:Packets: 0  Transactions: 0")) << all;
  EXPECT_TRUE(Contains(lines, "vbus-comment:1")) << all;
  EXPECT_TRUE(Contains(lines, "exit:0")) << all;
}

// Each log has its own menu bar, so bringing another log to the front closes a menu the user has
// open. A change of the receiving log while a menu is open (as the toolkit reports it) waits for
// the menu to close, and then the newest receiving log comes to the front; with no menu open the
// change is made at once.
TEST_F(AppRun, ReceivingLogWaitsForAnOpenMenuToClose) {
  const pid_t pid = Start("pelmor -NO-DESC-PARSER", [this](ShellTestHooks& h) {
    const std::string trace = trace_.string();
    h.started = [trace](CMainFrame* frame) {
      std::ofstream out(trace, std::ios::app);
      wxDocManager* manager = frame->GetDocumentManager();
      for (wxDocTemplate* tpl : manager->GetTemplatesVector())
        if (tpl->GetDocumentName() == "Pelmor")
          for (int i = 0; i < 2; ++i)
            if (wxDocument* doc = tpl->CreateDocument(wxEmptyString, wxDOC_NEW)) doc->OnNewDocument();
      std::vector<CPelmorDoc*> logs;
      for (wxDocument* doc : manager->GetDocumentsVector())
        if (auto* log = dynamic_cast<CPelmorDoc*>(doc)) logs.push_back(log);
      out << "logs:" << logs.size() << "\n";
      auto front = [frame](const std::string& what) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        const wxMDIChildFrame* child = frame->GetActiveChild();
        return what + ":" + (child ? child->GetTitle().utf8_string() : std::string("-")) + "\n";
      };
      if (logs.size() == 3) {
        logs[0]->ShowFrames(true);
        out << front("no-menu");
        wxMenu* menu = frame->GetMenuBar() ? frame->GetMenuBar()->GetMenu(0) : nullptr;
        wxMenuEvent open(wxEVT_MENU_OPEN, 0, menu);
        frame->GetEventHandler()->ProcessEvent(open);
        logs[1]->ShowFrames(true);
        out << front("menu-open");
        logs[2]->ShowFrames(true);
        out << front("menu-still-open");
        wxMenuEvent close(wxEVT_MENU_CLOSE, 0, menu);
        frame->GetEventHandler()->ProcessEvent(close);
        out << front("menu-closed");
        out << front("later");
      }
      for (CPelmorDoc* log : logs) log->Modify(false);
      out.close();
      frame->Close();
    };
  });
  ASSERT_TRUE(Wait(pid));
  const auto lines = Lines(trace_);
  const std::string all = ReadFile(trace_);
  EXPECT_TRUE(Contains(lines, "logs:3")) << all;
  EXPECT_TRUE(Contains(lines, "no-menu:Pelmor1")) << all;
  EXPECT_TRUE(Contains(lines, "menu-open:Pelmor1")) << all;
  EXPECT_TRUE(Contains(lines, "menu-still-open:Pelmor1")) << all;
  EXPECT_TRUE(Contains(lines, "menu-closed:Pelmor3")) << all;
  EXPECT_TRUE(Contains(lines, "later:Pelmor3")) << all;
  EXPECT_TRUE(Contains(lines, "exit:0")) << all;
}
