// Snapshots are read on any thread while the scanning thread still adds string descriptors and
// learns endpoints: readers and the appender meet without a race (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "application/winapp/devicemodel/DeviceClassScanner.h"
#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "tests/application/winapp/devicemodel/DeviceModelTestSupport.h"
#include "tests/application/winapp/devicemodel/ScanTraffic.h"

using namespace UsbDB;
using namespace devmodeltest;
using scantraffic::StringDescriptor;

namespace {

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

// Devices are looked up (budget 0) on other threads while one thread scans in slices, string
// descriptors are appended to lists that the found snapshots read, and the scan is reset.
class ScannerConcurrency : public DescribedTest {};

TEST_F(ScannerConcurrency, LookupsDuringAScanAndAResetMeetWithoutARace) {
  scantraffic::Traffic t;
  for (int round = 0; round < 40; ++round) {
    const uint8_t address = static_cast<uint8_t>(1 + round % 4);
    scantraffic::Enumerate(t, address, static_cast<uint16_t>(0x1000 + round), 0x2000);
    t.Read(address, scantraffic::GetDescriptor(3, 2, 255, 0x0409), StringDescriptor("product " + std::to_string(round)));
    for (int i = 0; i < 20; ++i) t.NakPoll(address, 1);
  }
  capturegen::CapturedTransactions capture(t.w.Bytes());
  ComPtr<IUsbDeviceClassScanner2> scanner;
  ASSERT_TRUE(CreateDeviceClassScanner(capture.Database(), 1, &scanner));
  const ULONG last = capture.TransactionCount() - 1;
  auto deviceRequest = [] {
    return Transfer(scantraffic::GetDescriptor(1, 0, 18), scantraffic::DeviceDescriptor(0x1234, 0x5678));
  };

  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  auto lookups = [&](int seed) {
    for (bool final = false; !final;) {
      final = done.load();
      for (ULONG i = static_cast<ULONG>(seed); i <= last; i += 37) {
        ComPtr<IUsbDevice> d;
        if (FAILED(scanner->FindDevice(i, static_cast<BYTE>(1 + i % 4), 0, &d)) || !d) ++missing;
        ComPtr<IUsbSetupTreeNode> tree;
        if (d) d->BuildInfoTree(0, 0, 0, &tree);
        pelmor::Bstr text;
        ComPtr<IUsbSetupContentsTree> decoded;
        if (d) d->DecodeRequest(deviceRequest().Get(), nullptr, &text, &decoded);  // reads the strings
      }
    }
  };
  std::thread a(lookups, 0), b(lookups, 11);
  // Scans in 1 ms slices until the end, resets once on the way and scans again.
  for (int pass = 0; pass < 2; ++pass) {
    while (scanner->FindDevice(last, 1, 1, nullptr) != S_OK) {
    }
    if (pass == 0) {
      EXPECT_EQ(scanner->Reset(), S_OK);
    }
  }
  done.store(true);
  a.join();
  b.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(scanner->GetScannedCount(), capture.TransactionCount());
  ComPtr<IUsbDevice> d;
  ASSERT_EQ(scanner->FindDevice(last, 4, 0, &d), S_OK);
  ComPtr<IUsbSetupTreeNode> tree;
  ASSERT_EQ(d->BuildInfoTree(0, 0, 0, &tree), S_OK);
  bool named = false;
  for (const std::string& line : NodeLines(tree.Get())) named |= line == " Vendor ID|1027h (Time Domain)";
  EXPECT_TRUE(named);
  // The strings the scan added are the device's.
  pelmor::Bstr text;
  ComPtr<IUsbSetupContentsTree> decoded;
  ASSERT_EQ(d->DecodeRequest(deviceRequest().Get(), nullptr, &text, &decoded), S_OK);
  bool product = false;
  for (const std::string& line : Lines(decoded.Get())) product |= line.find("product 39") != std::string::npos;
  EXPECT_TRUE(product);
}

// A capture grows while one thread scans it in slices and others look devices up (budget 0);
// the transfers whose end is still to come are held and handed over as it comes, and the open
// one the log ends with once it is complete (by whichever thread asks first). The devices are
// then those a scan of the finished log finds.
TEST_F(ScannerConcurrency, ALogGrowingWhileItIsScannedGivesTheDevicesOfTheFinishedLog) {
  scantraffic::Traffic t;
  for (int round = 0; round < 20; ++round) {
    const uint8_t address = static_cast<uint8_t>(1 + round % 4);
    scantraffic::Enumerate(t, address, static_cast<uint16_t>(0x1000 + round), 0x2000);
    t.Read(address, scantraffic::GetDescriptor(3, 2, 255, 0x0409), StringDescriptor("product " + std::to_string(round)));
    for (int i = 0; i < 5; ++i) t.NakPoll(static_cast<uint8_t>(1 + (round + 1) % 4), 1);
  }
  t.Setup(2, scantraffic::GetDescriptor(3, 2, 255, 0x0409));
  t.In(2, {22, 3, 'c', 0, 'u', 0, 't', 0});  // the log ends inside this read
  capturegen::CapturedTransactions capture(t.w.Bytes());
  const ULONG count = capture.TransactionCount();
  ComPtr<IUsbDeviceClassScanner2> whole;
  ASSERT_TRUE(CreateDeviceClassScanner(capture.Database(), 2, &whole));
  ASSERT_EQ(whole->FindDevice(count, 1, 60000, nullptr), S_OK);

  ComPtr<scantraffic::HookedDataBase> db = scantraffic::Hooked(capture.Database());
  db->complete = false;
  db->stored = 0;
  ComPtr<IUsbDeviceClassScanner2> scanner;
  ASSERT_TRUE(CreateDeviceClassScanner(db.Get(), 1, &scanner));
  std::atomic<bool> done{false};
  auto lookups = [&](int seed) {
    for (bool final = false; !final;) {
      final = done.load();
      for (ULONG i = static_cast<ULONG>(seed); i < count; i += 29) {
        ComPtr<IUsbDevice> d;
        if (SUCCEEDED(scanner->FindDevice(i, static_cast<BYTE>(1 + i % 4), 0, &d)) && d) Described(d.Get());
      }
    }
  };
  std::thread a(lookups, 0), b(lookups, 13);
  std::thread grower([&] {
    // One transaction at a time, each once the scan has met the ones before it.
    for (ULONG stored = 1; stored <= count; ++stored) {
      db->stored = stored;
      while (scanner->GetScannedCount() < stored) std::this_thread::yield();
    }
    db->complete = true;  // the capture stopped
  });
  while (!db->complete.load() || scanner->GetScannedCount() < count) scanner->FindDevice(count, 1, 1, nullptr);
  grower.join();
  ComPtr<IUsbDevice> any;
  scanner->FindDevice(count, 2, 0, &any);  // the held read of 2 goes over, if no lookup took it
  done.store(true);
  a.join();
  b.join();
  for (ULONG i = 0; i < count; i += 7)
    for (BYTE address = 1; address <= 4; ++address) {
      ComPtr<IUsbDevice> live, rebuilt;
      ASSERT_EQ(scanner->FindDevice(i, address, 0, &live), kDeviceFound);
      ASSERT_EQ(whole->FindDevice(i, address, 0, &rebuilt), kDeviceFound);
      EXPECT_EQ(Described(live.Get()), Described(rebuilt.Get())) << i << " " << int(address);
    }
  ComPtr<IUsbDevice> last;
  ASSERT_EQ(scanner->FindDevice(count - 1, 2, 0, &last), kDeviceFound);
  EXPECT_EQ(ProductLine(last.Get()), "2(cut)");
}

}  // namespace
