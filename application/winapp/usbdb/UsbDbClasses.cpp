/*
 * Makes the packet database's lists, their snapshots and their block classes creatable by class
 * ID, through a single function that fills the registration tables once per process and then hands
 * over to the setup-contents and view modules for their own classes.
 */
#include <mutex>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/Rental.h"
#include "application/winapp/usbdb/SofBlockCache.h"
#include "application/winapp/usbdb/SofInfo.h"
#include "application/winapp/usbdb/TransactionCache.h"
#include "application/winapp/usbdb/TransactionList.h"
#include "application/winapp/usbdb/UsbAtomCache.h"
#include "application/winapp/usbdb/UsbAtomList.h"
#include "application/winapp/usbdb/UsbEventList.h"
#include "application/winapp/usbdb/UsbItemList.h"
#include "application/winapp/usbdb/UsbPacketList.h"
#include "application/winapp/usbdb/UsbSetupContentsTree.h"
#include "application/winapp/usbdb/UsbViewDatabase.h"
#include "application/winapp/usbdb/UsbViewItemComposer.h"
#include "application/winapp/usbdb/VarLenRecordSet.h"

namespace UsbDB {

// Must have returned before anything asks for one of these class IDs. Repeated calls are harmless:
// later ones find the flag set and register nothing.
void RegisterUsbDbClasses() {
  // Threads that arrive during the first call wait in call_once until the whole table is filled,
  // so none goes on with half of it. If a registration throws, the flag stays unset and the next
  // call starts again from the first line. Nothing called inside may call this function again, as
  // it would wait for itself.
  static std::once_flag once;
  std::call_once(once, [] {
    // Each list is registered next to its snapshot, which has a class ID of its own and so can be
    // created without the list.
    RegisterComponentClass(CLSID_VarLenRecordSet, &CreateComponentOf<VarLenRecordSet>);
    RegisterComponentClass(CLSID_VarLenRecordSetSnapshot, &CreateComponentOf<VarLenRecordSetSnapshot>);
    RegisterComponentClass(CLSID_UsbAtomList, &CreateComponentOf<UsbAtomList>);
    RegisterComponentClass(CLSID_UsbAtomListSnapshot, &CreateComponentOf<UsbAtomListSnapshot>);
    RegisterComponentClass(CLSID_UsbPacketList, &CreateComponentOf<UsbPacketList>);
    RegisterComponentClass(CLSID_UsbPacketListSnapshot, &CreateComponentOf<UsbPacketListSnapshot>);
    RegisterComponentClass(CLSID_UsbEventList, &CreateComponentOf<UsbEventList>);
    RegisterComponentClass(CLSID_UsbEventListSnapshot, &CreateComponentOf<UsbEventListSnapshot>);
    RegisterComponentClass(CLSID_TransactionList, &CreateComponentOf<TransactionList>);
    RegisterComponentClass(CLSID_TransactionListSnapshot, &CreateComponentOf<TransactionListSnapshot>);
    RegisterComponentClass(CLSID_SofInfo, &CreateComponentOf<SofInfo>);
    RegisterComponentClass(CLSID_SofInfoSnapshot, &CreateComponentOf<SofInfoSnapshot>);
    RegisterComponentClass(CLSID_UsbItemList, &CreateComponentOf<UsbItemList>);
    RegisterComponentClass(CLSID_UsbItemListSnapshot, &CreateComponentOf<UsbItemListSnapshot>);
    // Block classes take the other route: what is registered is a function template for making a
    // rental factory, not one that creates the component itself. A new block class belongs in this
    // group.
    RegisterRentalGoodsClass(CLSID_UsbAtomCache, &MakeRentalFactory<UsbAtomCache>);
    RegisterRentalGoodsClass(CLSID_UsbPacketCache, &MakeRentalFactory<UsbPacketCache>);
    RegisterRentalGoodsClass(CLSID_TransactionCache, &MakeRentalFactory<TransactionCache>);
    RegisterRentalGoodsClass(CLSID_SofBlockCache, &MakeRentalFactory<SofBlockCache>);
    RegisterRentalGoodsClass(CLSID_UsbItemBlockCache, &MakeRentalFactory<UsbItemBlockCache>);
    // These register under their own class IDs, inside the same once-only call.
    RegisterUsbSetupContentsTreeClass();
    RegisterUsbViewClasses();
    RegisterUsbViewDatabaseClass();
  });
}

}  // namespace UsbDB
