/*
 * Runs the building of setup contents trees over small generated captures and checks what reaches
 * the decoders. A CaptureWriter lays down packets, the fixture's Use turns them into a
 * CapturedTransactions database, and Build asks for the tree of one transaction. The request then
 * passes through TestScanner, which hands out a RecordingDevice, whose decoders note the chunks,
 * walker index and endpoint they got and answer with a preset HRESULT. Tests compare those notes
 * and the returned kDecode code with the capture. Use has to come before Build, because it creates
 * the database, scanner and device that Build depends on.
 */
#include "application/winapp/usbdb/database/ControlTransfer.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/database/UsbDeviceClassScanner.h"
#include "application/winapp/usbdb/transactions/TransactionWalker.h"
#include "platform/com/bstr.h"
#include "tests/support/capturegen/CapturedTransactions.h"

using namespace UsbDB;
using namespace capturegen;

namespace {

using Byte = std::tuple<int, ULONG, ULONG>;  // value, transaction, offset

// Takes bytes one by one until Next answers something other than S_OK, so the chunk is left at its
// end and an empty chunk gives an empty vector. Keeping transaction and offset beside the value
// lets a test tell apart equal bytes that came from different transactions.
std::vector<Byte> ReadChunk(IDevwalkDataByte* chunk) {
  std::vector<Byte> bytes;
  for (;;) {
    ComPtr<IUsbDataByte> b;
    if (chunk->Next(1, &b, nullptr) != S_OK) break;
    bytes.emplace_back(b->GetValue(), b->GetTransactionIndex(), b->GetOffset());
  }
  return bytes;
}

// A device that keeps what its decoders were given and answers as told.
class RecordingDevice : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDevice {
 public:
  void* FindInterface(REFIID iid) { return InterfaceMap<RecordingDevice, IUsbDevice, IUnknown>::Find(this, iid); }

  // Drains all chunks into chunkBytes, one inner vector per chunk; in these tests index 0 holds
  // the setup bytes and index 1 the data stage. The text is allocated whatever the preset result
  // is, but a tree is made only for S_OK, so S_FALSE or a failure leaves the tree argument
  // untouched.
  HRESULT DecodeRequest(IEnum_DevwalkDataByte* chunks, ITransactionWalker* walker, BSTR* text,
                        IUsbSetupContentsTree** tree) override {
    ++requests;
    // Only the latest call's chunks are kept, while requests goes on counting over all calls.
    chunkBytes.clear();
    for (;;) {
      ComPtr<IDevwalkDataByte> chunk;
      if (chunks->Next(1, &chunk, nullptr) != S_OK) break;
      chunkBytes.push_back(ReadChunk(chunk.Get()));
    }
    // A missing walker is noted as ~0u, which cannot be mistaken for an index the tests expect.
    walkerIndex = walker ? walker->GetIndex() : ~0u;
    *text = pelmor::AllocBstr("decoded request");
    if (tree && requestResult == S_OK) MakeTree("decoded request", tree);
    return requestResult;
  }

  // Works like DecodeRequest but receives no chunks: the data has to be found through the walker,
  // so its index and the endpoint address are what the tests can check.
  HRESULT DecodeEndpointData(ITransactionWalker* walker, BYTE endpoint, BSTR* text,
                             IUsbSetupContentsTree** tree) override {
    ++endpointCalls;
    endpointAddress = endpoint;
    walkerIndex = walker ? walker->GetIndex() : ~0u;
    *text = pelmor::AllocBstr("endpoint data");
    if (tree && endpointResult == S_OK) MakeTree("endpoint data", tree);
    return endpointResult;
  }

