// Messages a plug-in shows the user through the program.
#pragma once

namespace pelmor::sdk {

// The program's message display: shows `text` (UTF-8, shown as it stands, never read as a
// format) on the program's UI thread. Callable from any thread of the plug-in.
using MessageCallback = void (*)(const char* text, void* user);

}  // namespace pelmor::sdk

// Exported by every plug-in: the loader hands over its message display right after loading the
// module, before it asks the module for any class object. Null stops the messages.
extern "C" void PelmorSetMessageCallback(pelmor::sdk::MessageCallback callback, void* user);
