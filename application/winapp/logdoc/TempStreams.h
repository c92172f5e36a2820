// The process-wide temp-stream manager (made at start-up, released at shut-down): the source of
// temporary streams for capture chunks and pasted records.
#pragma once

#include "application/winapp/foundation/streams/Defragmenter.h"

// Keeps `manager` (null releases it).
void SetTempStreamManager(ITemporaryStreamManager* manager);
// The manager with a new reference, or null before start-up made it.
bool GetTempStreamManager(ITemporaryStreamManager** out);
