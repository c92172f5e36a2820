#include "application/winapp/app/shell/ExitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/event.h>
#include <wx/window.h>

#include <cerrno>
#include <thread>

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

// Runs on the UI thread: the same command as File > Exit, on the main window.
void QueueExitCommand() {
  wxWindow* main = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  if (!main || main->IsBeingDeleted()) return;
  auto* exit = new wxCommandEvent(wxEVT_MENU, wxID_EXIT);
  exit->SetEventObject(main);
  wxQueueEvent(main, exit);
}

void Watch(int fd) {
  char byte;
  for (;;) {
    const ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // closed: the program ends
    if (wxTheApp) wxTheApp->CallAfter(&QueueExitCommand);
  }
}

}  // namespace

bool InstallExitSignals() {
  if (g_pipe[0] >= 0) return true;
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) return false;
  ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
  g_watcher = std::thread(Watch, g_pipe[0]);
  struct sigaction action {};
  action.sa_handler = &OnExitSignal;
  sigemptyset(&action.sa_mask);
  for (int s : kExitSignals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  bool ok = true;
  for (int s : kExitSignals) ok &= ::sigaction(s, &action, nullptr) == 0;
  return ok;
}

void RemoveExitSignals() {
  if (g_pipe[0] < 0) return;
  SetDefaultActions();
  ::close(g_pipe[1]);
  if (g_watcher.joinable()) g_watcher.join();
  ::close(g_pipe[0]);
  g_pipe[0] = g_pipe[1] = -1;
}
