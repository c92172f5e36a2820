#include "application/winapp/devicemodel/DeviceClassScanner.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/descparse/DescRun.h"
#include "application/winapp/devicemodel/UsbDeviceBuilders.h"
#include "application/winapp/devicemodel/UsbDeviceClassSS.h"
#include "platform/com/comptr.h"
#include "tests/application/winapp/devicemodel/DeviceModelTestSupport.h"
#include "tests/application/winapp/devicemodel/ScanTraffic.h"

using namespace UsbDB;
using namespace scantraffic;

namespace {

std::vector<int> Values(IUsbDataBytes* bytes) {
  std::vector<int> v;
  for (ULONG i = 0; bytes && i < bytes->GetCount(); ++i) {
    ComPtr<IUsbDataByte> b;
    bytes->GetAt(i, &b);
    v.push_back(b->GetValue());
  }
  return v;
}

std::vector<int> Ints(const Bytes& bytes) { return std::vector<int>(bytes.begin(), bytes.end()); }

// The data stage the scan gathers for the SETUP at `index`.
struct Gathered {
  HRESULT hr = E_FAIL;
  SetupRecord record;
  std::vector<int> setup, data;
};
Gathered Gather(CapturedTransactions& capture, ULONG index) {
  Gathered g;
  ComPtr<IUsbDataBytes> setup, data;
  g.hr = ReadControlTransfer(capture.Database(), index, &g.record, &setup, &data);
  g.setup = Values(setup.Get());
  g.data = Values(data.Get());
  return g;
}

TEST(ReadControlTransfer, GathersAcknowledgedDataOfTheSameAddressAndEndpointUpToTheStatus) {
  Traffic t;
  const Bytes setup = GetDescriptor(1, 0, 18);
  t.Setup(3, setup);                          // 0
  t.In(3, {1, 2, 3}, kPidNak);                // 1 NAKed: ignored
  t.In(3, {4, 5});                            // 2
  t.In(4, {9, 9});                            // 3 other address
  t.In(3, {9, 9}, kPidAck, 1);                // 4 other endpoint
  t.In(3, {6});                               // 5
  t.Out(3, {}, kPidNak);                      // 6 NAKed status: not the end
  t.In(3, {7});                               // 7
  t.Out(3, {});                               // 8 status
  t.In(3, {8});                               // 9 after the status
  t.Setup(5, SetConfiguration(1));            // 10 no data stage
  t.Out(5, {1, 2});                           // 11 host-to-device data (not an IN)
  t.In(5, {});                                // 12 status
  t.In(5, {3});                               // 13
  t.Setup(6, {0x80, 6, 0, 1});                // 14 setup payload of 4 bytes
  t.NakPoll(6, 1);                            // 15
  t.Setup(3, GetDescriptor(2, 0, 9));         // 16
  t.In(3, {1, 1});                            // 17
  t.Setup(9, SetConfiguration(1));            // 18 a SETUP to any address ends the stage
  t.In(3, {2, 2});                            // 19
  CapturedTransactions capture(t.w.Bytes());
  ASSERT_EQ(capture.TransactionCount(), t.count);

  Gathered g = Gather(capture, 0);
  ASSERT_EQ(g.hr, S_OK);
  EXPECT_EQ(g.record.address, 3);
  EXPECT_EQ(g.record.RequestWord(), kRequestGetDescriptor);
  EXPECT_EQ(g.setup, Ints(setup));
  EXPECT_EQ(g.data, (std::vector<int>{4, 5, 6, 7}));
  g = Gather(capture, 10);
  ASSERT_EQ(g.hr, S_OK);
  EXPECT_EQ(g.data, (std::vector<int>{1, 2}));
  EXPECT_EQ(Gather(capture, 16).data, (std::vector<int>{1, 1}));
  for (ULONG notSetup : {1u, 8u, 14u, 15u}) EXPECT_EQ(Gather(capture, notSetup).hr, S_FALSE) << notSetup;
}

TEST(ReadControlTransfer, SplitStagesTakeCompleteSplitInAndAcknowledgedStartSplitOut) {
  Traffic t;
  auto split = [&](bool complete) { SplitPacket(t.w, 2, complete, 1); };
  split(false), t.Setup(7, GetDescriptor(1, 0, 18));            // 0 start split
  split(true), t.w.Token(kPidSetup, 7, 0), t.w.Handshake(kPidAck), ++t.count;  // 1 its complete split
  split(false), t.w.Token(kPidIn, 7, 0), t.w.Handshake(kPidAck), ++t.count;    // 2 start split IN: no data phase
  split(true), t.In(7, {1, 2}, kPidNyet);                       // 3 complete split carries the data
  split(false), t.In(7, {9});                                   // 4 start split IN with data: not taken
  t.In(7, {9});                                                 // 5 not split: not looked at
  split(true), t.In(7, {3});                                    // 6
  split(false), t.Out(7, {});                                   // 7 status
  split(true), t.In(7, {4});                                    // 8
  split(false), t.Setup(7, {0x21, 0x09, 0, 2, 0, 0, 4, 0});     // 9 OUT stage
  split(false), t.Out(7, {5, 6});                               // 10 ACKed start split
  split(false), t.Out(7, {9}, kPidNak);                         // 11 NAKed
  split(true), t.Out(7, {9});                                   // 12 complete split of OUT
  split(false), t.Out(7, {7});                                  // 13
  split(false), t.Setup(7, SetConfiguration(1));                // 14 a new start-split SETUP ends it
  split(false), t.Out(7, {8});                                  // 15
  CapturedTransactions capture(t.w.Bytes());
  ASSERT_EQ(capture.TransactionCount(), t.count);
  EXPECT_EQ(Gather(capture, 0).data, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Gather(capture, 9).data, (std::vector<int>{5, 6, 7}));
}

TEST(ReadControlTransfer, LooksAtMostTheSearchLimitAheadAndPassesReadErrorsOn) {
  Traffic t;
  t.Setup(3, GetDescriptor(1, 0, 18));
  for (ULONG i = 1; i < kDataStageSearchLimit - 1; ++i) t.NakPoll(3, 1);
  t.In(3, {1});  // the last transaction inside the limit
  t.In(3, {2});  // the first one outside
  CapturedTransactions capture(t.w.Bytes());
  const ULONG before = capture.TransactionReads();
  EXPECT_EQ(Gather(capture, 0).data, (std::vector<int>{1}));
  // One pass: each record once, plus the payload reads of the SETUP and of the one data stage.
  EXPECT_EQ(capture.TransactionReads() - before, kDataStageSearchLimit + 2);
  capture.FailTransaction(5);
  EXPECT_EQ(Gather(capture, 0).hr, E_FAIL);
  EXPECT_EQ(Gather(capture, 5).hr, E_FAIL);
}

// ---------------------------------------------------------------------------------------------

std::string VendorLine(IUsbDevice* device) {
  ComPtr<IUsbSetupTreeNode> tree;
  if (!device || device->BuildInfoTree(0, 0, 0, &tree) != S_OK) return "no tree";
  for (const std::string& line : devmodeltest::NodeLines(tree.Get()))
    if (line.rfind(" Vendor ID|", 0) == 0) return line.substr(11, 5);
  return "no vendor";
}

// Transfer type of an endpoint of the device's current interfaces; -1 when it has none.
int TypeOf(IUsbDevice* device, BYTE address) {
  ComPtr<IEndpointDesc> desc;
  if (!device || !device->GetEndpointDesc(0, address, &desc)) return -1;
  return desc->GetAttributes();
}

// The endpoint table the snapshot was given: the lowest active number of that direction and type.
int Active(IUsbDevice* device, int in, int type) {
  auto* endpoints = dynamic_cast<IEndpointCollection*>(device);
  return endpoints ? endpoints->FindEndpointNumber(in, type) : -1;
}

class Scanner : public devmodeltest::DescribedTest {
 protected:
  void Use(const Traffic& t) {
    capture_ = std::make_unique<CapturedTransactions>(t.w.Bytes());
    ASSERT_EQ(capture_->TransactionCount(), t.count);
    db_ = Hooked(capture_->Database());
    ASSERT_TRUE(CreateDeviceClassScanner(db_.Get(), 1, &scanner_));
  }
  // The device at that transaction after scanning everything.
  ComPtr<IUsbDevice> At(ULONG index, BYTE address) {
    ComPtr<IUsbDevice> d;
    EXPECT_EQ(scanner_->FindDevice(capture_->TransactionCount(), address, 60000, nullptr), S_OK);
    EXPECT_EQ(scanner_->FindDevice(index, address, 0, &d), S_OK);
    return d;
  }
  ComPtr<IUsbDevice> Unknown() {
    ComPtr<IUsbDevice> d;
    EXPECT_TRUE(SUCCEEDED(scanner_->FindDevice(0, 0, 0, &d)));  // address 0 never has a device
    return d;
  }