  // This and the next four methods give fixed answers and record nothing, so a call to one of them
  // would not show up in any expectation.
  HRESULT DecodeSetup(IDataChunkEnumerator*, BSTR*, IUsbSetupContentsTree**) override { return E_NOTIMPL; }
  bool GetEndpointDesc(ULONG, BYTE, IEndpointDesc**) override { return false; }
  HRESULT BuildInfoTree(ULONG, BYTE, std::uintptr_t, IUsbSetupTreeNode**) override { return E_NOTIMPL; }
  int32_t GetSpeed() override { return -1; }
  bool SetSpeedAndEndpointType(int32_t, BYTE, int32_t) override { return true; }

  // The name becomes the tree's name, so a test can read it back with GetName and see which
  // decoder made the tree. The converted string is a temporary that lives until the call ends,
  // which is long enough for the c_str pointer passed here.
  static void MakeTree(const char* name, IUsbSetupContentsTree** tree) {
    ComPtr<IUsbSetupTreeNode> root;
    CreateUsbSetupTreeNode(0, &root);
    CreateUsbSetupContentsTree(root.Get(), pelmor::Utf8ToUtf16(name).c_str(), tree);
  }

  int requests = 0;
  int endpointCalls = 0;
  // Preset answers of the two decoders. They are not treated alike by the code under test: S_FALSE
  // from a request ends in kDecodeFailed, while S_FALSE from endpoint data ends in kDecodeNothing.
  HRESULT requestResult = S_OK;
  HRESULT endpointResult = S_OK;
  std::vector<std::vector<Byte>> chunkBytes;
  ULONG walkerIndex = 0;
  BYTE endpointAddress = 0;
};

// Scanner that offers the same device for every address and logs each search as transaction,
// address and time budget. Setting result to a failure makes the search fail without touching the
// device.
class TestScanner : public RCObjectRootEx<RCObjectMultiThreadModel>, public IUsbDeviceClassScanner2 {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<TestScanner, IUsbDeviceClassScanner2, IUnknown>::Find(this, iid);
  }
  HRESULT FindDevice(ULONG transaction, BYTE address, ULONG budgetMs, IUsbDevice** out) override {
    // Logged before the preset failure is looked at, so failed searches are counted as well.
    calls.emplace_back(transaction, address, budgetMs);
    if (FAILED(result)) return result;
    return device.CopyTo(out);
  }
  ULONG GetScannedCount() override { return 0; }
  HRESULT ListDevices(ULONG, std::bitset<128>*) override { return E_NOTIMPL; }
  HRESULT Reset() override { return S_OK; }
  HRESULT AssignDevice(BYTE, IUsbDevice*) override { return E_NOTIMPL; }
  ComPtr<IUsbDevice> device;
  HRESULT result = S_OK;
  std::vector<std::tuple<ULONG, int, ULONG>> calls;
};

// Creates an object and wraps the raw pointer with Attach. The check is an EXPECT because gtest's
// ASSERT macros return without a value and so cannot be used in a function that returns one.
template <class T>
ComPtr<T> Make() {
  T* p = nullptr;
  EXPECT_TRUE(RCObject2<T>::Create(&p));
  return ComPtr<T>::Attach(p);
}

// Gives n ascending bytes from first on; the cast wraps at 256, so Bytes(3, 0xFF) would be FF, 00,
// 01. The tests choose a different first value for each transaction, so a stray byte in a result
// shows where it came from.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

// Eight bytes, the full size of a USB setup packet. The top bit of the first byte is set, meaning
// device to host, so the data stage is made of IN transactions.
const std::vector<std::uint8_t> kGetDescriptor = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};

