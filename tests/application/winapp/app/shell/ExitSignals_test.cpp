// The signals that ask the program to end: the first becomes File > Exit on the main window (on
// the UI thread, through the watcher thread), the next one has the system's default action.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/frame.h>

#include "application/winapp/app/shell/ExitSignals.h"
#include "tests/support/wxtest/WxTestApp.h"

namespace {

bool HasDefaultAction(int sig) {
  struct sigaction current {};
  ::sigaction(sig, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

// A main window that counts the File > Exit commands it gets, with the handlers installed.
class MainWindowWithExitSignals {
 protected:
  bool Open() {
    if (!pelmor::test::EnsureWxApp()) return false;
    frame_ = new wxFrame(nullptr, wxID_ANY, "main");
    frame_->Bind(wxEVT_MENU, [this](wxCommandEvent&) { ++exits_; }, wxID_EXIT);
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

  wxFrame* frame_ = nullptr;
  wxWindow* previousTop_ = nullptr;
  int exits_ = 0;
};

class ExitSignal : public ::testing::TestWithParam<int>, protected MainWindowWithExitSignals {
 protected:
  void SetUp() override {
    if (!pelmor::test::EnsureWxApp()) GTEST_SKIP() << "no display";
    ASSERT_TRUE(Open());
  }
  void TearDown() override { Close(); }
};

// Sent to the process, as a logout or `kill` does: any thread may take it.
TEST_P(ExitSignal, FirstIsFileExitOnceAndTheNextHasTheDefaultAction) {
  const int sig = GetParam();
  for (int s : {SIGTERM, SIGINT, SIGHUP}) EXPECT_FALSE(HasDefaultAction(s)) << s;
  ASSERT_EQ(::kill(::getpid(), sig), 0);
  ASSERT_TRUE(pelmor::test::PumpUntil([this] { return exits_ > 0; }, 10000)) << "no File > Exit after signal " << sig;
  // Any of the three ends the program at once from now on.
  for (int s : {SIGTERM, SIGINT, SIGHUP}) EXPECT_TRUE(HasDefaultAction(s)) << s;
  pelmor::test::PumpFor(200);
  EXPECT_EQ(exits_, 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, ExitSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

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