  std::unique_ptr<CapturedTransactions> capture_;
  ComPtr<HookedDataBase> db_;
  ComPtr<IUsbDeviceClassScanner2> scanner_;
};

TEST_F(Scanner, FollowsAnEnumerationAndAnswersBySnapshotTimeline) {
  Traffic t;
  const Bytes device = DeviceDescriptor(0x1234, 0x5678);
  t.NakPoll(5, 1);                                                              // 0
  t.Read(0, GetDescriptor(1, 0, 64), Bytes(device.begin(), device.begin() + 8));  // 1-3 at address 0
  t.Write(0, SetAddress(5));                                                    // 4-5
  const ULONG short8 = t.Read(5, GetDescriptor(1, 0, 8), Bytes(device.begin(), device.begin() + 8));  // 6-8
  const ULONG full = t.Read(5, GetDescriptor(1, 0, 18), device);                // 9-12
  const Bytes config = ConfigurationDescriptor();
  const ULONG cfg = t.Read(5, GetDescriptor(2, 0, static_cast<uint16_t>(config.size())), config);
  const ULONG setConfig = t.Write(5, SetConfiguration(1));
  const ULONG again = t.Read(5, GetDescriptor(1, 0, 18), device);  // the same device asks again
  t.NakPoll(5, 1);
  Use(t);

  // Nothing recorded before the first device descriptor; address 0 never gets a device.
  EXPECT_EQ(At(short8 - 1, 5), Unknown());
  EXPECT_EQ(At(t.count, 0), Unknown());
  // The 8-byte descriptor has no vendor; the full one starts a second builder.
  ComPtr<IUsbDevice> a = At(short8, 5), b = At(full, 5), c = At(cfg, 5), d = At(setConfig, 5), e = At(again, 5);
  EXPECT_EQ(VendorLine(a.Get()), "0000h");
  EXPECT_EQ(At(full - 1, 5), a);  // just before a recorded index: the one before it
  EXPECT_EQ(VendorLine(b.Get()), "1234h");
  EXPECT_NE(a, b);
  // The first configuration descriptor makes its configuration active, without endpoints yet.
  EXPECT_NE(c, b);
  EXPECT_EQ(TypeOf(c.Get(), 0x81), -1);
  EXPECT_EQ(TypeOf(d.Get(), 0x81), kTransferBulk);  // SET_CONFIGURATION selects alternate 0
  EXPECT_EQ(Active(d.Get(), 1, kTransferBulk), 1);
  // A repeated identical device descriptor keeps the builder (and what it learned) and still
  // records a snapshot.
  EXPECT_NE(e, d);
  EXPECT_EQ(TypeOf(e.Get(), 0x81), kTransferBulk);
  EXPECT_EQ(At(t.count - 1, 5), e);
  EXPECT_EQ(At(0xFFFFFFF0u, 5), e);
  ComPtr<IUsbDeviceBuilder> x;
  ASSERT_TRUE(CreateUnknownDevice(-1, 1, &x));
  EXPECT_EQ(x->GetDeviceIdentity()->bcdUSB, 0xFFFF);
}

TEST_F(Scanner, SetAddressStartsTheNewAddressAfresh) {
  Traffic t;
  Enumerate(t, 5, 0x1234, 0x5678);
  const ULONG enumerated = t.count - 1;
  t.Write(0, SetAddress(5));                         // the device at 5 is gone
  const ULONG set = t.Write(5, SetConfiguration(1)); // seen by a builder that knows nothing
  t.Write(0, SetAddress(200));                       // names no group: passed over
  Use(t);
  ComPtr<IUsbDevice> before = At(enumerated, 5), after = At(set, 5);
  EXPECT_EQ(TypeOf(before.Get(), 0x81), kTransferBulk);
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);
  EXPECT_NE(after, Unknown());
  EXPECT_EQ(TypeOf(after.Get(), 0x81), -1);
  EXPECT_EQ(scanner_->GetScannedCount(), t.count);
}