class ControlTransfer : public testing::Test {
 protected:
  // Replaces the database, device and scanner together, so a second Use within one test starts
  // with zero counters and empty logs. The device has to exist before it is put into the scanner.
  void Use(const CaptureWriter& w) {
    capture_ = std::make_unique<CapturedTransactions>(w.Bytes());
    device_ = Make<RecordingDevice>();
    scanner_ = Make<TestScanner>();
    scanner_->device = device_.Get();
    capture_->SetScanner(scanner_.Get());
  }
  // Returns the kDecode code. The default budget of 0 is a search without the busy hook, and a
  // null tree asks only whether the transaction can be decoded.
  int Build(ULONG index, IUsbSetupContentsTree** tree, ULONG budget = 0) {
    return BuildSetupContentsTree(capture_->Database(), index, budget, tree);
  }
  // The data-stage bytes as (value, transaction, offset).
  static std::vector<Byte> Stage(std::initializer_list<std::pair<ULONG, std::vector<std::uint8_t>>> parts) {
    std::vector<Byte> out;
    // Offsets restart at 0 for each part: a part {2, 8 bytes from 0x10} followed by {6, 8 bytes
    // from 0x20} gives (0x10, 2, 0) first and (0x20, 6, 0) as the ninth entry.
    for (const auto& [t, bytes] : parts)
      for (ULONG i = 0; i < bytes.size(); ++i) out.emplace_back(bytes[i], t, i);
    return out;
  }

  std::unique_ptr<CapturedTransactions> capture_;
  ComPtr<RecordingDevice> device_;
  ComPtr<TestScanner> scanner_;
};

// Of the IN transactions after the SETUP, only those to the same address and endpoint that carry
// data and were acknowledged may enter the stage. Each of the others breaks one of these
// conditions, and the OUT status transaction closes the search.
TEST_F(ControlTransfer, GetDescriptorGathersAcknowledgedInDataUpToTheStatus) {
  CaptureWriter w;
  // The calls on one line form one transaction, and the trailing number is its index in the
  // database, which Build and Stage use.
  w.Token(kPidSetup, 3, 0), w.Data(kPidData0, kGetDescriptor), w.Handshake(kPidAck);  // 0
  w.Token(kPidIn, 3, 0), w.Handshake(kPidNak);                                       // 1
  w.Token(kPidIn, 3, 0), w.Data(kPidData1, Bytes(8, 0x10)), w.Handshake(kPidAck);    // 2
  w.Token(kPidIn, 3, 1), w.Data(kPidData0, Bytes(2, 0x90)), w.Handshake(kPidAck);    // 3 other endpoint
  w.Token(kPidIn, 4, 0), w.Data(kPidData1, Bytes(2, 0x80)), w.Handshake(kPidAck);    // 4 other address
  // The SOF follows the data directly, so this transaction ends without a handshake. Its bytes
  // were never acknowledged and must stay out.
  w.Token(kPidIn, 3, 0), w.Data(kPidData0, Bytes(3, 0x70)), w.Sof(5);                // 5 no handshake
  w.Token(kPidIn, 3, 0), w.Data(kPidData0, Bytes(8, 0x20)), w.Handshake(kPidAck);    // 6
  w.Token(kPidIn, 3, 0), w.Data(kPidData1, Bytes(2, 0x30)), w.Handshake(kPidAck);    // 7
  w.Token(kPidOut, 3, 0), w.Data(kPidData1, {}), w.Handshake(kPidAck);               // 8 status
  w.Token(kPidIn, 3, 0), w.Data(kPidData0, Bytes(5, 0x40)), w.Handshake(kPidAck);    // 9 after it
  Use(w);
  // The indexes below hold only if the SOF packet did not count as a transaction of its own.
  ASSERT_EQ(capture_->TransactionCount(), 10u);

  ComPtr<IUsbSetupContentsTree> tree;
  EXPECT_EQ(Build(0, &tree), kDecodeControl);
  ASSERT_EQ(device_->requests, 1);
  ASSERT_EQ(device_->chunkBytes.size(), 2u);
  EXPECT_EQ(device_->chunkBytes[0], Stage({{0, kGetDescriptor}}));
  // 8 + 8 + 2 bytes from transactions 2, 6 and 7 make up the 18 bytes of the stage, in capture
  // order.
  EXPECT_EQ(device_->chunkBytes[1], Stage({{2, Bytes(8, 0x10)}, {6, Bytes(8, 0x20)}, {7, Bytes(2, 0x30)}}));
  EXPECT_EQ(device_->walkerIndex, 0u);
  ASSERT_TRUE(tree);
  pelmor::Bstr name;
  ASSERT_EQ(tree->GetName(&name), S_OK);
  EXPECT_EQ(name.Utf8(), "decoded request");
  ASSERT_EQ(scanner_->calls.size(), 1u);
  // Transaction 0, device address 3 and budget 0 reach the scanner unchanged.
  EXPECT_EQ(scanner_->calls[0], std::make_tuple(0u, 3, 0u));

  // Without a tree only the device is looked for; nothing is decoded.
  EXPECT_EQ(Build(0, nullptr), kDecodeControl);
  // Still 1 from the first build, while the scanner was asked a second time.
  EXPECT_EQ(device_->requests, 1);
  EXPECT_EQ(scanner_->calls.size(), 2u);
}

