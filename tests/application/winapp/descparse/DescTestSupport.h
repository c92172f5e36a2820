// Shared helpers of the description-language tests: temporary description folders, the
// message callback, and a catalogue writer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "application/winapp/descparse/Catalog.h"
#include "application/winapp/descparse/DescMessages.h"

namespace desctest {

// Texts the message callback received, in order.
inline std::vector<std::string>& Delivered() {
  static std::vector<std::string> texts;
  return texts;
}

inline void CaptureMessage(const char* text, int length) {
  Delivered().push_back(length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length)));
}

// Codes of the queued messages, taken out of the queue.
inline std::vector<int> TakeCodes() {
  std::vector<int> codes;
  for (const auto& m : DescParse::TakeDescriptionMessages()) codes.push_back(m.code);
  return codes;
}

// A fresh folder under the test temporary folder.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::path(PELMOR_TEST_TMP) / "descparse" /
            (std::string(info->test_suite_name()) + "." + info->name() + "." + name);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  std::string path() const { return path_.string(); }

  void Write(const std::string& name, const std::string& content) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out << content;
  }

  // Writes a catalogue listing every file of the folder except the catalogue itself.
  void WriteCatalog() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_))
      if (e.is_regular_file() && e.path().filename() != DescParse::kCatalogFileName)
        names.push_back(e.path().filename().string());
    std::string text;
    ASSERT_TRUE(DescParse::MakeCatalogText(path(), names, &text));
    Write(DescParse::kCatalogFileName, text);
  }

 private:
  std::filesystem::path path_;
};

// Resets the process-wide message state around each test.
class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DescParse::TakeDescriptionMessages();
    DescParse::ResetMessageBudget();
    DescParse::SetMessageCallback(CaptureMessage);
    Delivered().clear();
  }
  void TearDown() override {
    DescParse::SetMessageCallback(nullptr);
    DescParse::TakeDescriptionMessages();
  }
};

}  // namespace desctest
