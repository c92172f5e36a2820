// The shared real captures, converted by the ".dt" converter and decoded through the device
// model: per address, every standard and class request (transaction, setup bytes, one-line text,
// the data stage of class requests), the descriptor trees of its GET_DESCRIPTOR transfers and the
// device information the address ends with, compared with the golden files. Set
// PELMOR_UPDATE_GOLDEN=1 to rewrite the golden files on purpose after a deliberate change.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "application/winapp/devicemodel/DeviceClassScanner.h"
#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "application/winapp/usbdb/database/ControlTransfer.h"
#include "tests/application/winapp/devicemodel/DeviceModelTestSupport.h"
#include "tests/plugins/fileconv/FileconvTestSupport.h"
#include "tests/support/capturegen/CapturedTransactions.h"

using namespace UsbDB;

namespace {

std::string SetupHex(IUsbDataBytes* setup) {  // also any other bytes
  std::string s;
  for (ULONG i = 0; i < setup->GetCount(); ++i) {
    ComPtr<IUsbDataByte> b;
    setup->GetAt(i, &b);
    char hex[4];
    std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", b->GetValue());
    s += hex;
  }
  return s;
}

BYTE ByteAt(IUsbDataBytes* bytes, ULONG i) {
  ComPtr<IUsbDataByte> b;
  return bytes->GetAt(i, &b) == S_OK ? b->GetValue() : 0;
}

// The dump of one capture.
std::string Dump(capturegen::CapturedTransactions& capture) {
  IUsbDataBase* db = capture.Database();
  ComPtr<IUsbDeviceClassScanner2> scanner;
  EXPECT_TRUE(CreateDeviceClassScanner(db, 1, &scanner));
  capture.SetScanner(scanner.Get());
  // The whole capture is scanned first, so every request is decoded by the device its address
  // had at that transaction.
  const ULONG count = capture.TransactionCount();
  EXPECT_EQ(scanner->FindDevice(count ? count - 1 : 0, 1, 0xFFFFFFFF, nullptr), S_OK);
  EXPECT_EQ(scanner->GetScannedCount(), count);
  std::map<int, std::string> byAddress;
  for (ULONG i = 0; i < capture.TransactionCount(); ++i) {
    TransactionRecord record{};
    if (!ReadTransactionRecord(db, i, &record) || record.tokenPid != capturegen::kPidSetup || record.endpoint != 0) continue;
    bool in = false;
    ComPtr<IUsbDataBytes> setup, stage;
    if (!ReadSetupBytes(db, i, record, &in, &setup) || setup->GetCount() != 8) continue;
    if ((ByteAt(setup.Get(), 0) & 0x60) == 0x40) continue;  // standard and class requests
    if (!CollectDataStage(db, i, record.address, 0, in, IsSplitTransaction(record), &stage)) continue;
    ComPtr<IEnum_DevwalkDataByte> chunks;
    if (!MakeChunkSequence(setup.Get(), stage && stage->GetCount() ? stage.Get() : nullptr, nullptr, &chunks)) continue;
    ComPtr<IUsbDevice> device;
    if (scanner->FindDevice(i, record.address, 0, &device) != kDeviceFound) continue;
    // Descriptors of the device and of its interfaces (HID report descriptors) with their trees.
    const bool getDescriptor = (ByteAt(setup.Get(), 0) & 0xFE) == 0x80 && ByteAt(setup.Get(), 1) == 6;
    pelmor::Bstr text;
    ComPtr<IUsbSetupContentsTree> tree;
    if (device->DecodeRequest(chunks.Get(), nullptr, &text, getDescriptor ? &tree : nullptr) != S_OK) continue;
    std::string& out = byAddress[record.address];
    out += "#" + std::to_string(i) + " [" + SetupHex(setup.Get()) + "] " + text.Utf8() + "\n";
    // The captured data stage, for checking the decoded fields against it.
    const bool classRequest = (ByteAt(setup.Get(), 0) & 0x60) == 0x20;
    if ((tree || classRequest) && stage && stage->GetCount()) out += "    data: " + SetupHex(stage.Get()) + "\n";
    if (!tree) continue;
    // The descriptor nodes below the request's root, without the setup rows.
    int skipDepth = -1;
    for (const std::string& line : devmodeltest::Lines(tree.Get())) {
      const size_t depth = line.find_first_not_of(' ');
      if (depth == 0) continue;
      if (depth == 1 && line.find('|') != std::string::npos) {
        skipDepth = 1;
        continue;
      }
      if (skipDepth >= 0 && static_cast<int>(depth) > skipDepth) continue;
      skipDepth = -1;
      out += "    " + line + "\n";
    }
  }
  // The device each address had at the end of the capture.
  for (auto& [address, lines] : byAddress) {
    if (address == 0) continue;
    ComPtr<IUsbDevice> device;
    ComPtr<IUsbSetupTreeNode> info;
    if (scanner->FindDevice(count - 1, static_cast<BYTE>(address), 0, &device) != S_OK ||
        device->BuildInfoTree(0, 0, 0, &info) != S_OK) {
      lines += "  (no device information)\n";
      continue;
    }
    lines += "  At the end of the capture:\n";
    for (const std::string& line : devmodeltest::NodeLines(info.Get())) lines += "    " + line + "\n";
  }
  std::string all;
  for (const auto& [address, lines] : byAddress) all += "Address " + std::to_string(address) + "\n" + lines;
  return all;
}

class CaptureGolden : public devmodeltest::DescribedTest {};

TEST_F(CaptureGolden, EveryCaptureDecodesAsItsGoldenFile) {
  const std::string folder = fileconv_test::CapturesFolder();
  const std::filesystem::path goldens = std::filesystem::path(PELMOR_SOURCE_DIR) / "tests/fixtures/devicemodel";
  const bool update = std::getenv("PELMOR_UPDATE_GOLDEN") != nullptr;
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".dt") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const fileconv_test::ConversionRun run = fileconv_test::ConvertFile(entry.path().string());
    ASSERT_EQ(run.openResult, S_OK);
    ASSERT_TRUE(run.reported);
    const fileconv_test::Bytes stream = run.All();
    capturegen::CapturedTransactions capture(stream);
    const std::string dump = Dump(capture);
    // Every node of every tree has a caption.
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);)
      EXPECT_NE(line.find_first_not_of(' '), std::string::npos) << "a node without a caption in " << entry.path().filename();
    const std::filesystem::path golden = goldens / (entry.path().stem().string() + ".txt");
    if (update) {
      std::ofstream(golden, std::ios::binary | std::ios::trunc) << dump;
      continue;
    }
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << "no golden file " << golden;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(dump, expected.str());
    ++compared;
  }
  if (!update) {
    EXPECT_GT(compared, 0);
  }
}

}  // namespace