// The first setup byte has its top bit clear, so the roles are swapped: OUT transactions carry the
// data and an IN transaction is the status that ends it.
TEST_F(ControlTransfer, HostToDeviceStageEndsAtTheInStatus) {
  CaptureWriter w;
  const std::vector<std::uint8_t> setReport = {0x21, 0x09, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00};
  w.Token(kPidSetup, 9, 0), w.Data(kPidData0, setReport), w.Handshake(kPidAck);  // 0
  // The device refused these three bytes and the host sends them again in transaction 2. Counting
  // both would put 1, 2, 3 into the stage twice.
  w.Token(kPidOut, 9, 0), w.Data(kPidData1, Bytes(3, 1)), w.Handshake(kPidNak);  // 1 NAKed
  // NYET on an OUT means that the data was taken but the device is not ready for more, so it
  // counts like an ACK.
  w.Token(kPidOut, 9, 0), w.Data(kPidData1, Bytes(3, 1)), w.Handshake(kPidNyet); // 2
  w.Token(kPidOut, 9, 0), w.Data(kPidData0, Bytes(2, 4)), w.Handshake(kPidAck);  // 3
  w.Token(kPidIn, 9, 0), w.Data(kPidData1, {}), w.Handshake(kPidAck);            // 4 status
  Use(w);
  ComPtr<IUsbSetupContentsTree> tree;
  EXPECT_EQ(Build(0, &tree), kDecodeControl);
  ASSERT_EQ(device_->chunkBytes.size(), 2u);
  EXPECT_EQ(device_->chunkBytes[1], Stage({{2, Bytes(3, 1)}, {3, Bytes(2, 4)}}));
}

