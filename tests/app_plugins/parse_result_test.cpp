// The byte and word readers of a table run's named values.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "application/winapp/app/plugins/ParseResultReaders.h"

namespace {

// Checks that the byte and word readers cut a named value down to its low bits and hand back the
// caller's default when the name is not found, or when the byte reader gets no result at all. The
// fake answers lookups from a map the test fills, and its reference counts are constants because
// it lives on the test's stack.
class FakeResult final : public DescParse::IParseResult {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  bool GetValue(const char* name, uint32_t* out) override {
    auto it = values.find(name);
    if (it == values.end()) return false;
    *out = it->second;
    return true;
  }
  const char* GetText() override { return ""; }
  uint32_t GetConsumedLength() override { return 0; }
  bool GetTableFlag() override { return false; }
  bool GetRootFrame(DescParse::IFramePointer**) override { return false; }
  bool AttachToParent(IParseResult*) override { return false; }
  std::map<std::string, uint32_t> values;
};

TEST(ParseResultReadersTest, LowBitsOfTheNamedValueOrTheDefault) {
  FakeResult r;
  r.values["bLength"] = 0x12345678;
  // 0x12345678 keeps its low 8 bits, 0x78, and on the next line its low 16, 0x5678. The default 9
  // plays no part once the name is found.
  EXPECT_EQ(GetResultByte(&r, "bLength", 9), 0x78);
  EXPECT_EQ(GetResultWord(&r, "bLength", 9), 0x5678);
  EXPECT_EQ(GetResultByte(&r, "missing", 9), 9);
  EXPECT_EQ(GetResultWord(&r, "missing", 0xBEEF), 0xBEEF);
  EXPECT_EQ(GetResultByte(nullptr, "bLength", 3), 3);
}

}  // namespace
