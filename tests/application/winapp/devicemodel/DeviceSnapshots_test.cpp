// Snapshot lookups and learning: endpoint numbers and descriptions, transfer types learned
// afterwards, interface endpoint maps, and the creators' rules.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "tests/application/winapp/devicemodel/DeviceModelTestSupport.h"

using namespace UsbDB;
using namespace devmodeltest;

namespace {

// An endpoint type that carries nothing but its transfer type. IsOut answers false even for
// entries the tests put in the OUT row of a table, so what the tests expect depends on the row and
// not on this answer.
class FakeEndpointType : public RCObjectRootEx<RCObjectMultiThreadModel>, public IEndpointType {
 public:
  bool Setup(int type) {
    type_ = static_cast<uint8_t>(type);
    return true;
  }
  const char* GetDisplayName() override { return nullptr; }
  uint8_t GetAttributes() override { return type_; }
  bool IsOut() override { return false; }

 private:
  uint8_t type_ = 0;
};

ComPtr<IEndpointType> Type(int type) {
  IEndpointType* t = nullptr;
  // The extra parentheses keep the macro from taking the comma between the template arguments for
  // one between macro arguments.
  EXPECT_TRUE((RCObject2<FakeEndpointType, int>::Create(&t, type)));
  return ComPtr<IEndpointType>::Attach(t);
}

// A null key asks for the class entry that belongs to no particular class. Its own key has class
// code 0, which the interface map test below relies on.
ComPtr<DescParse::IClassVendorSpecific> Generic() {
  ComPtr<DescParse::IClassVendorSpecific> specific;
  DescParse::FindClassSpecific(nullptr, &specific);
  return specific;
}

ComPtr<IUsbEndpoint> Endpoint(BYTE address, int32_t type, uint16_t perMicroframe = 1) {
  ComPtr<IUsbEndpoint> e;
  // The helpers use EXPECT and not ASSERT because an ASSERT can't be used in a function that
  // returns a value. A failed creation thus shows up here first and then in the test that uses the
  // empty pointer.
  EXPECT_TRUE(CreateUsbEndpointSS(address, type, perMicroframe, &e));
  return e;
}

// The endpoints are passed by value because the creator empties the vector it is given, which the
// second check confirms. The codes 8, 6, 0x50 differ on purpose from the class code 0 of the
// generic entry.
ComPtr<IUsbInterface> Interface(BYTE number, std::vector<ComPtr<IUsbEndpoint>> endpoints) {
  ComPtr<IUsbInterface> i;
  EXPECT_TRUE(CreateUsbInterfaceSS(number, 0, ClassCodes{8, 6, 0x50}, Generic().Get(), nullptr, number, endpoints, &i));
  EXPECT_TRUE(endpoints.empty());  // taken over
  return i;
}

ComPtr<IUsbConfiguration> Configuration(std::vector<ComPtr<IUsbInterface>> interfaces) {
  // Each interface gets a set of its own, keyed by its number. Two interfaces with the same number
  // would leave just the later one in the map.
  std::map<BYTE, ComPtr<IUsbInterfaceSet>> sets;
  for (const auto& i : interfaces) {
    ComPtr<IUsbInterfaceSet> set;
    EXPECT_TRUE(CreateUsbInterfaceSetSS(i->GetInterfaceNumber(), i.Get(), &set));
    sets[i->GetInterfaceNumber()] = set;
  }
  ComPtr<IUsbConfiguration> c;
  EXPECT_TRUE(CreateUsbConfigurationSS(2, 1, sets, &c));
  return c;
}

// Gives -1 when the device has no descriptor for this address byte, otherwise the transfer type.
int32_t TypeOf(IUsbDevice* device, BYTE address) {
  ComPtr<IEndpointDesc> desc;
  if (!device->GetEndpointDesc(0, address, &desc)) return -1;
  return desc->GetAttributes();
}

class DeviceSnapshots : public DescribedTest {};

TEST_F(DeviceSnapshots, FindEndpointNumberGivesTheLowestActiveNumberOfThatDirectionAndType) {
  // The first index is the direction (1 for IN, 0 for OUT) and the second the endpoint number.
  // Entries left null are inactive endpoints.
  ComPtr<IEndpointType> table[2][16];
  // Number 5 is filled in before number 2, and the lookup below must still give 2: the lowest
  // number wins, not the first one set.
  table[1][5] = Type(kTransferBulk);
  table[1][2] = Type(kTransferBulk);
  table[0][1] = Type(kTransferBulk);
  table[1][3] = Type(kTransferInterrupt);
  ComPtr<IUsbDevice> device;
  ASSERT_TRUE(CreateUsbDeviceSS(2, DeviceIdentity{0x0200, 0, 0, 0, 1, 2, 3}, nullptr, nullptr, table, &device));
  auto* endpoints = dynamic_cast<IEndpointCollection*>(device.Get());
  ASSERT_NE(endpoints, nullptr);
  EXPECT_EQ(endpoints->FindEndpointNumber(1, kTransferBulk), 2);
  EXPECT_EQ(endpoints->FindEndpointNumber(0, kTransferBulk), 1);
  EXPECT_EQ(endpoints->FindEndpointNumber(5, kTransferBulk), 1);  // any value but 1 is OUT
  EXPECT_EQ(endpoints->FindEndpointNumber(1, kTransferInterrupt), 3);
  // 0 means that nothing was found. It can't be mistaken for a hit, since number 0 is the control
  // endpoint.
  EXPECT_EQ(endpoints->FindEndpointNumber(1, kTransferIsochronous), 0);
  ComPtr<IUsbDevice> none;
  ASSERT_TRUE(CreateUsbDeviceSS(2, DeviceIdentity{}, nullptr, nullptr, nullptr, &none));
  EXPECT_EQ(dynamic_cast<IEndpointCollection*>(none.Get())->FindEndpointNumber(1, kTransferBulk), 0);
  ComPtr<IUsbDevice> unknown;
  ASSERT_TRUE(CreateUsbDeviceUnknownSS(-1, &unknown));
  // The learned type can be read with GetEndpointDesc, but the number lookup doesn't see it and
  // still gives 0.
  unknown->SetSpeedAndEndpointType(1, 0x82, kTransferBulk);
  EXPECT_EQ(dynamic_cast<IEndpointCollection*>(unknown.Get())->FindEndpointNumber(1, kTransferBulk), 0);
}

TEST_F(DeviceSnapshots, EndpointZeroIsTheDefaultControlEndpointExceptOnSimpleDevices) {
  ComPtr<IUsbDevice> device;
  // Three transactions per microframe set this endpoint apart from the default control endpoint,
  // which reports 1.
  ASSERT_TRUE(CreateUsbDeviceSS(2, DeviceIdentity{}, nullptr,
                                Configuration({Interface(0, {Endpoint(0x81, kTransferBulk, 3)})}).Get(), nullptr,
                                &device));
  ComPtr<IEndpointDesc> a, b;
  ASSERT_TRUE(device->GetEndpointDesc(0, 0x80, &a));
  ASSERT_TRUE(device->GetEndpointDesc(0, 0x00, &b));
  EXPECT_EQ(a.Get(), b.Get());  // one object for the process
  EXPECT_EQ(a->GetAttributes(), kTransferControl);
  EXPECT_EQ(a->GetTransactionsPerMicroframe(), 1);
  ASSERT_TRUE(device->GetEndpointDesc(0, 0x81, &b));
  EXPECT_EQ(b->GetAttributes(), kTransferBulk);
  EXPECT_EQ(b->GetTransactionsPerMicroframe(), 3);
  EXPECT_FALSE(device->GetEndpointDesc(0, 0x01, &b));  // the address byte must match exactly
  // 0x91 is 0x81 with bit 4 set. The device compares the whole byte, unlike the interface's own
  // map, which ignores that bit.
  EXPECT_FALSE(device->GetEndpointDesc(0, 0x91, &b));

  ComPtr<IUsbDevice> simple;
  ASSERT_TRUE(CreateSimpleDeviceSS(2, {Interface(0, {Endpoint(0x81, kTransferBulk)})}, Generic().Get(), &simple));
  // A simple device knows just the endpoints it was made with, so endpoint 0 is missing here with
  // interfaces and, further down, without them.
  EXPECT_FALSE(simple->GetEndpointDesc(0, 0x80, &b));
  EXPECT_EQ(TypeOf(simple.Get(), 0x81), kTransferBulk);
  ComPtr<IUsbDevice> noIf;
  ASSERT_TRUE(CreateSimpleDeviceSS_NoIf(2, {Endpoint(0x02, kTransferBulk)}, Generic().Get(), &noIf));
  EXPECT_FALSE(noIf->GetEndpointDesc(0, 0x00, &b));
  EXPECT_EQ(TypeOf(noIf.Get(), 0x02), kTransferBulk);
}

TEST_F(DeviceSnapshots, TheUnknownDeviceLearnsTransferTypesIntoEndpointsOfItsOwnPerLookup) {
  ComPtr<IUsbDevice> unknown;
  ASSERT_TRUE(CreateUsbDeviceUnknownSS(-1, &unknown));
  EXPECT_EQ(TypeOf(unknown.Get(), 0x81), -1);
  // The control endpoint is there before anything is learned, while 0x81 has to be learned first.
  EXPECT_EQ(TypeOf(unknown.Get(), 0x80), kTransferControl);
  EXPECT_TRUE(unknown->SetSpeedAndEndpointType(2, 0x81, kTransferInterrupt));
  EXPECT_TRUE(unknown->SetSpeedAndEndpointType(2, 0x02, kTransferBulk));
  EXPECT_EQ(unknown->GetSpeed(), 2);
  // Both descriptors are held at the same time. If the device reused one object for its answers,
  // the second lookup would change what the first pointer reports.
  ComPtr<IEndpointDesc> first, second;
  ASSERT_TRUE(unknown->GetEndpointDesc(0, 0x81, &first));
  ASSERT_TRUE(unknown->GetEndpointDesc(0, 0x02, &second));
  EXPECT_NE(first.Get(), second.Get());
  EXPECT_EQ(first->GetAttributes(), kTransferInterrupt);  // not overwritten by the later lookup
  EXPECT_EQ(second->GetAttributes(), kTransferBulk);
  EXPECT_EQ(TypeOf(unknown.Get(), 0x01), -1);  // the other direction
}

TEST_F(DeviceSnapshots, LearningUpdatesAnExistingEndpointOrAddsOneToTheFirstInterface) {
  ComPtr<IUsbDevice> bare;
  ASSERT_TRUE(CreateUsbDeviceSS(0, DeviceIdentity{}, nullptr, nullptr, nullptr, &bare));
  // Without a configuration the speed is still taken over and the call succeeds, but there is no
  // interface to hold the endpoint, so its lookup goes on failing.
  EXPECT_TRUE(bare->SetSpeedAndEndpointType(1, 0x81, kTransferBulk));
  EXPECT_EQ(bare->GetSpeed(), 1);
  EXPECT_EQ(TypeOf(bare.Get(), 0x81), -1);

  // The interfaces are kept in variables so that the test can look into them after the device has
  // learned. Interface 0 starts without endpoints, and interface 1 has 0x83 with an unknown type.
  ComPtr<IUsbInterface> first = Interface(0, {}), second = Interface(1, {Endpoint(0x83, kTransferUnknown)});
  ComPtr<IUsbDevice> device;
  ASSERT_TRUE(CreateUsbDeviceSS(2, DeviceIdentity{}, nullptr, Configuration({first, second}).Get(), nullptr, &device));
  // 0x83 exists, so its type is changed where it is. 0x04 exists nowhere and is added to the first
  // interface.
  EXPECT_TRUE(device->SetSpeedAndEndpointType(2, 0x83, kTransferInterrupt));
  EXPECT_TRUE(device->SetSpeedAndEndpointType(2, 0x04, kTransferBulk));
  EXPECT_EQ(TypeOf(device.Get(), 0x83), kTransferInterrupt);
  EXPECT_EQ(TypeOf(device.Get(), 0x04), kTransferBulk);
  auto* firstInfo = dynamic_cast<IUsbInterfaceInfo*>(first.Get());
  ASSERT_NE(firstInfo, nullptr);
  EXPECT_EQ(firstInfo->GetEndpointAttributes(0x04), kTransferBulk);  // the new one went to interface 0
  // With false as the last argument an address the interface doesn't have is refused, where the
  // device's learning above added one.
  EXPECT_EQ(first->SetEndpointType(0x05, kTransferBulk, false), false);

  ComPtr<IUsbDevice> noIf;
  ASSERT_TRUE(CreateSimpleDeviceSS_NoIf(2, {}, Generic().Get(), &noIf));
  // A device without an interface level can take a new endpoint itself. The simple device below
  // has that level but no interface in it, so it has no place for one and returns false.
  EXPECT_TRUE(noIf->SetSpeedAndEndpointType(1, 0x86, kTransferIsochronous));
  EXPECT_EQ(TypeOf(noIf.Get(), 0x86), kTransferIsochronous);
  ComPtr<IUsbDevice> emptySimple;
  ASSERT_TRUE(CreateSimpleDeviceSS(2, {}, Generic().Get(), &emptySimple));
  EXPECT_FALSE(emptySimple->SetSpeedAndEndpointType(1, 0x86, kTransferBulk));
}

TEST_F(DeviceSnapshots, AnInterfaceMapsEndpointsByNumberAndDirection) {
  ComPtr<IUsbInterface> i =
      Interface(0, {Endpoint(0x01, kTransferBulk), Endpoint(0x82, kTransferBulk), Endpoint(0x83, kTransferInterrupt)});
  auto* info = dynamic_cast<IUsbInterfaceInfo*>(i.Get());
  ASSERT_NE(info, nullptr);
  // Endpoint 1 exists here as OUT only, so asking for 1 IN gives the unknown type.
  EXPECT_EQ(info->GetEndpointAttributes(0x81), kTransferUnknown);
  EXPECT_EQ(info->GetEndpointAttributes(0x01), kTransferBulk);
  // Masking 0xF2 with 0x8F leaves 0x82, direction IN and number 2, which is the bulk endpoint.
  EXPECT_EQ(info->GetEndpointAttributes(0xF2), kTransferBulk);  // bits 4 to 6 are ignored
  ComPtr<IUsbEndpointInfo> found;
  // The first argument is the direction, 1 for IN. The bulk IN endpoint is 0x82, and the same
  // search with 0 finds 0x01.
  ASSERT_TRUE(info->FindEndpoint(1, kTransferBulk, &found));
  BYTE address = 0;
  EXPECT_EQ(*found->GetAddress(&address), 0x82);
  ASSERT_TRUE(info->FindEndpoint(0, kTransferBulk, &found));
  EXPECT_EQ(*found->GetAddress(&address), 0x01);
  EXPECT_FALSE(info->FindEndpoint(0, kTransferInterrupt, &found));
  ClassCodes codes;
  ASSERT_TRUE(i->GetClassCodes(&codes));  // the definition's key, not the descriptor's codes
  EXPECT_EQ(codes.classCode, 0);
}

TEST_F(DeviceSnapshots, ASimpleDeviceKeepsTheLaterOfTwoInterfacesWithOneNumber) {
  ComPtr<IUsbDevice> simple;
  ASSERT_TRUE(CreateSimpleDeviceSS(2, {Interface(1, {Endpoint(0x81, kTransferBulk)}),
                                       Interface(1, {Endpoint(0x82, kTransferBulk)})},
                                   Generic().Get(), &simple));
  // The endpoints go with their interface: the first interface 1 is replaced as a whole, so its
  // 0x81 isn't merged into the later one.
  EXPECT_EQ(TypeOf(simple.Get(), 0x81), -1);
  EXPECT_EQ(TypeOf(simple.Get(), 0x82), kTransferBulk);
}

TEST(DeviceSnapshotsWithoutDescription, NeitherADescribedNorTheUnknownDeviceCanBeMade) {
  // A plain TEST is used because the fixture would load the description. After a fixture suite in
  // the same process, this holds because its teardown released the description.
  ASSERT_FALSE(DescParse::IsDescriptionLoaded());
  ComPtr<IUsbDevice> device;
  EXPECT_FALSE(CreateUsbDeviceSS(2, DeviceIdentity{}, nullptr, nullptr, nullptr, &device));
  EXPECT_FALSE(CreateUsbDeviceUnknownSS(-1, &device));
  // A failed creation must leave the caller's pointer empty.
  EXPECT_FALSE(device);
}

}  // namespace
