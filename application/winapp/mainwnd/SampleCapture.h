// The capture the display settings preview shows when the log holds nothing yet: a few
// microframes of a high-speed device being enumerated and then used, with idle SOFs, NAKed IN
// and OUT transactions, PINGs and two devices, so that every filter and colour of the dialog
// shows on it.
#pragma once

#include <cstdint>
#include <vector>

#include "application/winapp/usbdb/UsbDataBase.h"
#include "platform/com/objidl.h"

// The sample's raw record stream (atoms).
std::vector<std::uint8_t> BuildSampleCapture();

// A packet database over the sample, made in `root` and indexed to its end (waiting at most
// `waitMs` for the database's job), with one reference for the caller. False when it cannot be
// made.
bool OpenSampleDatabase(IStorage* root, unsigned waitMs, UsbDB::IUsbDataBase** out);
