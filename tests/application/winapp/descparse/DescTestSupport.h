// Shared helpers of the description-language tests: the message callback and a catalogue writer
// for scratch folders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "application/winapp/descparse/Catalog.h"
#include "application/winapp/descparse/DescMessages.h"
#include "application/winapp/descparse/DescParser.h"
#include "tests/support/testutil.h"
#include "tests/plugins/shared/ProgramFolderAnalysers.h"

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

using testutil::ScratchFolder;

// Writes a catalogue listing every file of the folder except the catalogue itself.
inline void WriteCatalog(const ScratchFolder& dir) {
  std::vector<std::string> names;
  for (const std::string& name : dir.Files())
    if (name != DescParse::kCatalogFileName && std::filesystem::is_regular_file(dir / name)) names.push_back(name);
  std::string text;
  ASSERT_TRUE(DescParse::MakeCatalogText(dir.Path(), names, &text));
  dir.Write(DescParse::kCatalogFileName, text);
}

// Resets the process-wide message state around each test; no plug-in lookups are installed
// unless a case installs them.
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
    DescParse::SetPluginLookups(DescParse::PluginLookups{});  // no case leaves lookups behind
  }
};

// The description that ships with the build.
inline const std::string& ShippedFolder() {
  static const std::string dir = std::string(PELMOR_BIN_DIR) + "/data";
  return dir;
}

// Messages the message observer saw, each as "code text".
inline std::vector<std::string>& Observed() {
  static std::vector<std::string> texts;
  return texts;
}
inline void Observe(const DescParse::DescriptionMessage& m) {
  Observed().push_back(std::to_string(m.code) + " " + m.text);
}

// Also watches the messages through the observer and releases the description after each test.
class ObservedDescriptionTest : public MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    analysertest::InstallProgramFolderAnalysers();  // the shipped description names them
    DescParse::SetMessageObserver(Observe);
    Observed().clear();
  }
  void TearDown() override {
    DescParse::ReleaseDescription();
    DescParse::SetDescriptionDirectory(std::string());
    DescParse::SetMessageObserver(nullptr);
    MessageTest::TearDown();
  }
};

}  // namespace desctest