TEST_F(Scanner, SetConfigurationAndSetInterfaceSwitchEndpoints) {
  Traffic t;
  Enumerate(t, 5, 0x1234, 0x5678);
  const ULONG configured = t.count - 2;
  const ULONG unseen = t.Write(5, SetConfiguration(2));  // no descriptor for 2: 1 stays active
  const ULONG alt1 = t.Write(5, SetInterface(0, 1));
  const ULONG otherSet = t.Write(5, SetInterface(3, 0));  // no such interface: nothing recorded
  const ULONG missingAlt = t.Write(5, SetInterface(0, 7));
  const ULONG back = t.Write(5, SetInterface(0, 0));
  Use(t);
  ComPtr<IUsbDevice> u = At(unseen, 5);
  EXPECT_NE(u, At(configured, 5));
  EXPECT_EQ(TypeOf(u.Get(), 0x81), kTransferBulk);
  EXPECT_EQ(TypeOf(u.Get(), 0x02), -1);
  ComPtr<IUsbDevice> one = At(alt1, 5);
  EXPECT_EQ(TypeOf(one.Get(), 0x81), kTransferBulk);
  EXPECT_EQ(TypeOf(one.Get(), 0x02), kTransferInterrupt);
  EXPECT_EQ(Active(one.Get(), 0, kTransferInterrupt), 2);
  EXPECT_EQ(At(otherSet, 5), one);
  // An alternate that was never described leaves the interface without endpoints; nothing is
  // recorded for it, so the device keeps answering with the last snapshot.
  EXPECT_EQ(At(missingAlt, 5), one);
  ComPtr<IUsbDevice> zero = At(back, 5);
  EXPECT_NE(zero, one);
  EXPECT_EQ(TypeOf(zero.Get(), 0x02), -1);
  EXPECT_EQ(Active(zero.Get(), 0, kTransferInterrupt), 0);
  EXPECT_EQ(Active(zero.Get(), 1, kTransferBulk), 1);
}

