// The stack-dump sink is installed on the UI thread while job threads run descriptions.
#include <gtest/gtest.h>

#include <thread>

#include "application/winapp/descparse/Expression.h"

namespace {

using namespace DescParse;

class CountingSink : public RCObjectRootEx<RCObjectMultiThreadModel>, public IDumpStackTrace {
 public:
  uint32_t GetDumpMode() override { return 1; }
  void Clear() override {}
  void AddLine(const char*) override {}
  void Show(const char*) override {}
};

TEST(StackDumpSink, SwappedWhileAnotherThreadReadsIt) {
  CountingSink* sink = nullptr;
  ASSERT_TRUE(RCObject2<CountingSink>::Create(&sink));
  // Attach takes over the reference from Create, so the sink outlives the swaps below even when
  // null replaces it.
  ComPtr<IDumpStackTrace> keep = ComPtr<IDumpStackTrace>::Attach(sink);
  std::thread reader([] {
    for (int i = 0; i < 20000; ++i) {
      ComPtr<IDumpStackTrace> current = GetStackDumpSink();
      ASSERT_TRUE(current);
      const uint32_t mode = current->GetDumpMode();
      ASSERT_TRUE(mode == 0 || mode == 1);
    }
  });
  // Even passes install the sink and odd ones null, so the last pass, 19999, leaves null. The
  // reader expects a usable sink either way, with mode 1 from this class or 0 from the default.
  for (int i = 0; i < 20000; ++i) SetStackDumpSink(i % 2 ? nullptr : sink);
  reader.join();
  SetStackDumpSink(nullptr);
  EXPECT_EQ(GetStackDumpSink()->GetDumpMode(), 0u);
}

}  // namespace
