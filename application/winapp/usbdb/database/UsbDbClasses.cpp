/*
 * Registers the database's classes under their class identifiers, so that they can be made by
 * identifier instead of by type. List-like classes and their snapshots go in as components, each
 * through a CreateComponentOf instance. The caches go in as rental goods, each through a
 * MakeRentalFactory instance, and the setup contents tree brings its own registration function.
 */
#include <mutex>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/Rental.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbAtomCache.h"
#include "application/winapp/usbdb/packets/UsbAtomList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "application/winapp/usbdb/packets/UsbPacketList.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "application/winapp/usbdb/transactions/SofBlockCache.h"
#include "application/winapp/usbdb/transactions/SofInfo.h"
#include "application/winapp/usbdb/transactions/TransactionCache.h"
#include "application/winapp/usbdb/transactions/TransactionList.h"
#include "application/winapp/usbdb/transactions/UsbSetupContentsTree.h"

namespace UsbDB {

// May be called repeatedly and from several threads: the flag lets the lambda complete once, and
// callers that arrive meanwhile wait until it is done. If a registration throws, the flag stays
// unset and the next call starts again from the first one.
void RegisterUsbDbClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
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
    // The block caches use the other registration call because their factory comes from
    // MakeRentalFactory; a cache passed to RegisterComponentClass would be registered as a
    // different kind of class.
    RegisterRentalGoodsClass(CLSID_UsbAtomCache, &MakeRentalFactory<UsbAtomCache>);
    RegisterRentalGoodsClass(CLSID_UsbPacketCache, &MakeRentalFactory<UsbPacketCache>);
    RegisterRentalGoodsClass(CLSID_TransactionCache, &MakeRentalFactory<TransactionCache>);
    RegisterRentalGoodsClass(CLSID_SofBlockCache, &MakeRentalFactory<SofBlockCache>);
    RegisterRentalGoodsClass(CLSID_UsbItemBlockCache, &MakeRentalFactory<UsbItemBlockCache>);
    RegisterUsbSetupContentsTreeClass();
  });
}

}  // namespace UsbDB
