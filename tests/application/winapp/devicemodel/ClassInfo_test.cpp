/*
 * Exercises the class-setting model, in which a total holds devices by address, and a device holds
 * one conjunction plus numbered interfaces that each have a conjunction too. A conjunction lists
 * endpoint addresses and candidate variations, one of which may be selected, and a variation ties
 * endpoint types to addresses. The tests build such trees through the create functions, change
 * them at one level and look at the effect at another, above all at the modified flag and at the
 * device snapshot made by BuildDevice. Endpoint types and class entries are told apart by object
 * identity, so the tests compare pointers and not only values.
 */
#include "application/winapp/devicemodel/ClassInfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "tests/application/winapp/devicemodel/ClassInfoFakes.h"
#include "tests/application/winapp/devicemodel/DeviceModelTestSupport.h"

namespace {

using namespace UsbDB;
using classinfotest::MakeSpec;
using classinfotest::MakeType;
using DescParse::IClassVendorSpecific;

// Runs the enumerator to its end, so a second call on the same one finds nothing more. Tests that
// look again ask the model for a new enumerator.
template <class I>
std::vector<ComPtr<I>> All(IEnumTemplate<I*>* e) {
  std::vector<ComPtr<I>> out;
  for (;;) {
    I* item = nullptr;
    if (e->Next(1, &item, nullptr) != S_OK) break;
    // Next hands over a reference that the caller owns. Attach takes it as it is, while an
    // ordinary ComPtr construction would add another one and leak the object.
    out.push_back(ComPtr<I>::Attach(item));
  }
  return out;
}

// Keeps the order and the duplicates of the enumerator. The bytes are widened to int so that they
// compare with plain number lists and print as numbers when a test fails.
std::vector<int> Addresses(IClassInfo_Conjunction* c) {
  ComPtr<IEnumEndpointAddresses> e;
  EXPECT_TRUE(c->EnumEndpointAddresses(&e));
  std::vector<int> out;
  for (BYTE a = 0; e->Next(1, &a, nullptr) == S_OK;) out.push_back(a);
  return out;
}

// Uses EXPECT because ASSERT needs a function returning void. After a failure the result may be
// null, and callers use it without a check.
ComPtr<IClassInfo_Conjunction> ConjunctionOf(IClassInfo_Device* d) {
  ComPtr<IClassInfo_Conjunction> c;
  EXPECT_TRUE(d->GetConjunction(&c));
  return c;
}

// A null class entry is accepted and gives a variation that can still hold endpoint types.
ComPtr<IClassInfo_Variation> NewVariation(IClassVendorSpecific* specific) {
  ComPtr<IClassInfo_Variation> v;
  EXPECT_TRUE(CreateClassInfoVariation(specific, &v));
  return v;
}

// ---------------------------------------------------------------------------------------------
// Modification tracking

struct Tracking {
  ComPtr<IClassInfo_Device> device;
  ComPtr<IClassInfo_Conjunction> conjunction;
  ComPtr<IClassInfo_Variation> selected, other;
  // Kept so that a row can reach the interface's conjunction directly, without going through the
  // device whose flag it checks.
  ComPtr<IClassInfo_Interface> iface;
  // Made anew for each Tracking and stored at 0x81 by MakeTracking, so a row can set the very same
  // type object there again.
  ComPtr<IEndpointType> bulk = MakeType("Bulk");
};

// A device with two candidates (one selected), endpoint 0x81 listed and typed in the selected
// one, interface 2 with an empty conjunction; modification cleared.
Tracking MakeTracking() {
  Tracking t;
  auto specific = MakeSpec("a", 8, 6, 80, {t.bulk});
  EXPECT_TRUE(CreateClassInfoDevice(5, specific.Get(), &t.device));
  t.conjunction = ConjunctionOf(t.device.Get());
  t.selected = NewVariation(specific.Get());
  t.other = NewVariation(MakeSpec("b", 3, 0, 0).Get());
  t.conjunction->AddVariation(t.selected.Get());
  t.conjunction->AddVariation(t.other.Get());
  t.conjunction->SelectVariation(t.selected.Get());
  t.conjunction->AddEndpointAddress(0x81);
  t.selected->SetEndpointType(0x81, t.bulk.Get());
  EXPECT_TRUE(CreateClassInfoInterface(2, specific.Get(), &t.iface));
  t.device->SetInterface(2, t.iface.Get());
  // The calls above are themselves changes, so the flag is cleared last. Anything the table
  // reports afterwards comes from the row's own action.
  t.device->ClearModified();
  EXPECT_FALSE(t.device->IsModified());
  return t;
}

// Each row does one thing to a fresh model and states whether the device counts as modified. Calls
// without effect, such as removing something absent or selecting the selected candidate, leave the
// flag alone, but setting an endpoint's present type again does raise it. A type change in a
// candidate that is not selected does not reach the device.
TEST(ClassInfoModel, ModificationTrackingTable) {
  struct Row {
    const char* what;
    std::function<void(Tracking&)> act;
    bool modified;
  };
  const Row rows[] = {
      {"nothing", [](Tracking&) {}, false},
      {"select the selected one again", [](Tracking& t) { t.conjunction->SelectVariation(t.selected.Get()); }, false},
      {"select another", [](Tracking& t) { t.conjunction->SelectVariation(t.other.Get()); }, true},
      {"select none", [](Tracking& t) { t.conjunction->SelectVariation(nullptr); }, true},
      {"add a candidate", [](Tracking& t) { t.conjunction->AddVariation(NewVariation(nullptr).Get()); }, true},
      {"add an endpoint address", [](Tracking& t) { t.conjunction->AddEndpointAddress(0x02); }, true},
      {"remove an absent endpoint address", [](Tracking& t) { t.conjunction->RemoveEndpointAddress(0x03); }, false},
      {"remove a listed endpoint address", [](Tracking& t) { t.conjunction->RemoveEndpointAddress(0x81); }, true},
      {"type an endpoint of the selected variation",
       [](Tracking& t) { t.selected->SetEndpointType(0x02, MakeType("Int", 3).Get()); }, true},
      {"give an endpoint the type it already has", [](Tracking& t) { t.selected->SetEndpointType(0x81, t.bulk.Get()); },
       true},
      {"untype an endpoint without a type", [](Tracking& t) { t.selected->SetEndpointType(0x02, nullptr); }, false},
      {"type an endpoint of a candidate not selected",
       [](Tracking& t) { t.other->SetEndpointType(0x02, MakeType("Int", 3).Get()); }, false},
      {"set an interface", [](Tracking& t) { t.device->SetInterface(7, t.iface.Get()); }, true},
      {"remove an absent interface", [](Tracking& t) { t.device->RemoveInterface(9); }, false},
      {"remove an interface", [](Tracking& t) { t.device->RemoveInterface(2); }, true},
      {"change an interface's conjunction",
       [](Tracking& t) {
         // The change is made two levels below the device, in the conjunction of interface 2, and
         // the device still has to report it.
         ComPtr<IClassInfo_Conjunction> c;
         t.iface->GetConjunction(&c);
         c->AddEndpointAddress(0x01);
       },
       true},
      {"clear the device", [](Tracking& t) { t.device->Clear(); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new model for each row keeps one row's change from showing up in the next.
    Tracking t = MakeTracking();
    row.act(t);
    EXPECT_EQ(t.device->IsModified(), row.modified);
    // Clearing goes down to both variations, selected or not. This matters for the row that types
    // an endpoint of the other candidate, where the device reports no change at all beforehand.
    EXPECT_TRUE(t.device->ClearModified());
    EXPECT_FALSE(t.device->IsModified());
    EXPECT_FALSE(t.selected->IsModified());
    EXPECT_FALSE(t.other->IsModified());
  }
}

// GetDevice needs what this fixture provides: the plain test further down, which does without it,
// sees the call fail.
class ClassInfoTotal : public devmodeltest::DescribedTest {};

TEST_F(ClassInfoTotal, LookingAtAnAddressChangesNothingAndRemovalIsTracked) {
  ComPtr<IClassInfo_Total> total;
  ASSERT_TRUE(CreateClassInfoTotal(&total));
  ComPtr<IClassInfo_Device> first, again;
  // The first request for an address creates the device and later ones return the same object.
  // Neither counts as a modification of the total.
  ASSERT_TRUE(total->GetDevice(9, &first));
  ASSERT_TRUE(total->GetDevice(9, &again));
  EXPECT_EQ(first.Get(), again.Get());
  EXPECT_EQ(first->GetAddress(), 9);
  EXPECT_FALSE(total->IsModified());

  ComPtr<IClassInfo_Device> other;
  ASSERT_TRUE(total->GetDevice(3, &other));
  // Address 4 was not asked for before, so there is no device to remove and the call reports
  // false.
  EXPECT_FALSE(total->RemoveDevice(4));
  ASSERT_TRUE(total->RemoveDevice(9));
  ASSERT_TRUE(total->RemoveDevice(3));
  EXPECT_TRUE(total->IsModified());
  ComPtr<IEnumClassInfoDevices> removed;
  ASSERT_TRUE(total->EnumRemovedDevices(&removed));
  auto list = All(removed.Get());
  ASSERT_EQ(list.size(), 2u);
  // Removed devices come in address order: 9 was removed before 3, yet 3 is listed first.
  EXPECT_EQ(list[0]->GetAddress(), 3);
  EXPECT_EQ(list[1]->GetAddress(), 9);

  // Looking at a removed address again makes a fresh device and takes it out of the removed set.
  // The fresh device counts as changed: the removed one's assignment still has to be dropped.
  ComPtr<IClassInfo_Device> fresh;
  ASSERT_TRUE(total->GetDevice(9, &fresh));
  // The variable first still holds the removed object, so its memory cannot have been reused and
  // different pointers really mean different devices.
  EXPECT_NE(fresh.Get(), first.Get());
  EXPECT_TRUE(fresh->IsModified());
  ASSERT_TRUE(total->EnumRemovedDevices(&removed));
  list = All(removed.Get());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->GetAddress(), 3);

  ConjunctionOf(fresh.Get())->AddEndpointAddress(1);
  ComPtr<IEnumClassInfoDevices> devices;
  ASSERT_TRUE(total->EnumDevices(&devices));
  // Only address 9 is left. Address 3 was removed and not asked for again.
  ASSERT_EQ(All(devices.Get()).size(), 1u);
  // Clearing also empties the set of removed devices. Otherwise address 3 would still be listed
  // there as a pending removal.
  ASSERT_TRUE(total->ClearModified());
  EXPECT_FALSE(total->IsModified());
  EXPECT_FALSE(fresh->IsModified());
  ASSERT_TRUE(total->EnumRemovedDevices(&removed));
  EXPECT_TRUE(All(removed.Get()).empty());
}

TEST(ClassInfoTotalWithoutDescription, GetDeviceFails) {
  ComPtr<IClassInfo_Total> total;
  ASSERT_TRUE(CreateClassInfoTotal(&total));
  ComPtr<IClassInfo_Device> device;
  // Without a description the device cannot be made, and the failed call must not leave an entry
  // behind in the enumeration below.
  EXPECT_FALSE(total->GetDevice(1, &device));
  ComPtr<IEnumClassInfoDevices> devices;
  ASSERT_TRUE(total->EnumDevices(&devices));
  EXPECT_TRUE(All(devices.Get()).empty());
}

// ---------------------------------------------------------------------------------------------

TEST(ClassInfoModel, AnEndpointTypeBelongsToOneAddress) {
  // Within a variation a type object sits at one address at most. Here bulkIn goes from 0x81 to
  // 0x83 and then to 0x02, where it pushes out bulkOut, so 0x02 is the only address of the three
  // with a type at the end.
  auto bulkIn = MakeType("Bulk-In"), bulkOut = MakeType("Bulk-Out");
  auto v = NewVariation(nullptr);
  v->SetEndpointType(0x81, bulkIn.Get());
  v->SetEndpointType(0x02, bulkOut.Get());
  v->SetEndpointType(0x83, bulkIn.Get());  // moves from 0x81
  ComPtr<IEndpointType> t;
  EXPECT_FALSE(v->GetEndpointType(0x81, &t));
  ASSERT_TRUE(v->GetEndpointType(0x83, &t));
  EXPECT_EQ(t.Get(), bulkIn.Get());
  v->SetEndpointType(0x02, bulkIn.Get());  // replaces 0x02's type and leaves 0x83
  EXPECT_FALSE(v->GetEndpointType(0x83, &t));
  ASSERT_TRUE(v->GetEndpointType(0x02, &t));
  EXPECT_EQ(t.Get(), bulkIn.Get());
  ComPtr<IClassVendorSpecific> specific;
  // The variation was made with a null class entry, which GetSpecific reports as false.
  EXPECT_FALSE(v->GetSpecific(&specific));
}

TEST(ClassInfoModel, RemovingAnEndpointClearsItsTypeInTheSelectedVariationOnly) {
  auto type = MakeType("Bulk");
  ComPtr<IClassInfo_Conjunction> c;
  ASSERT_TRUE(CreateClassInfoConjunction(nullptr, &c));
  auto selected = NewVariation(nullptr), other = NewVariation(nullptr);
  c->AddVariation(selected.Get());
  c->AddVariation(other.Get());
  c->SelectVariation(selected.Get());
  c->AddEndpointAddress(0x81);
  c->AddEndpointAddress(0x02);
  // Listing an address twice keeps both entries, giving 0x81, 0x02, 0x81. One removal takes out
  // only the first of them, which leaves 0x02, 0x81.
  c->AddEndpointAddress(0x81);
  selected->SetEndpointType(0x81, type.Get());
  other->SetEndpointType(0x81, type.Get());
  ASSERT_TRUE(c->RemoveEndpointAddress(0x81));
  EXPECT_EQ(Addresses(c.Get()), (std::vector<int>{0x02, 0x81}));
  ComPtr<IEndpointType> t;
  // The type goes although 0x81 is still listed once, so callers cannot take a listed address as a
  // sign that its type survived. The unselected candidate keeps its own.
  EXPECT_FALSE(selected->GetEndpointType(0x81, &t));
  EXPECT_TRUE(other->GetEndpointType(0x81, &t));
}

// An empty result of GetSelectedVariation has two meanings, told apart by the return value: true
// when there are no candidates, false when there are some but none is selected. BuildDevice and
// the export make the same distinction.
TEST(ClassInfoModel, SelectionAndEnumeratorsHandedOutEarlier) {
  ComPtr<IClassInfo_Conjunction> c;
  ASSERT_TRUE(CreateClassInfoConjunction(nullptr, &c));
  ComPtr<IClassInfo_Variation> selected;
  ASSERT_TRUE(c->GetSelectedVariation(&selected));  // no candidates: nothing, and true
  EXPECT_FALSE(selected);
  ComPtr<IEnumClassInfoVariations> before;
  // An enumerator is a snapshot. This one is taken while the conjunction is empty and stays empty
  // after a candidate is added.
  ASSERT_TRUE(c->EnumVariations(&before));
  auto v = NewVariation(nullptr);
  c->AddVariation(v.Get());
  EXPECT_FALSE(c->GetSelectedVariation(&selected));  // candidates, none selected
  EXPECT_TRUE(All(before.Get()).empty());
  ComPtr<IEnumClassInfoVariations> after;
  ASSERT_TRUE(c->EnumVariations(&after));
  EXPECT_EQ(All(after.Get()).size(), 1u);

  ComPtr<IClassInfo_Device> d;
  ASSERT_TRUE(CreateClassInfoDevice(1, nullptr, &d));
  ComPtr<IClassInfo_Interface> i3, i1;
  ASSERT_TRUE(CreateClassInfoInterface(3, nullptr, &i3));
  ASSERT_TRUE(CreateClassInfoInterface(1, nullptr, &i1));
  d->SetInterface(3, i3.Get());
  ComPtr<IEnumClassInfoInterfaces> early;
  ASSERT_TRUE(d->EnumInterfaces(&early));
  // Interface 1 is set after interface 3 but is listed before it, because interfaces are
  // enumerated by number. The earlier enumerator still shows interface 3 alone.
  d->SetInterface(1, i1.Get());
  EXPECT_EQ(All(early.Get()).size(), 1u);
  ComPtr<IEnumClassInfoInterfaces> late;
  ASSERT_TRUE(d->EnumInterfaces(&late));
  auto list = All(late.Get());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->GetInterfaceNumber(), 1);
  EXPECT_EQ(list[1]->GetInterfaceNumber(), 3);
}

// Matching goes by the class entry object and not by its key. Entries a and b have the same codes
// but get a candidate each, while a second request for a returns the first candidate.
TEST(ClassInfoModel, FindOrAddVariationReusesTheCandidateOfTheSameClassEntry) {
  auto a = MakeSpec("a", 3, 0, 0), b = MakeSpec("b", 3, 0, 0);
  ComPtr<IClassInfo_Conjunction> c;
  ASSERT_TRUE(CreateClassInfoConjunction(nullptr, &c));
  ComPtr<IClassInfo_Variation> va, vb, va2;
  ASSERT_TRUE(FindOrAddVariation(c.Get(), a.Get(), &va));
  ASSERT_TRUE(FindOrAddVariation(c.Get(), b.Get(), &vb));  // equal key, another object
  ASSERT_TRUE(FindOrAddVariation(c.Get(), a.Get(), &va2));
  EXPECT_NE(va.Get(), vb.Get());
  EXPECT_EQ(va.Get(), va2.Get());
  ComPtr<IEnumClassInfoVariations> e;
  ASSERT_TRUE(c->EnumVariations(&e));
  EXPECT_EQ(All(e.Get()).size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Building snapshots

int32_t EndpointType(IUsbDevice* device, BYTE address) {
  // Returns the attributes of the endpoint descriptor, which for these types is the USB transfer
  // type: 1 isochronous, 2 bulk, 3 interrupt. An absent endpoint gives -1, a value no attribute
  // byte can have.
  ComPtr<IEndpointDesc> desc;
  if (!device->GetEndpointDesc(0, address, &desc)) return -1;
  return desc->GetAttributes();
}

TEST(ClassInfoBuild, ClassNotZeroBuildsASingleFunctionDevice) {
  auto interrupt = MakeType("Interrupt-In", 3), bulk = MakeType("Bulk-Out", 2);
  auto specific = MakeSpec("hid", 3, 0, 0, {interrupt, bulk});
  ComPtr<IClassInfo_Device> d;
  ASSERT_TRUE(CreateClassInfoDevice(4, specific.Get(), &d));
  ComPtr<IUsbDevice> built;
  // Success alone does not mean that there is a device. Without candidates the call returns true
  // and leaves the pointer null, so callers must test both.
  ASSERT_TRUE(d->BuildDevice(2, &built));  // nothing selected: nothing built
  EXPECT_FALSE(built);

  auto c = ConjunctionOf(d.Get());
  auto v = NewVariation(specific.Get());
  c->AddVariation(v.Get());
  EXPECT_FALSE(d->BuildDevice(2, &built));  // a candidate, none selected
  c->SelectVariation(v.Get());
  v->SetEndpointType(0x81, interrupt.Get());
  v->SetEndpointType(0x02, bulk.Get());
  // Interfaces do not count for a device whose definition names its class.
  ComPtr<IClassInfo_Interface> i;
  ASSERT_TRUE(CreateClassInfoInterface(0, specific.Get(), &i));
  d->SetInterface(0, i.Get());
  auto iv = NewVariation(specific.Get());
  ComPtr<IClassInfo_Conjunction> ic;
  i->GetConjunction(&ic);
  ic->AddVariation(iv.Get());
  ic->SelectVariation(iv.Get());
  // Address 0x85 is typed only through the interface, so finding it in the built device would mean
  // that interfaces had been merged in.
  iv->SetEndpointType(0x85, MakeType("Iso", 1).Get());

  ASSERT_TRUE(d->BuildDevice(2, &built));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->GetSpeed(), 2);
  EXPECT_EQ(EndpointType(built.Get(), 0x81), 3);
  EXPECT_EQ(EndpointType(built.Get(), 0x02), 2);
  EXPECT_EQ(EndpointType(built.Get(), 0x85), -1);
}

TEST(ClassInfoBuild, ClassZeroBuildsACompositeDeviceFromItsInterfaces) {
  auto none = MakeSpec("none", 0, 0, 0);
  auto storage = MakeSpec("msc", 8, 6, 80, {MakeType("Bulk-In"), MakeType("Bulk-Out")});
  auto hid = MakeSpec("hid", 3, 1, 2, {MakeType("Interrupt-In", 3)});
  ComPtr<IClassInfo_Device> d;
  ASSERT_TRUE(CreateClassInfoDevice(4, nullptr, &d));
  auto c = ConjunctionOf(d.Get());
  auto v = NewVariation(none.Get());
  c->AddVariation(v.Get());
  c->SelectVariation(v.Get());
  v->SetEndpointType(0x8F, MakeType("Device-level", 3).Get());  // not part of a composite device

  // Returns the variation even when select is false. In that case it was not added to the
  // conjunction, so typing its endpoints has no effect on the device.
  auto addInterface = [&](BYTE number, IClassVendorSpecific* specific, bool select) {
    ComPtr<IClassInfo_Interface> i;
    EXPECT_TRUE(CreateClassInfoInterface(number, specific, &i));
    d->SetInterface(number, i.Get());
    ComPtr<IClassInfo_Conjunction> ic;
    i->GetConjunction(&ic);
    auto iv = NewVariation(specific);
    if (select) {
      ic->AddVariation(iv.Get());
      ic->SelectVariation(iv.Get());
    }
    return iv;
  };
  ComPtr<IUsbDevice> built;
  ASSERT_TRUE(d->BuildDevice(1, &built));  // no interfaces: an empty composite device
  ASSERT_TRUE(built);
  EXPECT_EQ(EndpointType(built.Get(), 0x8F), -1);

  std::vector<ComPtr<IEndpointType>> types;
  // The types are fetched in the order given to MakeSpec, so index 0 is the bulk IN type and index
  // 1 the bulk OUT type.
  storage->EnumEndpointTypes(&types);
  auto v1 = addInterface(1, storage.Get(), true);
  v1->SetEndpointType(0x81, types[0].Get());
  v1->SetEndpointType(0x02, types[1].Get());
  auto v0 = addInterface(0, hid.Get(), false);  // no selection: contributes nothing
  v0->SetEndpointType(0x83, MakeType("x", 3).Get());

  ASSERT_TRUE(d->BuildDevice(1, &built));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->GetSpeed(), 1);
  EXPECT_EQ(EndpointType(built.Get(), 0x81), 2);
  EXPECT_EQ(EndpointType(built.Get(), 0x02), 2);
  EXPECT_EQ(EndpointType(built.Get(), 0x83), -1);
  EXPECT_EQ(EndpointType(built.Get(), 0x8F), -1);

  // An interface with candidates but none selected stops the build.
  ComPtr<IClassInfo_Interface> bad;
  ASSERT_TRUE(CreateClassInfoInterface(2, hid.Get(), &bad));
  ComPtr<IClassInfo_Conjunction> bc;
  bad->GetConjunction(&bc);
  bc->AddVariation(NewVariation(hid.Get()).Get());
  d->SetInterface(2, bad.Get());
  // Interface 0, with no candidates at all, was merely skipped above. Interface 2 has a candidate
  // and no choice, and that fails the whole build.
  EXPECT_FALSE(d->BuildDevice(1, &built));
}

// For class 0xFF the vendor, product and release words are compared and sub-class and protocol are
// ignored: 1, 2 equals 9, 9 as long as the words agree. For other classes the three codes are
// compared and the words are ignored.
TEST(ClassInfoKeys, SpecKeyEqualsTable) {
  auto key = [](uint8_t c, uint8_t s, uint8_t p, uint16_t v, uint16_t pr, uint16_t r) {
    DescParse::SpecKey k;
    k.classCode = c, k.subClass = s, k.protocol = p, k.vendorId = v, k.productId = pr, k.deviceRelease = r;
    return k;
  };
  struct Row {
    DescParse::SpecKey a, b;
    bool equal;
  };
  const Row rows[] = {
      {key(0xFF, 1, 2, 0x1234, 5, 6), key(0xFF, 9, 9, 0x1234, 5, 6), true},   // vendor: codes decide
      {key(0xFF, 1, 2, 0x1234, 5, 6), key(0xFF, 1, 2, 0x1234, 5, 7), false},  // release differs
      {key(3, 1, 2, 0x0001, 0, 0), key(3, 1, 2, 0x0002, 9, 9), true},         // class: words not compared
      {key(3, 1, 2, 0xFFFF, 0, 0), key(3, 1, 1, 0xFFFF, 0, 0), false},        // protocol differs
      {key(3, 1, 2, 0xFFFF, 0, 0), key(8, 1, 2, 0xFFFF, 0, 0), false},        // class differs
      {key(0, 0, 0, 0, 0, 0), key(0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF), true},
  };
  // Both orders are checked, since the comparison must not depend on which key comes first.
  for (const Row& r : rows) {
    EXPECT_EQ(SpecKeyEquals(r.a, r.b), r.equal);
    EXPECT_EQ(SpecKeyEquals(r.b, r.a), r.equal);
  }
}

}  // namespace
