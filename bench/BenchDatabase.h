// Packet-database helpers shared by the benchmarks that feed a database.
#pragma once

#include <chrono>
#include <thread>

#include "application/winapp/usbdb/UsbDataBase.h"

namespace bench {

// Waits until the database has indexed and derived everything it was given. The job runs
// freely while the indexing goes on (holding it meanwhile would slow it down); once it has
// caught up, the job is held once to let its last step (which derives what it indexed) end.
inline void WaitUntilDerived(UsbDB::IUsbDataBase* db) {
  for (;;) {
    ULONGLONG indexed = 0, length = 0;
    if (db->GetIndexProgress(&indexed, &length) == S_OK) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    db->SuspendJob(TRUE);
    const HRESULT hr = db->GetIndexProgress(&indexed, &length);
    db->SuspendJob(FALSE);
    if (hr != S_OK) return;
  }
}

}  // namespace bench
