#include "tests/support/wxtest/WxTestApp.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

// GTK, GLib and D-Bus keep a few start-up allocations until the process ends; the leak checker of
// the sanitizer build looks at our objects only in every program that starts wx through here.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n"
         "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\n";
}

namespace pelmor::test {
namespace {
wxEventLoopBase* g_loop = nullptr;

// The toolkit's own end at exit: the windows a test left, the application object and the
// toolkit's modules and image handlers go as they do when a program ends its main loop.
void EndWxApp() {
  if (!g_loop) return;
  wxEventLoopBase::SetActive(nullptr);
  delete g_loop;
  g_loop = nullptr;
  wxEntryCleanup();
}
}  // namespace

bool EnsureWxApp() {
  static bool started = false;
  static bool ok = false;
  if (started) return ok;
  started = true;
  static int argc = 1;
  static char name[] = "pelmor-tests";
  static char* argv[] = {name, nullptr};
  // A failed wx assertion would open a modal box and hang the run: print it and stop instead.
  wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                        const wxString& msg) {
    std::fprintf(stderr, "wx assertion failed: %s:%d %s: %s %s\n", file.utf8_str().data(), line,
                 func.utf8_str().data(), cond.utf8_str().data(), msg.utf8_str().data());
    std::abort();
  });
  wxApp::SetInstance(new wxApp());
  const bool entered = wxEntryStart(argc, argv);
  ok = entered && wxTheApp->CallOnInit();
  if (!ok)
    std::fprintf(stderr, "EnsureWxApp: %s failed (DISPLAY=%s)\n", entered ? "OnInit" : "wxEntryStart",
                 std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
  if (ok) {
    wxInitAllImageHandlers();
    g_loop = new wxGUIEventLoop();
    wxEventLoopBase::SetActive(g_loop);
    std::atexit(EndWxApp);
  }
  return ok;
}

bool WxAppRunning() { return g_loop != nullptr && wxTheApp != nullptr; }

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  // Without a running application (no display) there is nothing to pump: the caller's own
  // check fails instead of the program crashing in a fixture's clean-up.
  if (!WxAppRunning()) {
    std::fprintf(stderr, "PumpUntil: the wx application is not running\n");
    return done();
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    wxTheApp->ProcessPendingEvents();
    // Inside a modal window's loop that loop is the active one: only the active loop dispatches.
    wxEventLoopBase* loop = wxEventLoopBase::GetActive() ? wxEventLoopBase::GetActive() : g_loop;
    bool any = false;
    while (loop->Pending()) {
      loop->Dispatch();
      any = true;
    }
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();  // windows closed with Destroy() go here
    if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void PumpFor(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  PumpUntil([&] { return std::chrono::steady_clock::now() > end; }, ms + 1000);
}

std::string SaveScreenshot(wxWindow* window, const std::string& name) {
  window->Update();
  PumpFor(50);
  const wxRect rect = window->GetScreenRect();
  wxBitmap shot(rect.width, rect.height, 24);
  {
    wxScreenDC screen;
    wxMemoryDC mem(shot);
    mem.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
  }
  const std::filesystem::path folder = std::filesystem::path(PELMOR_TEST_TMP) / "screenshots";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string path = (folder / (name + ".png")).string();
  return shot.ConvertToImage().SaveFile(path, wxBITMAP_TYPE_PNG) ? path : std::string();
}

PointerGoesBack::PointerGoesBack() : at_(wxGetMousePosition()) {}

PointerGoesBack::~PointerGoesBack() { wxUIActionSimulator().MouseMove(at_); }

}  // namespace pelmor::test
