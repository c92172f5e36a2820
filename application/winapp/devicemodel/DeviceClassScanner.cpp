// The device-class scanner of a packet database. Until the scan of control traffic is built in,
// every address is served by the scanner's unknown device unless a device was assigned to it.
#include "application/winapp/devicemodel/DeviceClassScanner.h"

#include <mutex>

#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/descparse/usbdb/UsbDbRunData.h"
#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "application/winapp/foundation/RCObject.h"
#include "platform/com/comptr.h"

namespace UsbDB {
namespace {

class UsbDeviceClassScanner2 : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDeviceClassScanner2 {
 public:
  struct Param {
    IUsbDataBase* database;
    int serial;
  };
  void* FindInterface(REFIID iid) {
    return InterfaceMap<UsbDeviceClassScanner2, IUsbDeviceClassScanner2, IUnknown>::Find(this, iid);
  }
  bool Setup(const Param& p) {
    database_ = p.database;
    serial_ = p.serial;
    return true;
  }
  HRESULT FindDevice(ULONG, BYTE address, ULONG, IUsbDevice** out) override {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    if (address < 128 && assigned_[address]) {
      *out = ComPtr<IUsbDevice>(assigned_[address]).Detach();
      return kDeviceFound;
    }
    // Made on first use: it needs the loaded description.
    if (!unknown_ && !CreateUsbDeviceUnknownSS(-1, &unknown_)) return E_FAIL;
    *out = ComPtr<IUsbDevice>(unknown_).Detach();
    return kDeviceFound;
  }
  ULONG GetScannedCount() override { return 0; }
  HRESULT Reset() override {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& d : assigned_) d = nullptr;
    unknown_ = nullptr;
    return S_OK;
  }
  HRESULT AssignDevice(BYTE address, IUsbDevice* device) override {
    if (address >= 128) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(lock_);
    assigned_[address] = ComPtr<IUsbDevice>(device);
    return S_OK;
  }

 protected:
  UsbDeviceClassScanner2() = default;

 private:
  IUsbDataBase* database_ = nullptr;  // not counted: the database owns the scanner
  int serial_ = 0;
  std::mutex lock_;
  ComPtr<IUsbDevice> unknown_;
  ComPtr<IUsbDevice> assigned_[128];
};

// The bytes an analyser recognised, as the segments its table runs over.
bool ReadCommandData(CmdStructAnalyzeContext* context, DescParse::DataSegments* out) {
  if (!context || !context->data) return false;
  ComPtr<IDevwalkDataByte> bytes;
  if (FAILED(context->data->Enumerate(&bytes)) || !bytes) return false;
  DescParse::DataSegments segments;
  segments.Add(DescParse::AdaptDataCursor(bytes.Get()));
  *out = std::move(segments);
  return true;
}

}  // namespace

bool CreateDeviceClassScanner(IUsbDataBase* database, int serial, IUsbDeviceClassScanner2** out) {
  if (!out) return false;
  return RCObject2<UsbDeviceClassScanner2, UsbDeviceClassScanner2::Param>::Create(
      out, UsbDeviceClassScanner2::Param{database, serial});
}

void InstallDeviceClassScanner() {
  SetDeviceClassScannerMaker(&CreateDeviceClassScanner);
  DescParse::SetCommandDataReader(&ReadCommandData);
}

}  // namespace UsbDB
