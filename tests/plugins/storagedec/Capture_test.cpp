// A real flash drive's bulk-only traffic decoded the way the program decodes a row: the plug-ins
// of the program folder made through the shipped description's command entry, the device model
// routing each bulk OUT transaction to the mass-storage class. Every command wrapper's one-line
// text, and for the first commands the detail tree's stages (wrapper fields, data, status), are
// compared with the golden file. Set PELMOR_UPDATE_GOLDEN=1 to rewrite it after a deliberate
// change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "application/winapp/devicemodel/DeviceClassScanner.h"
#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "application/winapp/usbdb/transactions/TransactionWalker.h"
#include "tests/application/winapp/devicemodel/DeviceModelTestSupport.h"
#include "tests/plugins/fileconv/FileconvTestSupport.h"
#include "tests/plugins/shared/ProgramFolderAnalysers.h"
#include "tests/support/capturegen/CapturedTransactions.h"

namespace {

using namespace UsbDB;

constexpr ULONG kTreesShown = 8;

class FlashDriveCapture : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    previous_ = pelmor::ui::SetResourceModule(GetHostModule()->resources);
    pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::English);
    analysers_ = analysertest::InstallProgramFolderAnalysers();
    UsbDB::InstallDeviceClassScanner();
    DescParse::ResetMessageBudget();
    DescParse::TakeDescriptionMessages();
    loaded_ = DescParse::LoadDescription(std::string(PELMOR_BIN_DIR) + "/data", DescParse::kLanguageDefault,
                                         DescParse::kRootDescriptionName);
    messages_ = DescParse::TakeDescriptionMessages().size();
  }
  static void TearDownTestSuite() {
    DescParse::ReleaseDescription();
    DescParse::SetPluginLookups(DescParse::PluginLookups{});
    pelmor::ui::SetResourceModule(previous_);
  }
  static inline std::size_t analysers_ = 0;
  static inline bool loaded_ = false;
  static inline std::size_t messages_ = 0;
  static inline const pelmor::ui::ResourceModule* previous_ = nullptr;
};

std::string Dump(capturegen::CapturedTransactions& capture) {
  ComPtr<IUsbDeviceClassScanner2> scanner;
  EXPECT_TRUE(CreateDeviceClassScanner(capture.Database(), 1, &scanner));
  capture.SetScanner(scanner.Get());
  const ULONG count = capture.TransactionCount();
  EXPECT_EQ(scanner->FindDevice(count ? count - 1 : 0, 1, 0xFFFFFFFF, nullptr), S_OK);
  std::string out;
  ULONG trees = 0;
  for (ULONG i = 0; i < count; ++i) {
    const TransactionRecord& record = capture.Record(i);
    if (record.tokenPid != capturegen::kPidOut || !(record.flags & TRF_DATA) || record.endpoint == 0) continue;
    ComPtr<IUsbDevice> device;
    if (scanner->FindDevice(i, record.address, 0, &device) != kDeviceFound) continue;
    ComPtr<ITransactionWalker> walker;
    if (!CreateTransactionListWalker(capture.Transactions(), i, record.address, &walker)) continue;
    pelmor::Bstr text;
    if (device->DecodeEndpointData(walker.Get(), record.endpoint, &text, nullptr) != S_OK) continue;
    out += "#" + std::to_string(i) + " " + std::to_string(record.address) + "." + std::to_string(record.endpoint) +
           " " + text.Utf8() + "\n";
    if (trees >= kTreesShown) continue;
    ++trees;
    ComPtr<ITransactionWalker> again;
    ComPtr<IUsbSetupContentsTree> tree;
    pelmor::Bstr treeText;
    if (!CreateTransactionListWalker(capture.Transactions(), i, record.address, &again) ||
        device->DecodeEndpointData(again.Get(), record.endpoint, &treeText, &tree) != S_OK || !tree) {
      out += "    (no tree)\n";
      continue;
    }
    for (const std::string& line : devmodeltest::Lines(tree.Get())) out += "    " + line + "\n";
  }
  return out;
}

TEST_F(FlashDriveCapture, CommandWrappersDecodeAsTheGoldenFile) {
  ASSERT_EQ(analysers_, 10u);
  ASSERT_TRUE(loaded_);
  EXPECT_EQ(messages_, 0u);
  const std::string folder = fileconv_test::CapturesFolder();
  if (folder.empty() || !std::filesystem::exists(folder + "/hs-flash-drive.dt"))
    GTEST_SKIP() << "the shared capture folder is not beside the repository";
  const fileconv_test::ConversionRun run = fileconv_test::ConvertFile(folder + "/hs-flash-drive.dt");
  ASSERT_EQ(run.openResult, S_OK);
  capturegen::CapturedTransactions capture(run.All());
  const std::string dump = Dump(capture);
  const std::filesystem::path golden =
      std::filesystem::path(PELMOR_SOURCE_DIR) / "tests/fixtures/storagedec/hs-flash-drive.txt";
  if (std::getenv("PELMOR_UPDATE_GOLDEN")) {
    std::filesystem::create_directories(golden.parent_path());
    std::ofstream(golden, std::ios::binary | std::ios::trunc) << dump;
  }
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << "no golden file " << golden;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(dump, expected.str());
}

}  // namespace