// In a split transfer to the device the data travels in the start split, so only acknowledged
// start splits with OUT data are gathered. SplitPacket's third argument is false for a start split
// and true for a complete split.
TEST_F(ControlTransfer, SplitOutStageCountsAcknowledgedStartSplitsOnly) {
  CaptureWriter w;
  const std::vector<std::uint8_t> setReport = {0x21, 0x09, 0x00, 0x02, 0x00, 0x00, 0x04, 0x00};
  SplitPacket(w, 2, false, 1), w.Token(kPidSetup, 7, 0), w.Data(kPidData0, setReport), w.Handshake(kPidAck);  // 0
  SplitPacket(w, 2, true, 1), w.Token(kPidSetup, 7, 0), w.Handshake(kPidAck);                                  // 1
  SplitPacket(w, 2, false, 1), w.Token(kPidOut, 7, 0), w.Data(kPidData1, Bytes(4, 0x50)), w.Handshake(kPidAck); // 2
  // A complete split repeats the exchange already counted at its start split; its data is given
  // other values here so that taking it would be noticed.
  SplitPacket(w, 2, true, 1), w.Token(kPidOut, 7, 0), w.Data(kPidData1, Bytes(4, 0x60)), w.Handshake(kPidAck);  // 3
  SplitPacket(w, 2, false, 1), w.Token(kPidOut, 7, 0), w.Data(kPidData0, Bytes(2, 0x70)), w.Handshake(kPidNak); // 4
  w.Token(kPidOut, 7, 0), w.Data(kPidData0, Bytes(2, 0x80)), w.Handshake(kPidAck);  // 5 not split: not looked at
  SplitPacket(w, 2, false, 1), w.Token(kPidIn, 7, 0), w.Handshake(kPidAck);          // 6 status start, no data
  SplitPacket(w, 2, true, 1), w.Token(kPidIn, 7, 0), w.Data(kPidData1, {});        // 7 status complete: the end
  SplitPacket(w, 2, false, 1), w.Token(kPidOut, 7, 0), w.Data(kPidData0, Bytes(1, 0x90)), w.Handshake(kPidAck); // 8
  Use(w);
  ASSERT_EQ(capture_->TransactionCount(), 9u);
  ASSERT_EQ(capture_->Record(0).flags, 0x2B);
  // These checks secure the premise of the test: the setup transaction is a split one and
  // transaction 5 is not.
  ASSERT_TRUE(IsSplitTransaction(capture_->Record(0)));
  EXPECT_FALSE(IsSplitTransaction(capture_->Record(5)));

  ComPtr<IUsbSetupContentsTree> tree;
  EXPECT_EQ(Build(0, &tree), kDecodeControl);
  ASSERT_EQ(device_->chunkBytes.size(), 2u);
  EXPECT_EQ(device_->chunkBytes[0], Stage({{0, setReport}}));
  // Only transaction 2 is left: 3 is a complete split, 4 was refused, 5 is not split and 8 lies
  // behind the status.
  EXPECT_EQ(device_->chunkBytes[1], Stage({{2, Bytes(4, 0x50)}}));
}

// In a split transfer from the device the data comes back in the complete split. Transactions 4
// and 5 show that such data counts without any handshake, unlike in the unsplit case.
TEST_F(ControlTransfer, SplitInStageCountsCompleteSplits) {
  CaptureWriter w;
  SplitPacket(w, 1, false, 3), w.Token(kPidSetup, 8, 0), w.Data(kPidData0, kGetDescriptor), w.Handshake(kPidAck);  // 0
  SplitPacket(w, 1, true, 3), w.Token(kPidSetup, 8, 0), w.Data(kPidData0, Bytes(2, 0xE0)), w.Handshake(kPidAck);   // 1 skipped
  // A start split with IN data would not occur in ordinary traffic; it is here to show that the
  // kind of split decides and not the presence of data and an ACK.
  SplitPacket(w, 1, false, 3), w.Token(kPidIn, 8, 0), w.Data(kPidData0, Bytes(2, 0xF0)), w.Handshake(kPidAck);     // 2 start: no
  SplitPacket(w, 1, true, 3), w.Token(kPidIn, 8, 0), w.Handshake(kPidNyet);                                          // 3 no data
  SplitPacket(w, 1, true, 3), w.Token(kPidIn, 8, 0), w.Data(kPidData1, Bytes(8, 0x10));                             // 4
  SplitPacket(w, 1, true, 3), w.Token(kPidIn, 8, 0), w.Data(kPidData0, Bytes(4, 0x20));                             // 5
  SplitPacket(w, 1, false, 3), w.Token(kPidOut, 8, 0), w.Data(kPidData1, {}), w.Handshake(kPidAck);                // 6 status
  SplitPacket(w, 1, true, 3), w.Token(kPidIn, 8, 0), w.Data(kPidData0, Bytes(4, 0x30));                             // 7 after
  Use(w);
  ComPtr<IUsbSetupContentsTree> tree;
  EXPECT_EQ(Build(0, &tree), kDecodeControl);
  ASSERT_EQ(device_->chunkBytes.size(), 2u);
  EXPECT_EQ(device_->chunkBytes[1], Stage({{4, Bytes(8, 0x10)}, {5, Bytes(4, 0x20)}}));

  // A SETUP in a start split ends the stage.
  CaptureWriter again;
  SplitPacket(again, 1, false, 3), again.Token(kPidSetup, 8, 0), again.Data(kPidData0, kGetDescriptor), again.Handshake(kPidAck);
  SplitPacket(again, 1, true, 3), again.Token(kPidIn, 8, 0), again.Data(kPidData1, Bytes(2, 0x10));
  // The next transfer starts here without a status stage before it, so the bytes from 0x40 in
  // transaction 3 belong to that transfer and must not be added to the first.
  SplitPacket(again, 1, false, 3), again.Token(kPidSetup, 8, 0), again.Data(kPidData0, kGetDescriptor), again.Handshake(kPidAck);
  SplitPacket(again, 1, true, 3), again.Token(kPidIn, 8, 0), again.Data(kPidData1, Bytes(2, 0x40));
  Use(again);
  EXPECT_EQ(Build(0, &tree), kDecodeControl);
  EXPECT_EQ(device_->chunkBytes[1], Stage({{1, Bytes(2, 0x10)}}));
}