TEST_F(Scanner, BudgetZeroNeverScansAndAssignedDevicesWin) {
  Traffic t;
  Enumerate(t, 5, 0x1234, 0x5678);
  Use(t);
  ComPtr<IUsbDevice> d;
  EXPECT_EQ(scanner_->FindDevice(t.count - 1, 5, 0, nullptr), S_FALSE);
  EXPECT_EQ(scanner_->FindDevice(t.count - 1, 5, 0, &d), kDeviceNotReached);  // a device all the same
  EXPECT_EQ(d, Unknown());
  EXPECT_EQ(scanner_->GetScannedCount(), 0u);
  EXPECT_EQ(capture_->TransactionReads(), 0u);

  ComPtr<IUsbDevice> assigned;
  ASSERT_TRUE(CreateUsbDeviceUnknownSS(2, &assigned));
  ASSERT_EQ(scanner_->AssignDevice(5, assigned.Get()), S_OK);
  EXPECT_EQ(At(t.count - 1, 5), assigned);
  EXPECT_EQ(scanner_->AssignDevice(128, assigned.Get()), E_FAIL);
  ASSERT_EQ(scanner_->AssignDevice(0, assigned.Get()), S_OK);
  EXPECT_EQ(At(0, 0), assigned);
  ASSERT_EQ(scanner_->AssignDevice(5, nullptr), S_OK);  // the scanned timeline shows again
  EXPECT_EQ(TypeOf(At(t.count - 1, 5).Get(), 0x81), kTransferBulk);
  // The addresses with a device: the scanned one from its enumeration on, and the assigned one.
  std::bitset<128> present;
  ASSERT_EQ(scanner_->ListDevices(t.count - 1, &present), S_OK);
  EXPECT_EQ(present, std::bitset<128>().set(0).set(5));
  ASSERT_EQ(scanner_->ListDevices(0, &present), S_OK);
  EXPECT_EQ(present, std::bitset<128>().set(0));
  // Reset drops the assignments with the groups; the next scan starts again at the first one.
  ASSERT_EQ(scanner_->Reset(), S_OK);
  EXPECT_EQ(scanner_->GetScannedCount(), 0u);
  EXPECT_EQ(scanner_->FindDevice(0, 0, 0, &d), kDeviceNotReached);
  EXPECT_NE(d, assigned);
  ASSERT_EQ(scanner_->ListDevices(t.count - 1, &present), S_OK);
  EXPECT_TRUE(present.none());
  EXPECT_EQ(TypeOf(At(t.count - 1, 5).Get(), 0x81), kTransferBulk);
}

