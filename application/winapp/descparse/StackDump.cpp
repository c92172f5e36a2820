// The stack-dump sink: a silent default until the application installs its own.
#include "application/winapp/descparse/Expression.h"

#include <mutex>

namespace DescParse {

namespace {

class DefaultDumpStackTrace : public RCObjectRootEx<RCObjectMultiThreadModel>, public IDumpStackTrace {
 public:
  uint32_t GetDumpMode() override { return 0; }
  void Clear() override {}
  void AddLine(const char*) override {}
  void Show(const char*) override {}
};

IDumpStackTrace* DefaultSink() {
  static RCObject2WithoutDeleting<DefaultDumpStackTrace> sink;
  return &sink;
}

// The sink is installed on the UI thread and read by every thread that runs descriptions.
std::mutex g_sinkLock;

ComPtr<IDumpStackTrace>& InstalledSink() {
  static ComPtr<IDumpStackTrace> sink(DefaultSink());
  return sink;
}

}  // namespace

void SetStackDumpSink(IDumpStackTrace* sink) {
  ComPtr<IDumpStackTrace> replaced;  // released outside the lock
  std::lock_guard<std::mutex> lock(g_sinkLock);
  replaced = InstalledSink();
  InstalledSink() = sink ? sink : DefaultSink();
}

ComPtr<IDumpStackTrace> GetStackDumpSink() {
  std::lock_guard<std::mutex> lock(g_sinkLock);
  return InstalledSink();
}

}  // namespace DescParse