// Goes through the other outcomes: transactions that give kDecodeNothing, endpoint data outside
// endpoint 0, and failures induced one at a time in each helper that the build relies on.
TEST_F(ControlTransfer, WhatIsNotAControlTransferOrCannotBeDecoded) {
  CaptureWriter w;
  w.Token(kPidSetup, 3, 3), w.Data(kPidData0, kGetDescriptor), w.Handshake(kPidAck);      // 0 SETUP to ep 3
  w.Token(kPidSetup, 3, 0), w.Data(kPidData0, Bytes(7, 0x80)), w.Handshake(kPidAck);      // 1 7-byte setup
  w.Token(kPidIn, 3, 0), w.Data(kPidData0, Bytes(2, 1)), w.Handshake(kPidAck);            // 2 IN on ep 0
  w.Token(kPidIn, 3, 1), w.Handshake(kPidNak);                                             // 3 no data
  w.Token(kPidIn, 3, 2), w.Data(kPidData1, Bytes(3, 0x44)), w.Handshake(kPidAck);         // 4 IN on ep 2
  w.Token(kPidOut, 3, 1), w.Data(kPidData1, Bytes(3, 0x44)), w.Handshake(kPidAck);        // 5 OUT on ep 1
  w.Token(kPidSetup, 3, 0), w.Data(kPidData0, kGetDescriptor), w.Handshake(kPidAck);      // 6
  w.Token(kPidIn, 3, 0), w.Data(kPidData1, Bytes(8, 0x10)), w.Handshake(kPidAck);         // 7
  Use(w);
  ComPtr<IUsbSetupContentsTree> tree;
  EXPECT_EQ(Build(0, &tree), kDecodeNothing);
  EXPECT_EQ(Build(0, nullptr), kDecodeNothing);
  EXPECT_EQ(Build(1, &tree), kDecodeNothing);
  // The short setup packet matters only when a tree is wanted. Without one no setup bytes are
  // decoded, so a SETUP on endpoint 0 with a device found is enough for kDecodeControl.
  EXPECT_EQ(Build(1, nullptr), kDecodeControl);
  EXPECT_EQ(Build(2, &tree), kDecodeNothing);
  EXPECT_EQ(Build(3, &tree), kDecodeNothing);
  // None of the builds so far may have reached a decoder.
  EXPECT_EQ(device_->requests, 0);
  EXPECT_EQ(device_->endpointCalls, 0);

  // Endpoint data: 0 decoded gives 2, 1 (not decoded) gives 0, a failure -1; the decoder runs
  // also without a tree.
  EXPECT_EQ(Build(4, &tree), kDecodeEndpointData);
  // The address carries the direction in its top bit: IN on endpoint 2 gives 0x80 + 2, while OUT
  // on endpoint 1 below gives plain 0x01.
  EXPECT_EQ(device_->endpointAddress, 0x82);
  EXPECT_EQ(device_->walkerIndex, 4u);
  EXPECT_TRUE(tree);
  EXPECT_EQ(Build(5, nullptr), kDecodeEndpointData);
  EXPECT_EQ(device_->endpointAddress, 0x01);
  device_->endpointResult = S_FALSE;
  EXPECT_EQ(Build(5, &tree), kDecodeNothing);
  device_->endpointResult = E_FAIL;
  EXPECT_EQ(Build(5, &tree), kDecodeFailed);
  // One call for transaction 4 and three for transaction 5, including the one without a tree.
  EXPECT_EQ(device_->endpointCalls, 4);

  // Failures: the decoder, the walker, the device search, the scanner, the transaction itself.
  device_->requestResult = E_FAIL;
  EXPECT_EQ(Build(6, &tree), kDecodeFailed);
  // For a request, S_FALSE is a failure just like E_FAIL.
  device_->requestResult = S_FALSE;
  EXPECT_EQ(Build(6, &tree), kDecodeFailed);
  device_->requestResult = S_OK;
  // Both the control path (6) and the endpoint path (4) need a walker, so both fail without one.
  capture_->FailWalkers(true);
  EXPECT_EQ(Build(6, &tree), kDecodeFailed);
  EXPECT_EQ(Build(4, &tree), kDecodeFailed);
  capture_->FailWalkers(false);
  scanner_->result = E_OUTOFMEMORY;
  EXPECT_EQ(Build(6, &tree), kDecodeFailed);
  // The device search also runs without a tree, so its failure shows here too.
  EXPECT_EQ(Build(6, nullptr), kDecodeFailed);
  scanner_->result = S_OK;
  capture_->SetScanner(nullptr);
  EXPECT_EQ(Build(6, &tree), kDecodeFailed);
  capture_->SetScanner(scanner_.Get());
  // A success after the induced failures shows that none of them leaves lasting state behind.
  EXPECT_EQ(Build(6, &tree), kDecodeControl);
  // The capture holds transactions 0 to 7, so index 99 cannot be read.
  EXPECT_EQ(Build(99, &tree), kDecodeFailed);
  capture_->FailTransaction(7);  // inside the data stage: the stage cannot be gathered
  EXPECT_EQ(Build(6, &tree), kDecodeNothing);
  // Now the SETUP transaction itself cannot be read, which is a failure, whereas an unreadable one
  // in the stage gave kDecodeNothing.
  capture_->FailTransaction(6);
  EXPECT_EQ(Build(6, &tree), kDecodeFailed);
  // An earlier build had filled tree, so this shows that a failed one leaves no old tree with the
  // caller.
  EXPECT_FALSE(tree);
}