TEST_F(Scanner, ScansOnlyAsFarAsAskedAndStopsAtAReadError) {
  Traffic t;
  Enumerate(t, 5, 0x1234, 0x5678);
  Use(t);
  EXPECT_EQ(scanner_->FindDevice(3, 5, 60000, nullptr), S_OK);
  EXPECT_EQ(scanner_->GetScannedCount(), 4u);  // up to and including the target
  capture_->FailTransaction(6);
  EXPECT_EQ(scanner_->FindDevice(10, 5, 60000, nullptr), E_FAIL);
  EXPECT_EQ(scanner_->GetScannedCount(), 5u);  // the SETUP at 5 could not read its data stage
  ComPtr<IUsbDevice> d;
  EXPECT_EQ(scanner_->FindDevice(10, 5, 60000, &d), S_OK);  // a read error gives a device all the same
  EXPECT_TRUE(d);
  capture_->HealTransaction(6);
  EXPECT_EQ(scanner_->FindDevice(10, 5, 60000, nullptr), S_OK);
  EXPECT_EQ(scanner_->GetScannedCount(), 11u);
  EXPECT_EQ(scanner_->FindDevice(1000, 5, 60000, nullptr), S_OK);  // beyond the stored ones
  EXPECT_EQ(scanner_->GetScannedCount(), t.count);
  EXPECT_EQ(scanner_->FindDevice(1000, 5, 0, &d), kDeviceFound);  // nothing more to wait for
  EXPECT_EQ(TypeOf(d.Get(), 0x81), kTransferBulk);
}

// A capture stores a control transfer packet by packet, and a scan that follows it comes while
// only part of the data stage is there. The scan goes on past such a transfer (nothing after it
// waits) and hands it to its device once its end is stored: a string shows whole or not at all,
// never cut.
TEST_F(Scanner, AControlTransferStillArrivingIsTakenOnceItsEndIsStored) {
  Traffic t;
  Enumerate(t, 5, 0x1234, 0x5678);
  const ULONG named = t.Read(5, GetDescriptor(3, 2, 255, 0x0409), StringDescriptor("USB Device"));
  const ULONG status = t.count - 1;  // the data stage is named + 1 to named + 3
  for (int i = 0; i < 3; ++i) t.NakPoll(6, 1);  // another device goes on meanwhile
  Use(t);
  db_->complete = false;
  for (ULONG stored = named + 1; stored <= t.count; ++stored) {
    SCOPED_TRACE(stored);
    db_->stored = stored;
    EXPECT_EQ(scanner_->FindDevice(t.count, 5, 60000, nullptr), S_OK);
    EXPECT_EQ(scanner_->GetScannedCount(), stored);  // nothing waits behind the transfer
    ComPtr<IUsbDevice> d;
    EXPECT_EQ(scanner_->FindDevice(t.count, 5, 0, &d), kDeviceFound);
    EXPECT_EQ(devmodeltest::ProductLine(d.Get()), stored > status ? "2(USB Device)" : "2");
  }
}

