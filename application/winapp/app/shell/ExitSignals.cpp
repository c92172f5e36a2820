#include "application/winapp/app/shell/ExitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "application/winapp/app/shell/ModalWindows.h"
#include "platform/ui/toolkit_windows.h"

namespace {

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler's way out: one byte per first signal. The read end is watched by a thread, which
// hands the request to the UI thread.
int g_pipe[2] = {-1, -1};
std::thread g_watcher;

void SetDefaultActions() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s : kExitSignals) ::sigaction(s, &dfl, nullptr);
}

extern "C" void OnExitSignal(int) {
  const int saved = errno;
  // From here on the next one ends the program at once (sigaction and write are safe here).
  SetDefaultActions();
  const char byte = 1;
  if (::write(g_pipe[1], &byte, 1) < 0) {
    // The pipe is full or gone: a request is already on its way, or the program is ending.
  }
  errno = saved;
}

bool SetHandlers() {
  struct sigaction action {};
  action.sa_handler = &OnExitSignal;
  sigemptyset(&action.sa_mask);
  for (int s : kExitSignals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  bool ok = true;
  for (int s : kExitSignals) ok &= ::sigaction(s, &action, nullptr) == 0;
  return ok;
}

// UI thread from here on.

// File > Exit destroys the documents and the main window. It never runs while a modal dialog or
// message box is on the stack (the dialog's code would go on with them gone): the exit waits
// until the modal loops have ended, and ends them itself, the innermost first, as their Cancel
// would. A modal loop it cannot end (a dialog refusing to close) is left to the user.
class ModalWatch final : public wxModalDialogHook {
 public:
  bool exitWaiting = false;       // a signal's exit waits for the modal loops to end
  wxDialog* cancelled = nullptr;  // the dialog the waiting exit has asked to end
  wxTimer retry;                  // a loop outside the dialogs (a yield) is looked at again

 protected:
  int Enter(wxDialog*) override {
    // Nothing new opens while the exit waits: a dialog or message box coming up from a
    // cancelled one's code is answered as cancelled without being shown.
    return exitWaiting ? wxID_CANCEL : wxID_NONE;
  }
  void Exit(wxDialog* dialog) override;
};

std::unique_ptr<ModalWatch> g_modal;

// The main window while it is still there (a window closed with Destroy() lives on until the
// next idle round, out of the list of top-level windows).
wxWindow* MainWindow() {
  wxWindow* main = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  if (!main || main->IsBeingDeleted() || !wxTopLevelWindows.Find(main)) return nullptr;
  return main;
}

// Ends a modal dialog as its Cancel or close box would.
void CancelDialog(wxDialog* dialog) {
  if (dialog->IsModal())
    dialog->Close();  // a dialog with a Cancel button gets its click, any other ends with wxID_CANCEL
  else
    pelmor::ui::CancelToolkitDialog(dialog);  // a toolkit message box runs a loop of its own
}

// The same command as File > Exit, on the main window. When it leaves the main window in place
// (Cancel at the question whether to save), a later signal asks again.
void RunFileExit(wxWindow* main) {
  wxWeakRef<wxWindow> kept(main);
  wxCommandEvent exit(wxEVT_MENU, wxID_EXIT);
  exit.SetEventObject(main);
  main->ProcessWindowEvent(exit);
  if (kept && MainWindow() == kept.get() && g_pipe[0] >= 0) SetHandlers();
}

void ContinueExit() {
  if (!g_modal || !g_modal->exitWaiting) return;
  wxWindow* main = MainWindow();
  if (!main) {
    g_modal->exitWaiting = false;
    return;
  }
  if (const auto& running = shell::RunningModalDialogs(); !running.empty()) {
    // The innermost ends first; its end comes back here for the next one.
    wxDialog* innermost = running.back();
    if (innermost != g_modal->cancelled) {
      g_modal->cancelled = innermost;
      CancelDialog(innermost);
    }
    return;
  }
  if (shell::InsideNestedLoop()) {
    g_modal->retry.StartOnce(100);
    return;
  }
  g_modal->exitWaiting = false;
  g_modal->cancelled = nullptr;
  RunFileExit(main);
}

void ModalWatch::Exit(wxDialog*) {
  // Looked at once the dialog's ShowModal has returned to its caller.
  if (exitWaiting && wxTheApp) wxTheApp->CallAfter(&ContinueExit);
}

// A first signal, on the UI thread.
void BeginExit() {
  if (!g_modal || g_modal->exitWaiting || !MainWindow()) return;
  g_modal->exitWaiting = true;
  ContinueExit();
}

void Watch(int fd) {
  char byte;
  for (;;) {
    const ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // closed: the program ends
    if (wxTheApp) wxTheApp->CallAfter(&BeginExit);
  }
}

}  // namespace

bool InstallExitSignals() {
  if (g_pipe[0] >= 0) return true;
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) return false;
  ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
  shell::WatchModalDialogs();
  g_modal = std::make_unique<ModalWatch>();
  g_modal->retry.Bind(wxEVT_TIMER, [](wxTimerEvent&) { ContinueExit(); });
  g_modal->Register();
  g_watcher = std::thread(Watch, g_pipe[0]);
  return SetHandlers();
}

void RemoveExitSignals() {
  if (g_pipe[0] < 0) return;
  SetDefaultActions();
  ::close(g_pipe[1]);
  if (g_watcher.joinable()) g_watcher.join();
  ::close(g_pipe[0]);
  g_pipe[0] = g_pipe[1] = -1;
  g_modal.reset();
}
