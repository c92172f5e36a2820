// Calls scheduled onto the UI thread from any thread, after an optional delay.
#pragma once

#include <functional>

#include "platform/com/types.h"

// Makes the process's call window. UI thread, once, after the main window exists.
bool CreateSyncWindow();
// Destroys it again (process end and tests); pending calls are dropped.
void DestroySyncWindow();

// Runs `call` on the UI thread after `delayMs`; callable from any thread. Returns the call's
// id (consecutive, never reused within 2^32 calls). The call window must exist.
UINT ScheduleOnUiThread(std::function<void()> call, UINT delayMs = 0);

// Withdraws a call that has not run; false when it already ran, was cancelled or never issued.
bool CancelScheduledCall(UINT id);
