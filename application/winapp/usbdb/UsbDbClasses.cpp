#include <mutex>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/Rental.h"
#include "application/winapp/usbdb/UsbAtomCache.h"
#include "application/winapp/usbdb/UsbAtomList.h"
#include "application/winapp/usbdb/VarLenRecordSet.h"

namespace UsbDB {

void RegisterUsbDbClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterComponentClass(CLSID_VarLenRecordSet, &CreateComponentOf<VarLenRecordSet>);
    RegisterComponentClass(CLSID_VarLenRecordSetSnapshot, &CreateComponentOf<VarLenRecordSetSnapshot>);
    RegisterComponentClass(CLSID_UsbAtomList, &CreateComponentOf<UsbAtomList>);
    RegisterComponentClass(CLSID_UsbAtomListSnapshot, &CreateComponentOf<UsbAtomListSnapshot>);
    RegisterRentalGoodsClass(CLSID_UsbAtomCache, &MakeRentalFactory<UsbAtomCache>);
  });
}

}  // namespace UsbDB
