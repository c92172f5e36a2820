// Checks of decoded captures shared by the plug-in suites: a device-class scanner that has
// scanned a whole capture, data bytes as hex text, and the golden file a decoded dump is
// compared with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "application/winapp/usbdb/transactions/DataBytes.h"
#include "platform/com/comptr.h"
#include "tests/support/capturegen/CapturedTransactions.h"

namespace capturecheck {

// A scanner of the capture's database, handed to the capture and run over every transaction
// (the device model's scanner maker is installed as well); null when it cannot be made or the
// scan does not reach the end.
ComPtr<UsbDB::IUsbDeviceClassScanner2> ScanWholeCapture(capturegen::CapturedTransactions& capture);

// "01 A2 FF": the bytes in order, two hex digits each.
std::string Hex(UsbDB::IUsbDataBytes* bytes);

// The golden file's text; with PELMOR_UPDATE_GOLDEN set in the environment `actual` is written
// to it first (its folder made when missing). Nothing when the file cannot be read.
std::optional<std::string> GoldenText(const std::filesystem::path& golden, const std::string& actual);

}  // namespace capturecheck
