// Shared helpers of the settings tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "application/winapp/settings/TotalSetting.h"
#include "platform/xml/dom.h"

namespace settings_test {

inline std::filesystem::path FixturePath(const std::string& name) {
  return std::filesystem::path(PELMOR_SOURCE_DIR) / "tests" / "fixtures" / "settings" / name;
}

inline std::string ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A fresh, empty folder for one test.
inline std::filesystem::path MakeTempFolder(const std::string& name) {
  auto p = std::filesystem::path(PELMOR_TEST_TMP) / "settings" / name;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

// A document parsed from text (failing the test on a parse error) and the tree bound over it.
struct Bound {
  pelmor::xml::Document doc;
  ComPtr<TotalSetting> tree;
};

inline Bound BindText(const std::string& text) {
  Bound b;
  pelmor::xml::ParseResult r;
  b.doc = pelmor::xml::Document::FromString(text, &r);
  EXPECT_TRUE(r.ok || text.empty()) << r.error;
  EXPECT_TRUE(CreateTotalSetting(&b.tree, b.doc));
  return b;
}

}  // namespace settings_test
