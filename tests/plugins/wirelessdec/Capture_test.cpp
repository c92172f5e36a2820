// A generated Bluetooth adapter capture (tests/fixtures/classdec/bluetooth-adapter.dt, written by
// gen_bluetooth.py beside it) converted by the ".dt" converter and decoded the way the program
// decodes its rows: class requests through the device model with the request reader of the
// program folder, data endpoints through the class definition's command entries. Every row's
// one-line text and its detail tree are compared with the golden file; set
// PELMOR_UPDATE_GOLDEN=1 to rewrite it after a deliberate change.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "application/winapp/usbdb/database/ControlTransfer.h"
#include "application/winapp/usbdb/transactions/TransactionWalker.h"
#include "tests/application/winapp/devicemodel/DeviceModelTestSupport.h"
#include "tests/plugins/fileconv/FileconvTestSupport.h"
#include "tests/plugins/shared/ProgramFolderAnalysers.h"
#include "tests/support/capturecheck/CaptureCheck.h"
#include "tests/support/capturegen/CapturedTransactions.h"

namespace {

using namespace UsbDB;

const std::filesystem::path kFixtures = std::filesystem::path(PELMOR_SOURCE_DIR) / "tests/fixtures/classdec";

class BluetoothCapture : public devmodeltest::DescribedTest {};

void AddTree(std::string& out, IUsbSetupContentsTree* tree) {
  if (!tree) return;
  for (const std::string& line : devmodeltest::Lines(tree)) out += "    " + line + "\n";
}

std::string Dump(capturegen::CapturedTransactions& capture, IUsbDeviceClassScanner2* scanner) {
  IUsbDataBase* db = capture.Database();
  const ULONG count = capture.TransactionCount();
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
      out += "#" + std::to_string(i) + " [" + capturecheck::Hex(setup.Get()) + "] " + text.Utf8() + "\n";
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
  EXPECT_EQ(messages_, 0u);
  const fileconv_test::ConversionRun run = fileconv_test::ConvertFile((kFixtures / "bluetooth-adapter.dt").string());
  ASSERT_EQ(run.openResult, S_OK);
  capturegen::CapturedTransactions capture(run.All());
  ComPtr<IUsbDeviceClassScanner2> scanner = capturecheck::ScanWholeCapture(capture);
  ASSERT_TRUE(scanner);
  const std::string dump = Dump(capture, scanner.Get());
  const std::filesystem::path golden = kFixtures / "bluetooth-adapter.txt";
  const std::optional<std::string> expected = capturecheck::GoldenText(golden, dump);
  ASSERT_TRUE(expected) << "no golden file " << golden;
  EXPECT_EQ(dump, *expected);
}

}  // namespace
