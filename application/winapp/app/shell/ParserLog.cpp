#include "application/winapp/app/shell/ParserLog.h"

#include <wx/app.h>
#include <wx/thread.h>

#include <atomic>
#include <cstring>

#include "application/winapp/descparse/DescMessages.h"
#include "application/winapp/descparse/Expression.h"
#include "application/winapp/mainwnd/StackTraceDlg.h"
#include "host/res/ResourceIds.h"
#include "platform/ui/resources.h"

namespace {
std::atomic<CDlgErrorLog*> g_window{nullptr};
constexpr std::size_t kMaxMessage = 99999;
}  // namespace

void ShowParserLogWindow(wxWindow* mainWindow) {
  if (!g_window.load()) {
    auto* window = new CDlgErrorLog;
    if (window->Create(mainWindow, pelmor::ui::LoadResourceString(res::IDS_PARSER_LOG_TITLE))) {
      // The window also goes when its parent, the main frame, is destroyed.
      window->Bind(wxEVT_DESTROY, [window](wxWindowDestroyEvent& e) {
        CDlgErrorLog* self = window;
        if (e.GetEventObject() == window && g_window.compare_exchange_strong(self, nullptr))
          DescParse::SetStackDumpSink(nullptr);
        e.Skip();
      });
      g_window = window;
    } else {
      delete window;
    }
  }
  DescParse::SetMessageCallback(&ParserLogMessageSink);
  // Stack dumps of the descriptions show in their own windows while the log window is open.
  ::IDumpStackTrace* sink = nullptr;
  if (g_window.load() && GetStackTraceDumpCtrl(&sink)) {
    DescParse::SetStackDumpSink(sink);
    sink->Release();
  }
}

CDlgErrorLog* GetParserLogWindow() { return g_window.load(); }

void CloseParserLogWindow() {
  DescParse::SetMessageCallback(nullptr);
  DescParse::SetStackDumpSink(nullptr);
  if (CDlgErrorLog* window = g_window.exchange(nullptr)) window->Destroy();
}

void ParserLogMessageSink(const char* text, int count) {
  CDlgErrorLog* window = g_window.load();
  if (!window || !text) return;
  const std::size_t limit = count < 0 ? kMaxMessage : std::min(static_cast<std::size_t>(count), kMaxMessage);
  const std::size_t n = ::strnlen(text, limit);
  window->AppendText(std::string(text, n));
  if (wxIsMainThread())
    window->Show();
  else
    window->CallAfter([window] { window->Show(); });
}
