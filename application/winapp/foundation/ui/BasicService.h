// The process-wide service handed to object-viewer plug-ins: temporary file names, and
// registered temporary files that are deleted when the service dies.
#pragma once

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/types.h"

struct IBasicService : IUnknown {
  // A new temporary file (prefix "tmp", created empty) whose name, with its NUL, fits `size`.
  virtual bool MakeTempName(char* buffer, UINT size) = 0;
  // The file is deleted when the service dies (the same path may come twice).
  virtual bool RegisterTempFile(const char* path) = 0;

 protected:
  ~IBasicService() = default;
};

// The process-wide service, made on first use, with one more reference.
bool GetBasicService(IBasicService** out);
// Drops the process's own reference (at exit); the service dies with its last user.
void ReleaseBasicService();

// The identity of a log view's undo record.
struct IPelmorUndoInfo : IUnknown {
  static constexpr IID iid = MakeGuid("DE37C933-D73C-4405-88E5-FA2ABB5EF4B7");

 protected:
  ~IPelmorUndoInfo() = default;
};

bool CreatePelmorUndoInfo(IPelmorUndoInfo** out);
