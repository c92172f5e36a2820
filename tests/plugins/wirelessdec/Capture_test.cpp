// A generated Bluetooth adapter capture (tests/fixtures/classdec/bluetooth-adapter.dt, written by
// gen_bluetooth.py beside it) converted by the ".dt" converter and decoded the way the program
// decodes its rows: class requests through the device model with the request reader of the
// program folder, data endpoints through the class definition's command entries. Every row's
// one-line text and its detail tree are compared with the golden file; set
// PELMOR_UPDATE_GOLDEN=1 to rewrite it after a deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "application/winapp/devicemodel/DeviceClassScanner.h"
#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "application/winapp/usbdb/database/ControlTransfer.h"
#include "application/winapp/usbdb/transactions/TransactionWalker.h"
#include "tests/application/winapp/devicemodel/DeviceModelTestSupport.h"
#include "tests/plugins/fileconv/FileconvTestSupport.h"
#include "tests/plugins/shared/ProgramFolderAnalysers.h"
#include "tests/support/capturegen/CapturedTransactions.h"

namespace {

using namespace UsbDB;

const std::filesystem::path kFixtures = std::filesystem::path(PELMOR_SOURCE_DIR) / "tests/fixtures/classdec";

class BluetoothCapture : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    previous_ = pelmor::ui::SetResourceModule(GetHostModule()->resources);
    pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::English);
    analysertest::InstallProgramFolderAnalysers();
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
  static inline bool loaded_ = false;
  static inline std::size_t messages_ = 0;
  static inline const pelmor::ui::ResourceModule* previous_ = nullptr;
};

std::string Hex(IUsbDataBytes* bytes) {
  std::string s;
  for (ULONG i = 0; i < bytes->GetCount(); ++i) {
    ComPtr<IUsbDataByte> b;
    bytes->GetAt(i, &b);
    char hex[4];
    std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", b->GetValue());
    s += hex;
  }
  return s;
}

void AddTree(std::string& out, IUsbSetupContentsTree* tree) {
  if (!tree) return;
  for (const std::string& line : devmodeltest::Lines(tree)) out += "    " + line + "\n";
}

std::string Dump(capturegen::CapturedTransactions& capture) {
  IUsbDataBase* db = capture.Database();
  ComPtr<IUsbDeviceClassScanner2> scanner;
  EXPECT_TRUE(CreateDeviceClassScanner(db, 1, &scanner));
  capture.SetScanner(scanner.Get());
  const ULONG count = capture.TransactionCount();
  EXPECT_EQ(scanner->FindDevice(count ? count - 1 : 0, 1, 0xFFFFFFFF, nullptr), S_OK);
  std::string out;
  for (ULONG i = 0; i < count; ++i) {
    const TransactionRecord& record = capture.Record(i);
    if (!(record.flags & TRF_DATA) || record.address != 1) continue;
    ComPtr<IUsbDevice> device;
    if (scanner->FindDevice(i, record.address, 0, &device) != kDeviceFound) continue;
    ComPtr<ITransactionWalker> walker;
    if (!CreateTransactionListWalker(capture.Transactions(), i, record.address, &walker)) continue;
    pelmor::Bstr text;
    ComPtr<IUsbSetupContentsTree> tree;
    if (record.endpoint == 0) {
      // Class requests, with the walker the request reader searches from.
      bool in = false;
      ComPtr<IUsbDataBytes> setup, stage;
      if (record.tokenPid != capturegen::kPidSetup || !ReadSetupBytes(db, i, record, &in, &setup) ||
          setup->GetCount() != 8 || !CollectDataStage(db, i, record.address, 0, in, IsSplitTransaction(record), &stage))
        continue;
      ComPtr<IUsbDataByte> type;
      if (setup->GetAt(0, &type) != S_OK || (type->GetValue() & 0x60) != 0x20) continue;
      ComPtr<IEnum_DevwalkDataByte> chunks;
      if (!MakeChunkSequence(setup.Get(), stage && stage->GetCount() ? stage.Get() : nullptr, nullptr, &chunks) ||
          device->DecodeRequest(chunks.Get(), walker.Get(), &text, &tree) != S_OK)
        continue;
      out += "#" + std::to_string(i) + " [" + Hex(setup.Get()) + "] " + text.Utf8() + "\n";
    } else {
      const BYTE address = static_cast<BYTE>(record.endpoint | (record.tokenPid == capturegen::kPidIn ? 0x80 : 0));
      if (device->DecodeEndpointData(walker.Get(), address, &text, &tree) != S_OK) continue;
      char head[32];
      std::snprintf(head, sizeof head, "#%lu endpoint 0x%02X ", static_cast<unsigned long>(i), address);
      out += head + text.Utf8() + "\n";
    }
    AddTree(out, tree.Get());
  }
  return out;
}

TEST_F(BluetoothCapture, RowsNameTheHciCommandAndTheL2capCommands) {
  ASSERT_TRUE(loaded_);
  EXPECT_EQ(messages_, 0u);
  const fileconv_test::ConversionRun run = fileconv_test::ConvertFile((kFixtures / "bluetooth-adapter.dt").string());
  ASSERT_EQ(run.openResult, S_OK);
  capturegen::CapturedTransactions capture(run.All());
  const std::string dump = Dump(capture);
  const std::filesystem::path golden = kFixtures / "bluetooth-adapter.txt";
  if (std::getenv("PELMOR_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary | std::ios::trunc) << dump;
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << "no golden file " << golden;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(dump, expected.str());
}

}  // namespace
