// The description files that ship: the catalogue the build wrote verifies, and with the analyser
// plug-ins of the program folder they load with no message at all.
#include <gtest/gtest.h>

#include "application/winapp/descparse/Catalog.h"
#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/DescRun.h"
#include "tests/application/winapp/descparse/DescTestSupport.h"
#include "tests/plugins/shared/ProgramFolderAnalysers.h"

using namespace DescParse;

namespace {

class DescShippedDataTest : public desctest::MessageTest {
 protected:
  void TearDown() override {
    ReleaseDescription();
    MessageTest::TearDown();
  }
  const std::string dir_ = std::string(PELMOR_BIN_DIR) + "/data";
};

TEST_F(DescShippedDataTest, LoadsWithoutMessages) {
  ASSERT_TRUE(VerifyCatalogFiles(dir_)) << dir_;
  std::vector<CatalogEntry> entries;
  ASSERT_TRUE(LoadCatalog(dir_, &entries));
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.fileName);
  EXPECT_NE(std::find(names.begin(), names.end(), "parser.zuz"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "usb.if"), names.end());

  ASSERT_EQ(analysertest::InstallProgramFolderAnalysers(), 10u);
  for (uint16_t column : {kLanguageDefault, kLanguageJapanese}) {
    ASSERT_TRUE(LoadDescription(dir_, column, kRootDescriptionName)) << ::testing::PrintToString(desctest::Delivered());
    for (const auto& m : DescParse::TakeDescriptionMessages()) ADD_FAILURE() << m.code << " " << m.text;
    EXPECT_TRUE(desctest::Delivered().empty());
    ComPtr<IListBlock> types;
    ASSERT_TRUE(GetLoadedCollection()->FindList("USB_TRANSFER_TYPE_LIST", &types));
    std::string text;
    types->GetText(&text, 4);
    EXPECT_EQ(text, "Unknown");
    ComPtr<IListBlock> vendors;
    ASSERT_TRUE(GetLoadedCollection()->FindList("VENDOR_LIST", &vendors));
  }
}

// The build writes the vendor list from the system's USB id database (the short list that ships
// without one lacks all three of these).
TEST_F(DescShippedDataTest, VendorListComesFromTheUsbIdDatabase) {
  analysertest::InstallProgramFolderAnalysers();
  ASSERT_TRUE(LoadDescription(dir_, kLanguageDefault, kRootDescriptionName));
  EXPECT_TRUE(DescParse::TakeDescriptionMessages().empty());
  ComPtr<IListBlock> vendors;
  ASSERT_TRUE(GetLoadedCollection()->FindList("VENDOR_LIST", &vendors));
  const std::pair<uint32_t, const char*> known[] = {
      {0x05AC, "Apple, Inc."}, {0x046D, "Logitech, Inc."}, {0x1D6B, "Linux Foundation"}};
  for (const auto& [id, name] : known) {
    std::string text;
    vendors->GetText(&text, id);
    EXPECT_EQ(text, name) << std::hex << id;
  }
  std::string text;
  vendors->GetText(&text, 0xFFFF);  // no vendor has this id
  EXPECT_EQ(text, "[undefined]");
  std::string word;
  EXPECT_TRUE(EvaluateExpressionWithArg(&word, "@vendor_string", 0x05AC));
  EXPECT_EQ(word, "05ACh (Apple, Inc.)");
}

}  // namespace
