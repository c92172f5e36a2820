// Snapshots are read on any thread while the scanning thread still adds string descriptors and
// learns endpoints: readers and the appender meet without a race (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "tests/application/winapp/devicemodel/DeviceModelTestSupport.h"

using namespace UsbDB;
using namespace devmodeltest;

namespace {

Bytes StringDescriptor(const std::string& text) {
  Bytes d = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
  for (char c : text) d.push_back(static_cast<uint8_t>(c)), d.push_back(0);
  return d;
}

TEST(DeviceModelConcurrency, StringsAreReadWhileTheyAreAppended) {
  ComPtr<IUsbStringListBuilder> list;
  ASSERT_TRUE(CreateUsbStringList(&list));
  constexpr uint16_t kCount = 300;
  std::vector<ComPtr<IDevwalkDataByte>> descriptors;
  for (uint16_t i = 1; i <= kCount; ++i) descriptors.push_back(ByteEnum(StringDescriptor("s" + std::to_string(i))));
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    // Keeps reading until the appender is done, then once more over everything.
    for (bool last = false; !last;) {
      last = done.load();
      for (uint16_t i = 1; i <= kCount; ++i) {
        const char* text = list->GetString(i);
        if (text && *text && std::string(text) != "s" + std::to_string(i)) ++wrong;
        if (last && !text) ++wrong;
      }
    }
  });
  for (uint16_t i = 1; i <= kCount; ++i) {
    // A second language with a higher id never hides the first one.
    EXPECT_TRUE(list->AddString(i, 0x0409, descriptors[i - 1].Get()));
    EXPECT_TRUE(list->AddString(i, 0x0809, ByteEnum(StringDescriptor("x")).Get()));
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(DeviceModelConcurrency, EndpointsAreLookedUpWhileTheyAreLearned) {
  ComPtr<IUsbInterface> iface;
  std::vector<ComPtr<IUsbEndpoint>> none;
  ASSERT_TRUE(CreateSimpleInterfaceSS(0, nullptr, 0, none, &iface));
  ComPtr<IUsbDevice> simple, noIf;
  ASSERT_TRUE(CreateSimpleDeviceSS(2, {iface}, nullptr, &simple));
  ASSERT_TRUE(CreateSimpleDeviceSS_NoIf(2, {}, nullptr, &noIf));
  auto* info = dynamic_cast<IUsbInterfaceInfo*>(iface.Get());
  ASSERT_NE(info, nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  auto address = [](int i) { return static_cast<BYTE>((i % 15 + 1) | ((i / 15) % 2 ? 0x80 : 0)); };
  std::thread reader([&] {
    for (bool last = false; !last;) {
      last = done.load();
      for (int i = 0; i < 30; ++i) {
        for (IUsbDevice* d : {simple.Get(), noIf.Get()}) {
          ComPtr<IEndpointDesc> desc;
          const bool found = d->GetEndpointDesc(0, address(i), &desc);
          if (found && desc->GetAttributes() != kTransferBulk && desc->GetAttributes() != kTransferInterrupt) ++wrong;
          if (last && !found) ++wrong;
          if (d->GetSpeed() < 0) ++wrong;
        }
        const int32_t type = info->GetEndpointAttributes(address(i));
        if (last && type != kTransferInterrupt) ++wrong;
        ComPtr<IUsbEndpointInfo> any;
        info->FindEndpoint(1, kTransferBulk, &any);
      }
    }
  });
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 30; ++i)
      for (IUsbDevice* d : {simple.Get(), noIf.Get()})
        EXPECT_TRUE(d->SetSpeedAndEndpointType(round, address(i), round ? kTransferInterrupt : kTransferBulk));
  done.store(true);
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