// Live and rebuilt give the same devices: a scan that follows the log while it grows one
// transaction at a time, and is told at the end that the log is complete, answers at every
// transaction what a scan of the finished log answers. The traffic holds a string read arriving
// between other devices' transfers, split transfers through a hub that stay open while other
// traffic goes on, a transfer of a device queued behind its own open one (the device's requests
// are taken in their order), and a log that ends inside a string read (taken as it is).
TEST_F(Scanner, AScanFollowingTheLogFindsWhatAScanOfTheFinishedLogFinds) {
  Traffic t;
  auto split = [&](bool complete) { SplitPacket(t.w, 2, complete, 1); };
  auto bare = [&](BYTE pid, BYTE address) { t.w.Token(pid, address, 0), t.w.Handshake(kPidAck), ++t.count; };
  // A control read through the hub: start and complete split of each stage; the complete
  // splits of IN carry the data.
  auto splitRead = [&](BYTE address, const Bytes& setup, const Bytes& data, bool withStatus) {
    split(false), t.Setup(address, setup);
    split(true), bare(kPidSetup, address);
    for (size_t at = 0; at < data.size(); at += 8) {
      split(false), bare(kPidIn, address);
      t.NakPoll(5, 1);
      split(true), t.In(address, Bytes(data.begin() + static_cast<long>(at),
                                       data.begin() + static_cast<long>(std::min(data.size(), at + 8))));
    }
    if (!withStatus) return;
    split(false), t.Out(address, {});
    split(true), bare(kPidOut, address);
  };
  Enumerate(t, 5, 0x1234, 0x5678);
  t.Read(5, GetDescriptor(3, 2, 255, 0x0409), StringDescriptor("USB Device"));
  const Bytes device7 = DeviceDescriptor(0x1234, 0x5678);
  splitRead(7, GetDescriptor(1, 0, 18), device7, true);
  // A string read of 7 through the hub; before its status a request to 7 not through the hub
  // (it does not end the split transfer) names another device.
  splitRead(7, GetDescriptor(3, 2, 255, 0x0409), StringDescriptor("Hub Side"), false);
  const ULONG hubSide = t.count - 1;
  t.Read(7, GetDescriptor(1, 0, 18), DeviceDescriptor(0x4321, 0x8765));
  t.NakPoll(5, 1);
  split(false), t.Out(7, {});
  split(true), bare(kPidOut, 7);
  t.Read(7, GetDescriptor(3, 2, 255, 0x0409), StringDescriptor("Other"));
  // The log ends inside a string read of 5: 14 of its 22 bytes and no status.
  const ULONG last = t.Setup(5, GetDescriptor(3, 2, 255, 0x0409));
  const Bytes cut = StringDescriptor("Cut Device");
  t.In(5, Bytes(cut.begin(), cut.begin() + 8));
  t.In(5, Bytes(cut.begin() + 8, cut.begin() + 14));

  Use(t);
  // The finished log, scanned in one go.
  ComPtr<IUsbDeviceClassScanner2> whole;
  ASSERT_TRUE(CreateDeviceClassScanner(capture_->Database(), 2, &whole));
  ASSERT_EQ(whole->FindDevice(t.count, 5, 60000, nullptr), S_OK);
  auto describe = [&](IUsbDeviceClassScanner2* scanner, ULONG at, BYTE address) {
    ComPtr<IUsbDevice> d;
    EXPECT_EQ(scanner->FindDevice(at, address, 0, &d), kDeviceFound);
    return devmodeltest::Described(d.Get());
  };
  db_->complete = false;
  for (ULONG stored = 1; stored <= t.count; ++stored) {
    db_->stored = stored;
    ASSERT_EQ(scanner_->FindDevice(t.count, 5, 60000, nullptr), S_OK) << stored;
    ASSERT_EQ(scanner_->GetScannedCount(), stored);
  }
  db_->complete = true;  // the capture stopped: the open read of 5 is taken as it is
  ComPtr<IUsbDevice> asked;
  EXPECT_EQ(scanner_->FindDevice(t.count, 5, 0, &asked), kDeviceFound);
  for (ULONG at = 0; at < t.count; ++at)
    for (BYTE address : {5, 7}) {
      SCOPED_TRACE(testing::Message() << "transaction " << at << " address " << int(address));
      EXPECT_EQ(describe(scanner_.Get(), at, address), describe(whole.Get(), at, address));
    }
  // What the finished log shows: the string the log ends inside of as far as it goes, the device
  // behind the hub with its string and the other one at 7 with its own.
  EXPECT_NE(describe(whole.Get(), last, 5).find("2(Cut De)"), std::string::npos);
  EXPECT_NE(describe(whole.Get(), hubSide, 7).find("2(Hub Side)"), std::string::npos);
  EXPECT_NE(describe(whole.Get(), last, 7).find("2(Other)"), std::string::npos);
}

