// A storage whose streams can be made to fail: every stream created or opened through it (also
// in its sub-storages) passes its calls to the real stream unless the shared switch says to fail
// reads, writes or size changes.
#pragma once

#include <memory>

#include "platform/com/comptr.h"
#include "platform/com/objidl.h"

namespace capturegen {

struct FaultSwitch {
  bool failReads = false;
  bool failWrites = false;
  bool shortWrites = false;  // write nothing and answer success
  bool failSetSize = false;
  HRESULT writeError = STG_E_WRITEFAULT;
};

// Wraps `real`; the switch is shared by every stream handed out.
ComPtr<IStorage> MakeFaultStorage(IStorage* real, std::shared_ptr<FaultSwitch> faults);

}  // namespace capturegen
