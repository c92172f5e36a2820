// Messages of the plug-in side to the user, and the string-table entries they use.
#pragma once

#include <functional>
#include <string>

#include "platform/com/types.h"

namespace pelmor::app {

// Shows one text to the user (a message box with an OK button in the application).
using PluginMessageSink = std::function<void(const std::string& text)>;

// Installs the sink and returns the previous one. Without a sink the text goes to a message
// box on the UI thread when the application runs, else to stderr.
PluginMessageSink SetPluginMessageSink(PluginMessageSink sink);
void ShowPluginMessage(const std::string& text);
// The same from any thread: with a sink installed the sink gets the text at once; otherwise the
// message box waits for the UI thread's event loop.
void QueuePluginMessage(const std::string& text);

// Replaces every "%1" of text by `insert`, taken literally.
std::string ReplacePlaceholder1(const std::string& text, const std::string& insert);
// Doubles every '%' so that the text reads as itself inside a printf format.
std::string EscapePercent(const std::string& text);

// String-table entries (texts in host/res/strings_plugins.inc).
inline constexpr UINT IDS_DEVICE_ERROR_WRAPPER = 62217;     // "%1", then %s message, %08X flags
inline constexpr UINT IDS_PLUGIN_FILE_REFUSED = 63250;      // %s path, %s reason
inline constexpr UINT IDS_PLUGIN_FOLDER_REFUSED = 63251;    // %s path, %s reason
inline constexpr UINT IDS_PLUGIN_REASON_NOT_OWNER = 63252;
inline constexpr UINT IDS_PLUGIN_REASON_WRITABLE = 63253;
inline constexpr UINT IDS_PLUGIN_REASON_NOT_REGULAR = 63254;

}  // namespace pelmor::app
