// Component creation by class identifier, without any registry: a table of the classes built
// into the core module. Each class is entered with its identifier; the libraries that hold the
// classes fill in their creators with RegisterComponentClass at start-up. A class whose creator
// is not registered answers REGDB_E_CLASSNOTREG, like an identifier that is not in the table.
#pragma once

#include <new>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/unknown.h"

// Makes an object of one class and asks it for iid; on success *out holds the only reference.
using ComponentCreator = HRESULT (*)(REFIID iid, void** out);

// Sets (or, with null, clears) the creator of a class. Any identifier may be registered.
void RegisterComponentClass(const CLSID& clsid, ComponentCreator creator);

// The argument shape of CoCreateInstance; outer and context are ignored.
// REGDB_E_CLASSNOTREG for a class that has no creator, E_POINTER without out, E_OUTOFMEMORY
// when there is no storage, else the result of the class's QueryInterface.
HRESULT CreateComponentInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);

// The ordinary creator: construct RCObject2<T> (count 0) and ask it for iid, which takes the first
// reference; when the class does not answer iid the object is destroyed and the QueryInterface
// result returned.
template <class T>
HRESULT CreateComponentOf(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* obj = new (std::nothrow) RCObject2<T>();
  if (!obj) return E_OUTOFMEMORY;
  const HRESULT hr = obj->QueryInterface(iid, out);
  if (FAILED(hr)) delete obj;
  return hr;
}

// The creator of classes made by their own creator with one reference (and their setup step):
// ask for iid, then drop the creator's reference.
template <class T>
HRESULT CreateReferencedComponentOf(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  T* obj = nullptr;
  if (!RCObject2<T>::Create(&obj)) return E_OUTOFMEMORY;
  const HRESULT hr = obj->QueryInterface(iid, out);
  static_cast<RCObject2<T>*>(obj)->Release();
  return hr;
}

// The class identifiers of the table.
inline constexpr CLSID CLSID_CacheManager = MakeGuid("439EE019-D51F-4405-9FD4-9EE41687FD4A");
inline constexpr CLSID CLSID_UsbAtomList = MakeGuid("6CDCB11F-E607-4792-85B9-DBBEF66CB6E2");
inline constexpr CLSID CLSID_UsbPacketList = MakeGuid("D6E6439D-0701-4197-8A59-5CD93CEF87AA");
inline constexpr CLSID CLSID_CombinationStream = MakeGuid("1884AF79-91CE-4341-877B-79E4881BE7FB");
inline constexpr CLSID CLSID_FileStream = MakeGuid("1CA3B7A2-4288-4143-9082-A1E9D3DB27FF");
inline constexpr CLSID CLSID_TransactionList = MakeGuid("D59275CC-2362-4467-9C00-F9A193025091");
inline constexpr CLSID CLSID_SofInfo = MakeGuid("B1063EEB-4EC1-4ABF-92E4-580F7B219B74");
inline constexpr CLSID CLSID_UsbEventList = MakeGuid("06EAC5BC-20CC-4E90-857C-24DF9C0B8AC0");
inline constexpr CLSID CLSID_UsbItemList = MakeGuid("561DC2E8-A06C-4061-9607-DFE062C9EF78");
inline constexpr CLSID CLSID_UsbViewItemComposer = MakeGuid("CFE47446-4DFD-4DCB-B2AF-586F334EC8ED");
inline constexpr CLSID CLSID_UsbDataBase = MakeGuid("F8D305DD-D7BD-4E0C-90A2-57E6F91C202F");
inline constexpr CLSID CLSID_VarLenRecordSet = MakeGuid("461A9A29-199B-4BC3-AEBD-F343F8D1A12C");
inline constexpr CLSID CLSID_ImageBuilderForDisplay = MakeGuid("68F53B73-2BDC-4E5C-9E35-68012EB2BDAF");
inline constexpr CLSID CLSID_ImageBuilderForPrint = MakeGuid("7026B5E0-6CB9-452A-B6BA-980228B8658C");
inline constexpr CLSID CLSID_UsbViewDatabase = MakeGuid("44CFD099-8A97-43B2-BCEA-8213C7AB343B");
inline constexpr CLSID CLSID_UsbSetupContentsTree = MakeGuid("589F3C4A-D1ED-4697-BB89-3ABDE70CBDD8");
inline constexpr CLSID CLSID_UsbAtomListSnapshot = MakeGuid("BAAAA618-1737-47F7-A3CB-143D4E029A01");
inline constexpr CLSID CLSID_UsbPacketListSnapshot = MakeGuid("EB601073-EDD6-4BD6-8D58-B0B2AE4EB5E0");
inline constexpr CLSID CLSID_UsbEventListSnapshot = MakeGuid("2816F461-702A-4DF8-8C15-B955FAE0B0A4");
inline constexpr CLSID CLSID_SofInfoSnapshot = MakeGuid("88869399-5BF0-4A37-AE32-039D4B651D0E");
inline constexpr CLSID CLSID_TransactionListSnapshot = MakeGuid("0C399AB3-D035-4B69-B23A-94F81A78E580");
inline constexpr CLSID CLSID_UsbItemListSnapshot = MakeGuid("DB54B84D-A0EC-42A9-91F0-38CACA9F5991");
inline constexpr CLSID CLSID_VarLenRecordSetSnapshot = MakeGuid("50F05AA1-F228-41C4-AC34-D6906C5F9900");