// The capture holds 0x4010 IN transactions and no status, so only the limit can end the stage. The
// limit includes the SETUP at index 0, which leaves indexes 1 to 0x3FFF, with one byte each.
TEST_F(ControlTransfer, TheDataStageSearchStopsAfter0x4000Transactions) {
  CaptureWriter w;
  w.Reserve(0x4100 * 40, 0x4100 * 9);
  w.Token(kPidSetup, 3, 0), w.Data(kPidData0, kGetDescriptor), w.Handshake(kPidAck);
  for (int i = 0; i < 0x4010; ++i) {
    // The values repeat every 256 transactions, so the end of the stage is checked by transaction
    // index and not by value.
    const std::uint8_t one[1] = {static_cast<std::uint8_t>(i)};
    w.Token(kPidIn, 3, 0), w.Data(kPidData0, one), w.Handshake(kPidAck);
  }
  Use(w);
  ComPtr<IUsbSetupContentsTree> tree;
  EXPECT_EQ(Build(0, &tree), kDecodeControl);
  ASSERT_EQ(device_->chunkBytes.size(), 2u);
  ASSERT_EQ(device_->chunkBytes[1].size(), 0x3FFFu);
  EXPECT_EQ(std::get<1>(device_->chunkBytes[1].back()), 0x3FFFu);
}

