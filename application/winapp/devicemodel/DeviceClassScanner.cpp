// The device-class scanner of a packet database. Until the scan of control traffic is built in,
// every address is served by the generic device.
#include "application/winapp/devicemodel/DeviceClassScanner.h"

#include "application/winapp/devicemodel/GenericDevice.h"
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
    return DeviceModel::CreateGenericDevice(&generic_);
  }
  HRESULT FindDevice(ULONG, BYTE, ULONG, IUsbDevice** out) override {
    if (!out) return E_POINTER;
    generic_->AddRef();
    *out = generic_;
    return S_OK;
  }
  int Serial() const { return serial_; }

 protected:
  UsbDeviceClassScanner2() = default;
  ~UsbDeviceClassScanner2() {
    if (generic_) generic_->Release();
  }

 private:
  IUsbDataBase* database_ = nullptr;  // not counted: the database owns the scanner
  int serial_ = 0;
  IUsbDevice* generic_ = nullptr;
};

}  // namespace

bool CreateDeviceClassScanner(IUsbDataBase* database, int serial, IUsbDeviceClassScanner2** out) {
  if (!out) return false;
  return RCObject2<UsbDeviceClassScanner2, UsbDeviceClassScanner2::Param>::Create(
      out, UsbDeviceClassScanner2::Param{database, serial});
}

void InstallDeviceClassScanner() { SetDeviceClassScannerMaker(&CreateDeviceClassScanner); }

}  // namespace UsbDB
