/*
 * Gives decoded-capture tests a scanner already run to the capture's end, a hex rendering of data
 * bytes and the text to compare a dump with. Each helper reports failure through its result, as
 * null, shortened or missing text, and leaves the assertion to its caller.
 */
#include "tests/support/capturecheck/CaptureCheck.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "application/winapp/devicemodel/DeviceClassScanner.h"

namespace capturecheck {

ComPtr<UsbDB::IUsbDeviceClassScanner2> ScanWholeCapture(capturegen::CapturedTransactions& capture) {
  UsbDB::InstallDeviceClassScanner();
  ComPtr<UsbDB::IUsbDeviceClassScanner2> scanner;
  if (!UsbDB::CreateDeviceClassScanner(capture.Database(), 1, &scanner) || !scanner) return {};
  capture.SetScanner(scanner.Get());
  const ULONG count = capture.TransactionCount();
  // An empty capture asks for transaction 0, since the unsigned `count - 1` would wrap.
  if (scanner->FindDevice(count ? count - 1 : 0, 1, 0xFFFFFFFF, nullptr) != S_OK) return {};
  return scanner;
}

std::string Hex(UsbDB::IUsbDataBytes* bytes) {
  std::string s;
  for (ULONG i = 0; bytes && i < bytes->GetCount(); ++i) {
    ComPtr<UsbDB::IUsbDataByte> b;
    if (bytes->GetAt(i, &b) != S_OK || !b) break;
    char hex[4];
    std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", b->GetValue());
    s += hex;
  }
  return s;
}

std::optional<std::string> GoldenText(const std::filesystem::path& golden, const std::string& actual) {
  if (std::getenv("PELMOR_UPDATE_GOLDEN")) {
    std::error_code ignored;
    std::filesystem::create_directories(golden.parent_path(), ignored);
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read back.
    std::ofstream(golden, std::ios::binary | std::ios::trunc) << actual;
  }
  std::ifstream in(golden, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace capturecheck