// The hook is passed as a plain function address, so what it saw is kept outside the fixture and
// has to be cleared before use.
std::vector<bool> g_busy;
void RecordBusy(bool busy) { g_busy.push_back(busy); }

// With a budget of 0 the hook stays silent; with a budget it is called with true before the search
// and false after it.
TEST_F(ControlTransfer, ABudgetShowsTheBusyHookAroundTheSearch) {
  CaptureWriter w;
  w.Token(kPidSetup, 3, 0), w.Data(kPidData0, kGetDescriptor), w.Handshake(kPidAck);
  Use(w);
  g_busy.clear();
  SetDeviceSearchBusyHook(&RecordBusy);
  ComPtr<IUsbSetupContentsTree> tree;
  EXPECT_EQ(Build(0, &tree, 0), kDecodeControl);
  EXPECT_TRUE(g_busy.empty());
  EXPECT_EQ(Build(0, &tree, 2000), kDecodeControl);
  EXPECT_EQ(g_busy, (std::vector<bool>{true, false}));
  // The hook is not part of the fixture and would stay in place for later tests if it were not
  // taken back.
  SetDeviceSearchBusyHook(nullptr);
  EXPECT_EQ(std::get<2>(scanner_->calls.back()), 2000u);
}

// Checks the order of the joined chunks, the optional arguments and the rewinding of an enumerator
// that was already partly read.
TEST_F(ControlTransfer, MakeChunkSequenceJoinsContainersAndMoreChunks) {
  // Builds a container whose bytes all claim transaction 1, with their position as offset. Only
  // the counts are compared later, so the containers have different sizes.
  auto container = [](std::vector<std::uint8_t> values) {
    ComPtr<IUsbDataBytes> c;
    CreateUsbDataBytes(&c);
    for (std::size_t i = 0; i < values.size(); ++i) {
      ComPtr<IUsbDataByte> b;
      CreateUsbDataByte(values[i], 1, static_cast<ULONG>(i), &b);
      c->Add(b.Get());
    }
    return c;
  };
  ComPtr<IUsbDataBytes> a = container({1, 2}), b = container({3}), c = container({4, 5, 6});
  ComPtr<IDevwalkDataByte> more;
  ASSERT_EQ(c->Enumerate(&more), S_OK);
  ComPtr<IEnum_DevwalkDataByte> moreChunks;
  ASSERT_TRUE(CreateSingleChunkEnumerator(more.Get(), &moreChunks));
  moreChunks->Skip(1);  // MakeChunkSequence resets it first

  ComPtr<IEnum_DevwalkDataByte> chunks;
  ASSERT_TRUE(MakeChunkSequence(a.Get(), b.Get(), moreChunks.Get(), &chunks));
  std::vector<std::size_t> sizes;
  for (;;) {
    ComPtr<IDevwalkDataByte> chunk;
    if (chunks->Next(1, &chunk, nullptr) != S_OK) break;
    sizes.push_back(chunk->GetCount(true));
  }
  // Without the rewind, the skipped chunk of three bytes would be missing and the sizes would be 2
  // and 1.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 1, 3}));
  // Null arguments add no empty chunk: the sequence holds the single chunk of b and then ends with
  // S_FALSE.
  ASSERT_TRUE(MakeChunkSequence(nullptr, b.Get(), nullptr, &chunks));
  ComPtr<IDevwalkDataByte> only;
  ASSERT_EQ(chunks->Next(1, &only, nullptr), S_OK);
  EXPECT_EQ(only->GetCount(true), 1u);
  EXPECT_EQ(chunks->Next(1, &only, nullptr), S_FALSE);
}

}  // namespace
