// A generated capture of an audio device and a camera decoded the way the program decodes a
// request row: the class decoders are the plug-ins of the program folder, found by class triple
// as the application's registry files them, and the device model scans the capture and decodes
// every class request of the two devices through the shipped description. The one-line texts
// and detail trees are compared with the golden file (checked by hand against the bytes below).
// Set PELMOR_UPDATE_GOLDEN=1 to rewrite it after a deliberate change.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <tuple>

#include "application/winapp/devicemodel/DeviceClassScanner.h"
#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "application/winapp/usbdb/database/ControlTransfer.h"
#include "tests/plugins/shared/ClassDecoderTestSupport.h"
#include "tests/support/capturecheck/CaptureCheck.h"

namespace {

using namespace UsbDB;
using classdectest::Bytes;

// The decoders of the program folder's class-decoder plug-ins by class triple.
std::map<std::tuple<int, int, int>, ComPtr<pelmor::sdk::IUsbExternalClassDecoder>>& Registry() {
  static std::map<std::tuple<int, int, int>, ComPtr<pelmor::sdk::IUsbExternalClassDecoder>> decoders;
  return decoders;
}

bool FindRegistered(const pelmor::sdk::ClassTriple& c, pelmor::sdk::IUsbExternalClassDecoder** out) {
  const auto it = Registry().find({c.classCode, c.subClass, c.protocol});
  if (it == Registry().end()) return false;
  *out = ComPtr<pelmor::sdk::IUsbExternalClassDecoder>(it->second).Detach();
  return true;
}

class ClassDecoderCapture : public devmodeltest::DescribedTest {};

// An audio device at address 3: audio control interface 0 (input terminal 1, feature unit 5 with
// mute and volume, output terminal 3) and audio streaming interface 1 (AC-3).
Bytes AudioConfiguration() {
  return classdectest::Configuration({{9, 4, 0, 0, 0, 1, 1, 0, 0},
                                      {9, 0x24, 1, 0x00, 0x01, 0x28, 0, 1, 1},
                                      {12, 0x24, 2, 1, 0x01, 0x02, 0, 2, 3, 0, 0, 0},
                                      {10, 0x24, 6, 5, 1, 1, 0x03, 0x00, 0x00, 0},
                                      {9, 0x24, 3, 3, 0x01, 0x03, 0, 5, 0},
                                      {9, 4, 1, 0, 0, 1, 2, 0, 0},
                                      {7, 0x24, 1, 3, 1, 0x02, 0x10}});
}

// A camera at address 4: video control interface 0 (camera terminal 1, processing unit 2, output
// terminal 3, an interrupt endpoint).
Bytes CameraConfiguration() {
  return classdectest::Configuration({{9, 4, 0, 0, 1, 14, 1, 0, 0},
                                      {13, 0x24, 1, 0x00, 0x01, 0x33, 0, 0x80, 0x8D, 0x5B, 0, 1, 1},
                                      {18, 0x24, 2, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x0A, 0x00, 0x00},
                                      {11, 0x24, 5, 2, 1, 0, 0, 2, 0x01, 0x00, 0},
                                      {9, 0x24, 3, 3, 0x01, 0x01, 0, 2, 0},
                                      {7, 5, 0x83, 3, 16, 0, 8},
                                      {5, 0x25, 3, 16, 0}});
}

void Configure(scantraffic::Traffic& t, std::uint8_t address, const Bytes& configuration) {
  const Bytes device = scantraffic::DeviceDescriptor(0x1234, static_cast<std::uint16_t>(0x5600 + address));
  t.Read(address, scantraffic::GetDescriptor(1, 0, 18), device);
  t.Read(address, scantraffic::GetDescriptor(2, 0, static_cast<std::uint16_t>(configuration.size())), configuration);
  t.Write(address, scantraffic::SetConfiguration(1));
}

// A control write with a data stage.
void WriteData(scantraffic::Traffic& t, std::uint8_t address, const Bytes& setup, const Bytes& data) {
  t.Setup(address, setup);
  t.Out(address, data);
  t.In(address, {});
}

// Every class request of the capture: transaction, address, setup bytes, one-line text, tree.
std::string Dump(capturegen::CapturedTransactions& capture, IUsbDeviceClassScanner2* scanner) {
  IUsbDataBase* db = capture.Database();
  const ULONG count = capture.TransactionCount();
  std::string out;
  for (ULONG i = 0; i < count; ++i) {
    TransactionRecord record{};
    if (!ReadTransactionRecord(db, i, &record) || record.tokenPid != capturegen::kPidSetup) continue;
    bool in = false;
    ComPtr<IUsbDataBytes> setup, stage;
    if (!ReadSetupBytes(db, i, record, &in, &setup) || setup->GetCount() != 8) continue;
    ComPtr<IUsbDataByte> type;
    if (setup->GetAt(0, &type) != S_OK || (type->GetValue() & 0x60) != 0x20) continue;
    if (!CollectDataStage(db, i, record.address, 0, in, IsSplitTransaction(record), &stage)) continue;
    ComPtr<IEnum_DevwalkDataByte> chunks;
    ComPtr<IUsbDevice> device;
    if (!MakeChunkSequence(setup.Get(), stage && stage->GetCount() ? stage.Get() : nullptr, nullptr, &chunks) ||
        scanner->FindDevice(i, record.address, 0, &device) != kDeviceFound)
      continue;
    pelmor::Bstr text;
    ComPtr<IUsbSetupContentsTree> tree;
    if (device->DecodeRequest(chunks.Get(), nullptr, &text, &tree) != S_OK) continue;
    out += "#" + std::to_string(i) + " " + std::to_string(record.address) + " [" + capturecheck::Hex(setup.Get()) +
           "] " + text.Utf8() + "\n";
    if (stage && stage->GetCount()) out += "    data: " + capturecheck::Hex(stage.Get()) + "\n";
    for (const std::string& line : devmodeltest::Lines(tree.Get())) out += "    " + line + "\n";
  }
  return out;
}

TEST_F(ClassDecoderCapture, ControlRequestsOfAnAudioDeviceAndACameraNameTheirControls) {
  classdectest::PluginLibrary sound("libsounddec.so"), motion("libmotiondec.so");
  for (const classdectest::PluginLibrary* library : {&sound, &motion}) {
    ComPtr<pelmor::sdk::IUsbExternalClassDecoderManager> manager = library->Manager();
    ASSERT_TRUE(manager) << library->Path();
    ComPtr<pelmor::sdk::IUsbExternalClassDecoder> d;
    for (std::uint32_t i = 0; manager->GetDecoder(i, &d); ++i) {
      pelmor::sdk::ClassTriple c{};
      ASSERT_TRUE(d->GetClassCode(&c));
      Registry()[{c.classCode, c.subClass, c.protocol}] = d;
    }
  }
  ASSERT_EQ(Registry().size(), 3u);
  SetExternalClassDecoderFinder(&FindRegistered);
  UsbDB::InstallDeviceClassScanner();

  scantraffic::Traffic t;
  Configure(t, 3, AudioConfiguration());
  Configure(t, 4, CameraConfiguration());
  WriteData(t, 3, {0x21, 0x01, 0x01, 0x02, 0x00, 0x05, 2, 0}, {0x00, 0xFA});  // SET_CUR volume, -6 dB
  t.Read(3, {0xA1, 0x81, 0x00, 0x01, 0x00, 0x05, 1, 0}, {0x01});              // GET_CUR mute
  t.Read(3, {0xA1, 0x81, 0x00, 0x02, 0x00, 0x07, 2, 0}, {0x00, 0x00});        // unit 7 is not announced
  t.Read(3, {0xA1, 0x81, 0x00, 0x01, 0x01, 0x00, 1, 0}, {0x00});              // AC-3 streaming interface
  t.Read(4, {0xA1, 0x86, 0x00, 0x04, 0x00, 0x01, 1, 0}, {0x03});              // GET_INFO exposure time
  t.Read(4, {0xA1, 0x81, 0x00, 0x04, 0x00, 0x01, 4, 0}, {0x38, 0x01, 0x00, 0x00});
  t.Read(4, {0xA1, 0x81, 0x00, 0x02, 0x00, 0x02, 2, 0}, {0x80, 0x00});        // brightness
  t.Read(4, {0xA1, 0x86, 0x00, 0x02, 0x00, 0x00, 1, 0}, {0x01});              // the interface itself
  capturegen::CapturedTransactions capture(t.w.Bytes());
  ComPtr<IUsbDeviceClassScanner2> scanner = capturecheck::ScanWholeCapture(capture);
  const std::string dump = scanner ? Dump(capture, scanner.Get()) : std::string();
  SetExternalClassDecoderFinder(nullptr);
  Registry().clear();
  ASSERT_TRUE(scanner);

  const std::filesystem::path golden =
      std::filesystem::path(PELMOR_SOURCE_DIR) / "tests/fixtures/classdec/audio-camera.txt";
  const std::optional<std::string> expected = capturecheck::GoldenText(golden, dump);
  ASSERT_TRUE(expected) << "no golden file " << golden;
  EXPECT_EQ(dump, *expected);
}

}  // namespace
