// A real flash drive's bulk-only traffic decoded the way the program decodes a row: the plug-ins
// of the program folder made through the shipped description's command entry, the device model
// routing each bulk OUT transaction to the mass-storage class. Every command wrapper's one-line
// text, and for the first commands the detail tree's stages (wrapper fields, data, status), are
// compared with the golden file. Set PELMOR_UPDATE_GOLDEN=1 to rewrite it after a deliberate
// change.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "application/winapp/usbdb/transactions/TransactionWalker.h"
#include "tests/application/winapp/devicemodel/DeviceModelTestSupport.h"
#include "tests/plugins/fileconv/FileconvTestSupport.h"
#include "tests/plugins/shared/ProgramFolderAnalysers.h"
#include "tests/support/capturecheck/CaptureCheck.h"
#include "tests/support/capturegen/CapturedTransactions.h"

namespace {

using namespace UsbDB;

constexpr ULONG kTreesShown = 8;

class FlashDriveCapture : public devmodeltest::DescribedTest {};

std::string Dump(capturegen::CapturedTransactions& capture, IUsbDeviceClassScanner2* scanner) {
  const ULONG count = capture.TransactionCount();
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
  ASSERT_EQ(analysertest::InstallProgramFolderAnalysers(), 10u);
  EXPECT_EQ(messages_, 0u);
  const std::string folder = fileconv_test::CapturesFolder();
  const fileconv_test::ConversionRun run = fileconv_test::ConvertFile(folder + "/hs-flash-drive.dt");
  ASSERT_EQ(run.openResult, S_OK);
  capturegen::CapturedTransactions capture(run.All());
  ComPtr<IUsbDeviceClassScanner2> scanner = capturecheck::ScanWholeCapture(capture);
  ASSERT_TRUE(scanner);
  const std::string dump = Dump(capture, scanner.Get());
  const std::filesystem::path golden =
      std::filesystem::path(PELMOR_SOURCE_DIR) / "tests/fixtures/storagedec/hs-flash-drive.txt";
  const std::optional<std::string> expected = capturecheck::GoldenText(golden, dump);
  ASSERT_TRUE(expected) << "no golden file " << golden;
  EXPECT_EQ(dump, *expected);
}

// Every command of the drive is answered by its status wrapper; whatever the length of its data
// stage (up to 4096 bytes in eight transactions with NAKed polls between them and SOFs across),
// the detail tree ends with that status, carrying the command's own tag. The one exception is the
// last READ(10): the recording ends inside its data stage.
TEST_F(FlashDriveCapture, EveryCommandTreeEndsWithItsStatus) {
  ASSERT_EQ(analysertest::InstallProgramFolderAnalysers(), 10u);
  const fileconv_test::ConversionRun run =
      fileconv_test::ConvertFile(fileconv_test::CapturesFolder() + "/hs-flash-drive.dt");
  ASSERT_EQ(run.openResult, S_OK);
  capturegen::CapturedTransactions capture(run.All());
  ComPtr<IUsbDeviceClassScanner2> scanner = capturecheck::ScanWholeCapture(capture);
  ASSERT_TRUE(scanner);
  ULONG commands = 0, longDataStages = 0;
  std::vector<std::string> withoutStatus;
  for (ULONG i = 0; i < capture.TransactionCount(); ++i) {
    const TransactionRecord& record = capture.Record(i);
    if (record.tokenPid != capturegen::kPidOut || !(record.flags & TRF_DATA) || record.endpoint == 0) continue;
    ComPtr<IUsbDevice> device;
    ComPtr<ITransactionWalker> walker;
    if (scanner->FindDevice(i, record.address, 0, &device) != kDeviceFound ||
        !CreateTransactionListWalker(capture.Transactions(), i, record.address, &walker))
      continue;
    pelmor::Bstr text;
    ComPtr<IUsbSetupContentsTree> tree;
    if (device->DecodeEndpointData(walker.Get(), record.endpoint, &text, &tree) != S_OK || !tree) continue;
    ++commands;
    std::string commandTag, statusTag;
    bool status = false;
    for (const std::string& line : devmodeltest::Lines(tree.Get())) {
      const auto bar = line.find('|');
      if (line.find("dCBWTag|") != std::string::npos) commandTag = line.substr(bar + 1);
      if (line.find("dCSWTag|") != std::string::npos) statusTag = line.substr(bar + 1);
      status = status || line.find("Status: ") != std::string::npos;
      longDataStages += line.find("Data (4096 bytes)") != std::string::npos;
    }
    if (!status) {
      withoutStatus.push_back("#" + std::to_string(i) + " " + text.Utf8());
      continue;
    }
    EXPECT_EQ(statusTag, commandTag) << "#" << i << " " << text.Utf8();
  }
  EXPECT_EQ(commands, 54u);
  EXPECT_GT(longDataStages, 20u);
  EXPECT_EQ(withoutStatus, std::vector<std::string>{"#653 READ(10) (LUN 0, 4096 bytes)"});
}

}  // namespace
