// The signals that ask the program to end: the first becomes File > Exit on the main window (on
// the UI thread, through the watcher thread, once no modal dialog is up), one during the exit has
// the system's default action.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "application/winapp/app/shell/ExitSignals.h"
#include "application/winapp/mainwnd/StackTraceDlg.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

bool HasDefaultAction(int sig) {
  struct sigaction current {};
  ::sigaction(sig, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

// A main window that counts the File > Exit commands it gets, with the handlers installed. Its
// File > Exit keeps it, as Cancel at the question whether to save does.
class MainWindowWithExitSignals {
 protected:
  bool Open() {
    if (!pelmor::test::EnsureWxApp()) return false;
    frame_ = new wxFrame(nullptr, wxID_ANY, "main");
    frame_->Bind(wxEVT_MENU, [this](wxCommandEvent&) {
      ++exits_;
      defaultDuringExit_ = HasDefaultAction(SIGTERM);
      dialogsAtExit_ = dialogsRunning_;
    }, wxID_EXIT);
    previousTop_ = wxTheApp->GetTopWindow();
    wxTheApp->SetTopWindow(frame_);
    return InstallExitSignals();
  }
  void Close() {
    if (!frame_) return;
    RemoveExitSignals();
    wxTheApp->SetTopWindow(previousTop_);
    frame_->Destroy();
    pelmor::test::PumpFor(50);
  }
  // Shows the dialog modally, counted as running until its ShowModal has returned.
  int RunModal(wxDialog& dialog) {
    ++dialogsRunning_;
    const int answer = dialog.ShowModal();
    --dialogsRunning_;
    return answer;
  }

  wxFrame* frame_ = nullptr;
  wxWindow* previousTop_ = nullptr;
  int exits_ = 0;
  bool defaultDuringExit_ = false;
  int dialogsRunning_ = 0;
  int dialogsAtExit_ = -1;
};

class ExitSignal : public ::testing::TestWithParam<int>, protected MainWindowWithExitSignals {
 protected:
  void SetUp() override {
    if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
    ASSERT_TRUE(Open());
  }
  void TearDown() override { Close(); }
};

// Sent to the process, as a logout or `kill` does: any thread may take it. While File > Exit runs
// (its question is up) a second signal would end the program at once; an exit that leaves the
// main window (Cancel) puts the handling back, and the next signal asks again.
TEST_P(ExitSignal, FirstIsFileExitOnceAndACancelledExitLeavesTheHandlingInPlace) {
  const int sig = GetParam();
  for (int s : {SIGTERM, SIGINT, SIGHUP}) EXPECT_FALSE(HasDefaultAction(s)) << s;
  ASSERT_EQ(::kill(::getpid(), sig), 0);
  ASSERT_TRUE(pelmor::test::PumpUntil([this] { return exits_ > 0; }, 10000)) << "no File > Exit after signal " << sig;
  EXPECT_TRUE(defaultDuringExit_);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) EXPECT_FALSE(HasDefaultAction(s)) << s;
  pelmor::test::PumpFor(200);
  EXPECT_EQ(exits_, 1);
  ASSERT_EQ(::kill(::getpid(), sig), 0);
  ASSERT_TRUE(pelmor::test::PumpUntil([this] { return exits_ > 1; }, 10000)) << "no second File > Exit";
  EXPECT_EQ(exits_, 2);
}

INSTANTIATE_TEST_SUITE_P(Signals, ExitSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// A dialog with the given buttons (wxOK, wxCANCEL), shown with nothing else in it.
class ButtonsDialog : public wxDialog {
 public:
  ButtonsDialog(wxWindow* parent, long buttons) : wxDialog(parent, wxID_ANY, "dialog") {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, "a modal dialog"), 0, wxALL, 20);
    sizer->Add(CreateStdDialogButtonSizer(buttons), 0, wxALL | wxEXPAND, 10);
    SetSizerAndFit(sizer);
  }
};

class ExitSignalWithModalDialogs : public ::testing::Test, protected MainWindowWithExitSignals {
 protected:
  void SetUp() override {
    if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
    ASSERT_TRUE(Open());
  }
  void TearDown() override { Close(); }
  // The signal comes once the dialog's modal loop runs.
  static void SignalFromTheLoop() { wxTheApp->CallAfter([] { ::raise(SIGTERM); }); }
  // File > Exit ran once, after every dialog had returned to its caller.
  void ExpectExitAfterTheDialogs() {
    ASSERT_TRUE(pelmor::test::PumpUntil([this] { return exits_ > 0; }, 10000)) << "no File > Exit";
    EXPECT_EQ(dialogsAtExit_, 0);
    pelmor::test::PumpFor(100);
    EXPECT_EQ(exits_, 1);
  }
};

