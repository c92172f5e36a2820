// The byte and word readers of a table run's named values.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "application/winapp/app/plugins/ParseResultReaders.h"

namespace {

// The part of a table-run result the readers use.
class FakeResult {
 public:
  bool GetValue(const char* name, uint32_t* out) {
    auto it = values.find(name);
    if (it == values.end()) return false;
    *out = it->second;
    return true;
  }
  std::map<std::string, uint32_t> values;
};

TEST(ParseResultReadersTest, LowBitsOfTheNamedValueOrTheDefault) {
  FakeResult r;
  r.values["bLength"] = 0x12345678;
  EXPECT_EQ(GetResultByte(&r, "bLength", 9), 0x78);
  EXPECT_EQ(GetResultWord(&r, "bLength", 9), 0x5678);
  EXPECT_EQ(GetResultByte(&r, "missing", 9), 9);
  EXPECT_EQ(GetResultWord(&r, "missing", 0xBEEF), 0xBEEF);
  EXPECT_EQ(GetResultByte<FakeResult>(nullptr, "bLength", 3), 3);
}

}  // namespace
