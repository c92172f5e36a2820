#include "application/winapp/app/plugins/PluginMessages.h"

#include <wx/app.h>
#include <wx/thread.h>

#include <cstdio>
#include <mutex>

#include "application/winapp/foundation/ui/MessageBox.h"

namespace pelmor::app {
namespace {
std::mutex g_sinkLock;
PluginMessageSink g_sink;
}  // namespace

PluginMessageSink SetPluginMessageSink(PluginMessageSink sink) {
  std::lock_guard lock(g_sinkLock);
  std::swap(g_sink, sink);
  return sink;
}

void ShowPluginMessage(const std::string& text) {
  PluginMessageSink sink;
  {
    std::lock_guard lock(g_sinkLock);
    sink = g_sink;
  }
  if (sink) {
    sink(text);
    return;
  }
  if (wxTheApp && wxIsMainThread()) {
    ShowMessageBox(nullptr, MessageText(text), wxTheApp->GetAppDisplayName(), wxOK);
    return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

void QueuePluginMessage(const std::string& text) {
  bool hasSink;
  {
    std::lock_guard lock(g_sinkLock);
    hasSink = static_cast<bool>(g_sink);
  }
  if (!hasSink && wxTheApp) {
    wxTheApp->CallAfter([text] { ShowPluginMessage(text); });
    return;
  }
  ShowPluginMessage(text);
}

std::string ReplacePlaceholder1(const std::string& text, const std::string& insert) {
  std::string out;
  out.reserve(text.size() + insert.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '1') {
      out += insert;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string EscapePercent(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace pelmor::app
