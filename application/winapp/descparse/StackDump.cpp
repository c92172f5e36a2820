// The stack-dump sink: a silent default until the application installs its own.
#include "application/winapp/descparse/Expression.h"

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

ComPtr<IDumpStackTrace>& InstalledSink() {
  static ComPtr<IDumpStackTrace> sink(DefaultSink());
  return sink;
}

}  // namespace

void SetStackDumpSink(IDumpStackTrace* sink) { InstalledSink() = sink ? sink : DefaultSink(); }

ComPtr<IDumpStackTrace> GetStackDumpSink() { return InstalledSink(); }

}  // namespace DescParse