TEST_F(Scanner, ASecondCallerDuringAScanGetsTheDeviceKnownSoFar) {
  Traffic t;
  Enumerate(t, 5, 0x1234, 0x5678);
  const ULONG configured = t.count - 1;
  Enumerate(t, 5, 0x4321, 0x8765);  // a different device replaces it
  Use(t);
  std::vector<std::string> seen;
  db_->onRead = [&](ULONG index) {
    if (index != configured + 3 || !seen.empty()) return;
    // The scan is between transactions: the second caller does not scan.
    EXPECT_EQ(scanner_->FindDevice(t.count - 1, 5, 60000, nullptr), S_FALSE);
    ComPtr<IUsbDevice> d;
    EXPECT_EQ(scanner_->FindDevice(t.count - 1, 5, 60000, &d), kDeviceNotReached);
    seen.push_back(VendorLine(d.Get()));
  };
  EXPECT_EQ(scanner_->FindDevice(t.count - 1, 5, 60000, nullptr), S_OK);
  EXPECT_EQ(seen, (std::vector<std::string>{"1234h"}));
  EXPECT_EQ(VendorLine(At(t.count - 1, 5).Get()), "4321h");
  EXPECT_EQ(VendorLine(At(configured, 5).Get()), "1234h");
}

TEST_F(Scanner, ResetDuringAScanStartsAgainFromTheFirstTransaction) {
  Traffic t;
  Enumerate(t, 5, 0x1234, 0x5678);
  Use(t);
  bool reset = false;
  int firstReadAgain = 0;
  db_->onRead = [&](ULONG index) {
    if (index == 0 && reset) ++firstReadAgain;
    if (index == 8 && !reset) {
      reset = true;
      EXPECT_EQ(scanner_->Reset(), S_OK);
    }
  };
  EXPECT_EQ(scanner_->FindDevice(t.count - 1, 5, 60000, nullptr), S_OK);
  EXPECT_GT(firstReadAgain, 0);  // the scan went back to the first transaction
  EXPECT_EQ(scanner_->GetScannedCount(), t.count);
  EXPECT_EQ(TypeOf(At(t.count - 1, 5).Get(), 0x81), kTransferBulk);
  EXPECT_EQ(VendorLine(At(t.count - 1, 5).Get()), "1234h");
}

TEST_F(Scanner, CompatIdNamingMtpRecordsOneSnapshot) {
  Traffic t;
  Enumerate(t, 5, 0x1234, 0x5678);
  const ULONG configured = t.count - 1;
  Bytes compat = {40, 0, 0, 0, 0x00, 0x01, 0x04, 0x00, 1, 0, 0, 0, 0, 0, 0, 0};
  Bytes section = {0, 1, 'M', 'T', 'P', 0, 0, 0, 0, 0};
  section.resize(24);
  compat.insert(compat.end(), section.begin(), section.end());
  const Bytes request = {0xC0, 0x99, 0, 0, 4, 0, 40, 0};
  const ULONG first = t.Read(5, request, compat);
  const ULONG second = t.Read(5, request, compat);
  Use(t);
  ComPtr<IUsbDevice> mtp = At(first, 5);
  EXPECT_NE(mtp, At(configured, 5));
  EXPECT_EQ(At(second, 5), mtp);  // the flag is set once
  EXPECT_EQ(TypeOf(mtp.Get(), 0x81), kTransferBulk);
}

