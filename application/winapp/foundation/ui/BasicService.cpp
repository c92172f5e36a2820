#include "application/winapp/foundation/ui/BasicService.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "application/winapp/foundation/AppFolders.h"
#include "platform/win/file.h"

namespace {

class BasicService : public RCObjectRootEx<RCObjectMultiThreadModel>, public IBasicService {
 public:
  ~BasicService() {
    for (const std::string& path : files_) pelmor::win::DeleteFile(path.c_str());
  }

  bool MakeTempName(char* buffer, UINT size) override {
    std::string name;
    if (!MakeTempFileName(&name, "tmp")) return false;
    if (name.size() >= size) {
      pelmor::win::DeleteFile(name.c_str());  // a name the caller cannot take is not left behind
      return false;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return true;
  }

  bool RegisterTempFile(const char* path) override {
    files_.emplace_back(path);
    return true;
  }

 private:
  std::vector<std::string> files_;
};

class PelmorUndoInfo : public RCObjectRootEx<RCObjectMultiThreadModel>, public IPelmorUndoInfo {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<PelmorUndoInfo, IPelmorUndoInfo, IUnknown>::Find(this, iid); }
  static void OnUnknownInterface() { ReportInternalError("UndoInfo.cpp", __LINE__); }
};

std::mutex g_serviceLock;
IBasicService* g_service = nullptr;  // the process's own reference

// The process's own reference goes at exit, so that the registered files go with the last user
// at the latest when the program ends.
struct ReleaseAtExit {
  ~ReleaseAtExit() { ReleaseBasicService(); }
} g_releaseAtExit;
}  // namespace

bool GetBasicService(IBasicService** out) {
  std::lock_guard g(g_serviceLock);
  if (!g_service && !RCObject2<BasicService>::Create(&g_service)) return false;
  g_service->AddRef();
  *out = g_service;
  return true;
}

void ReleaseBasicService() {
  std::lock_guard g(g_serviceLock);
  if (g_service) g_service->Release();
  g_service = nullptr;
}

bool CreatePelmorUndoInfo(IPelmorUndoInfo** out) { return RCObject2<PelmorUndoInfo>::Create(out); }
