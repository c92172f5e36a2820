/*
 * Creates components from a table that pairs class identifiers with creator functions.
 * RegisterComponentClass fills in or replaces creators, and CreateComponentInstance looks one up
 * and calls it. Both go through the single table and its mutex.
 */
#include "application/winapp/foundation/ComponentFactory.h"

#include <mutex>
#include <vector>

#include "application/winapp/foundation/CacheManager.h"

namespace {
struct ClassEntry {
  // Identifiers are matched from the front of the table; a null creator marks a class that is
  // known but cannot be made yet.
  CLSID clsid;
  ComponentCreator creator;
};

// The classes of the core module in the order their identifiers are compared. Only the cache
// manager lives in this library; the others get their creators from their own libraries.
struct ClassTable {
  std::mutex lock;
  std::vector<ClassEntry> entries{
      {CLSID_CacheManager, &CreateComponentOf<CacheManager>},
      {CLSID_UsbAtomList, nullptr},
      {CLSID_UsbPacketList, nullptr},
      {CLSID_CombinationStream, nullptr},
      {CLSID_FileStream, nullptr},
      {CLSID_TransactionList, nullptr},
      {CLSID_SofInfo, nullptr},
      {CLSID_UsbEventList, nullptr},
      {CLSID_UsbItemList, nullptr},
      {CLSID_UsbViewItemComposer, nullptr},
      {CLSID_UsbDataBase, nullptr},
      {CLSID_VarLenRecordSet, nullptr},
      {CLSID_ImageBuilderForDisplay, nullptr},
      {CLSID_ImageBuilderForPrint, nullptr},
      {CLSID_UsbViewDatabase, nullptr},
      {CLSID_UsbSetupContentsTree, nullptr},
      {CLSID_UsbAtomListSnapshot, nullptr},
      {CLSID_UsbPacketListSnapshot, nullptr},
      {CLSID_UsbEventListSnapshot, nullptr},
      {CLSID_SofInfoSnapshot, nullptr},
      {CLSID_TransactionListSnapshot, nullptr},
      {CLSID_UsbItemListSnapshot, nullptr},
      {CLSID_VarLenRecordSetSnapshot, nullptr},
  };
};

ClassTable& Table() {
  // Built on first use, so a static initialiser in another source file can register a class
  // whatever the initialisation order.
  static ClassTable table;
  return table;
}
}  // namespace

void RegisterComponentClass(const CLSID& clsid, ComponentCreator creator) {
  ClassTable& t = Table();
  std::lock_guard g(t.lock);
  for (ClassEntry& e : t.entries) {
    if (e.clsid == clsid) {
      e.creator = creator;
      return;
    }
  }
  // An identifier not listed yet gets its own entry, so later registrations find and overwrite it.
  t.entries.push_back({clsid, creator});
}

HRESULT CreateComponentInstance(REFCLSID clsid, IUnknown*, DWORD, REFIID iid, void** out) {
  ComponentCreator creator = nullptr;
  {
    ClassTable& t = Table();
    std::lock_guard g(t.lock);
    for (const ClassEntry& e : t.entries) {
      if (e.clsid == clsid) {
        // Only the pointer is copied under the lock. The creator runs after the lock is released,
        // so a constructor may itself create or register components without deadlocking on the
        // non-recursive mutex.
        creator = e.creator;
        break;
      }
    }
  }
  // Tested before out, so a class without a creator gives this answer even when out is null.
  if (!creator) return REGDB_E_CLASSNOTREG;
  if (!out) return E_POINTER;
  return creator(iid, out);
}