// Damaged and random control traffic: descriptors with wrong lengths, unknown types, interface and
// configuration numbers up to 255, SET_ADDRESS beyond 127, stray SET_INTERFACE, compat-ID headers.
// The scan reaches the end and every lookup gives a device that can describe itself.
TEST_F(Scanner, DamagedControlTrafficIsScannedToTheEnd) {
  std::mt19937 rng(20261213);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto randomBytes = [&](size_t n) {
    Bytes b(n);
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    return b;
  };
  Traffic t;
  for (int i = 0; i < 3000; ++i) {
    const uint8_t address = static_cast<uint8_t>(pick(6));
    switch (pick(9)) {
      case 0: t.Read(address, GetDescriptor(1, 0, 18), pick(2) ? DeviceDescriptor(0x1234, 0x5678) : randomBytes(pick(20))); break;
      case 1: {  // a configuration descriptor with damaged parts
        Bytes c = ConfigurationDescriptor(static_cast<uint8_t>(pick(4)));
        for (uint32_t k = pick(4); k > 0; --k) c[pick(static_cast<uint32_t>(c.size()))] = static_cast<uint8_t>(rng());
        c.resize(pick(2) ? c.size() : pick(static_cast<uint32_t>(c.size())));
        t.Read(address, GetDescriptor(2, 0, 255), c);
        break;
      }
      case 2: t.Read(address, GetDescriptor(static_cast<uint8_t>(pick(8)), static_cast<uint8_t>(pick(4)), 255), randomBytes(pick(70))); break;
      case 3: t.Write(address, SetConfiguration(static_cast<uint8_t>(pick(4)))); break;
      case 4: t.Write(address, SetInterface(static_cast<uint8_t>(pick(3)), static_cast<uint8_t>(pick(3)))); break;
      case 5: t.Write(0, SetAddress(static_cast<uint8_t>(pick(256)))); break;
      case 6: t.Read(address, {0xC0, 0x99, 0, 0, 4, 0, 0xFF, 0x04}, randomBytes(pick(1200))); break;
      case 7: t.Setup(address, randomBytes(8)); break;
      default: t.NakPoll(address, 1); break;
    }
  }
  Use(t);
  EXPECT_EQ(scanner_->FindDevice(t.count, 1, 600000, nullptr), S_OK);
  EXPECT_EQ(scanner_->GetScannedCount(), t.count);
  for (ULONG i = 0; i < t.count; i += 97) {
    for (BYTE address = 0; address < 6; ++address) {
      ComPtr<IUsbDevice> d;
      ASSERT_EQ(scanner_->FindDevice(i, address, 0, &d), S_OK);
      ASSERT_TRUE(d);
      ComPtr<IUsbSetupTreeNode> tree;
      d->BuildInfoTree(0, 0, 0, &tree);
      TypeOf(d.Get(), 0x81);
    }
  }
}

}  // namespace

namespace {

// Every name the device model runs or evaluates is in the shipped description, which loads
// without a message.
class ShippedDescription : public devmodeltest::DescribedTest {};

TEST_F(ShippedDescription, HoldsEveryNameTheDeviceModelUses) {
  EXPECT_EQ(messages_, 0u);
  ComPtr<DescParse::IParseCollection> collection = DescParse::GetLoadedCollection();
  ASSERT_TRUE(collection);
  for (const char* table :
       {"StdReq_GetDescriptor", "StdReq_SetDescriptor", "StdDesc_DeviceDescriptor", "StdDesc_String0", "StdDesc_StringX",
        "StdDesc_DeviceQualifierDescriptor", "StdDesc_OtherSpeedConfigurationDescriptor", "StdDesc_BOSDescriptor",
        "StdDesc_ConfigDescriptor", "StdDesc_InterfaceDescriptor", "StdDesc_EndpointDescriptor", "UnknownRequest",
        "UnknownDescriptor"}) {
    ComPtr<DescParse::IParseTable> t;
    EXPECT_TRUE(collection->FindTable(table, &t)) << table;
  }
  for (const char* word : {"class_string", "subclass_string", "protocol_string", "vendor_string", "product_id_string"}) {
    ComPtr<DescParse::IExpression> w;
    EXPECT_TRUE(collection->FindWord(word, &w)) << word;
  }
  ComPtr<DescParse::IListBlock> list;
  ASSERT_TRUE(collection->FindList("USB_TRANSFER_TYPE_LIST", &list));
  std::string text;
  for (uint32_t type : {0u, 1u, 2u, 3u, 4u}) {
    list->GetText(&text, type);
    EXPECT_EQ(text, (std::vector<std::string>{"Control", "Isochronous", "Bulk", "Interrupt", "Unknown"}[type]));
  }
  ComPtr<DescParse::IClassVendorSpecific> generic;
  EXPECT_TRUE(DescParse::FindClassSpecific(nullptr, &generic));
}

}  // namespace
