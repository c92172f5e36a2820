// Makes the analyser a description's command entry names: through the builder the analyser
// registry filed under the analyser's GUID, with the packet database's service.
#pragma once

#include "platform/com/guid.h"
#include "plugins/shared/sdk/CmdStructAnalyzer.h"

// guidText: "{XXXXXXXX-...}" or without braces. False (and *out untouched) for a text that is no
// GUID, a GUID no loaded plug-in builds, a missing service or an analyser the builder refuses
// for these endpoint entries.
bool CreateCmdStructAnalyzer(const char* guidText, IEndpointType* const* first, IEndpointType* const* last,
                             ICmdStructAnalyzer** out);
// The same for a GUID already read (the description language's built-in analyser lookup).
bool CreateCmdStructAnalyzerById(const GUID& id, IEndpointType* const* first, IEndpointType* const* last,
                                 ICmdStructAnalyzer** out);