// Each kind of modal window a user can have up when the session ends: File > Exit never runs
// inside its loop (it would destroy what the dialog's caller still uses); the dialog ends as its
// Cancel (or Escape) would, then File > Exit runs.
TEST_F(ExitSignalWithModalDialogs, DialogsEndAsCancelledBeforeFileExit) {
  struct Case {
    const char* what;
    std::function<int(wxWindow*)> show;
    int expected;
  };
  const Case cases[] = {
      {"dialog with OK and Cancel", [this](wxWindow* parent) { ButtonsDialog d(parent, wxOK | wxCANCEL); return RunModal(d); },
       wxID_CANCEL},
      // Escape on a dialog with OK alone clicks OK: such a dialog only shows something.
      {"dialog with OK alone", [this](wxWindow* parent) { ButtonsDialog d(parent, wxOK); return RunModal(d); }, wxID_OK},
      {"message box", [this](wxWindow* parent) {
         wxMessageDialog box(parent, "save changes?", "main", wxYES_NO | wxCANCEL);
         return RunModal(box);
       }, wxID_CANCEL},
      {"file dialog", [this](wxWindow* parent) {
         wxFileDialog files(parent, "Save As", "", "", "*.plg", wxFD_SAVE);
         return RunModal(files);
       }, wxID_CANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exits_ = 0;
    dialogsAtExit_ = -1;
    SignalFromTheLoop();
    EXPECT_EQ(c.show(frame_), c.expected);
    EXPECT_EQ(exits_, 0) << "File > Exit ran inside the dialog";
    ExpectExitAfterTheDialogs();
  }
}

// A dialog opened from a dialog (a settings page's own dialog, a message box over a dialog): the
// innermost ends first, then the one under it; a dialog the caller opens after a cancelled one
// while the exit waits is answered as cancelled without being shown.
TEST_F(ExitSignalWithModalDialogs, NestedDialogsEndInnermostFirstAndNoNewOneOpens) {
  std::vector<std::string> ended;
  int later = wxID_NONE;
  ButtonsDialog outer(frame_, wxOK | wxCANCEL);
  outer.CallAfter([&] {
    wxMessageDialog inner(&outer, "discard the changes?", "dialog", wxYES_NO | wxCANCEL);
    SignalFromTheLoop();
    RunModal(inner);
    ended.push_back("inner");
  });
  EXPECT_EQ(RunModal(outer), wxID_CANCEL);
  ended.push_back("outer");
  ButtonsDialog next(frame_, wxOK | wxCANCEL);
  bool shown = false;
  next.Bind(wxEVT_SHOW, [&](wxShowEvent& e) { shown = shown || e.IsShown(); });
  later = RunModal(next);
  EXPECT_EQ(ended, (std::vector<std::string>{"inner", "outer"}));
  EXPECT_EQ(later, wxID_CANCEL);
  EXPECT_FALSE(shown);
  EXPECT_EQ(exits_, 0);
  ExpectExitAfterTheDialogs();
}

// A signal during the start-up, while it pumps events itself before the main loop runs (no
// loop is active) and a stack dump's loop runs inside that pump: the dump ends as its Cancel
// would, and File > Exit waits for the main loop; run inside the start-up's pump, its question
// would stand in a loop that is not the program's own.
TEST_F(ExitSignalWithModalDialogs, DuringTheStartUpPumpTheExitWaitsForTheMainLoop) {
  wxEventLoopBase* const loop = wxEventLoopBase::GetActive();
  struct Restore {
    wxEventLoopBase* loop;
    ~Restore() {
      wxEventLoopBase::SetActive(loop);
      StackTraceDlg::SetLoopHook(nullptr);
    }
  } restore{loop};
  wxEventLoopBase::SetActive(nullptr);
  const auto pumpUntil = [](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) {
      wxTheApp->Yield(true);
      wxMilliSleep(1);
    }
    return done();
  };
  bool activeAtExit = true;
  frame_->Bind(wxEVT_MENU, [&](wxCommandEvent& e) {
    activeAtExit = wxEventLoopBase::GetActive() != nullptr;
    e.Skip();
  }, wxID_EXIT);
  // The signal comes once the dump's loop runs; nothing else ends the dump.
  StackTraceDlg::SetLoopHook([](StackTraceDlg*) { ::raise(SIGTERM); });
  int code = wxID_NONE;
  wxTheApp->CallAfter([&] { code = StackTraceDlg::ShowDump(frame_, "SET_ADDRESS", {"2", "1"}); });
  ASSERT_TRUE(pumpUntil([&] { return code != wxID_NONE; })) << "the dump did not end";
  EXPECT_EQ(code, wxID_CANCEL);
  wxTheApp->Yield(true);  // what the dump's end queued
  EXPECT_EQ(exits_, 0) << "File > Exit ran inside the start-up's pump";
  wxEventLoopBase::SetActive(loop);
  ExpectExitAfterTheDialogs();
  EXPECT_TRUE(activeAtExit);
}

class ExitSignalsLifetime : public ::testing::Test, protected MainWindowWithExitSignals {
 protected:
  void TearDown() override { Close(); }
};

// A signal that comes just before the program removes the handlers (the watcher may be handing it
// over while the pipe closes) neither ends the program nor leaves the watcher behind, and a new
// install works each time. raise() delivers the signal before it returns.
TEST_F(ExitSignalsLifetime, SignalJustBeforeRemovalEndsNothingAndInstallWorksAgain) {
  if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
  ASSERT_TRUE(Open());
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(InstallExitSignals());  // installed already: the first watcher is kept
    ASSERT_EQ(::raise(SIGTERM), 0);
    RemoveExitSignals();
    EXPECT_TRUE(HasDefaultAction(SIGTERM));
    pelmor::test::PumpFor(10);
    ASSERT_TRUE(InstallExitSignals());
  }
  pelmor::test::PumpFor(100);
  EXPECT_LE(exits_, kRounds);
}

}  // namespace
