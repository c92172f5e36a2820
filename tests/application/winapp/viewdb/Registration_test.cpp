#include <gtest/gtest.h>

#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/records/VarLenRecordSet.h"
#include "application/winapp/usbdb/transactions/UsbSetupContentsTree.h"
#include "application/winapp/viewdb/UsbViewDatabase.h"
#include "platform/com/comptr.h"

// What the core module registers at start-up makes every packet-database class creatable by
// its class identifier, the view side and the setup contents tree included.
TEST(PacketDatabaseClasses, RegisteredClassesAreCreatableByIdentifier) {
  UsbDB::RegisterUsbDataBaseClass();
  UsbDB::RegisterUsbViewDatabaseClass();
  struct Case {
    const char* name;
    CLSID clsid;
    IID iid;
  } cases[] = {
      {"database", CLSID_UsbDataBase, UsbDB::IUsbDataBase::iid},
      {"view database", CLSID_UsbViewDatabase, UsbDB::IUsbViewDatabase::iid},
      {"composer", CLSID_UsbViewItemComposer, UsbDB::IUsbViewItemComposer::iid},
      {"contents tree", CLSID_UsbSetupContentsTree, UsbDB::IUsbSetupContentsTree::iid},
      {"atom list", CLSID_UsbAtomList, IID_IUnknown},
  };
  for (const Case& c : cases) {
    ComPtr<IUnknown> object;
    EXPECT_EQ(CreateComponentInstance(c.clsid, nullptr, 0, c.iid, object.PutVoid()), S_OK) << c.name;
    EXPECT_TRUE(object) << c.name;
  }
}
