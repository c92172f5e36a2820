// Decoding reads through a real packet database fed with a generated capture.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "application/winapp/descparse/DescParser.h"
#include "application/winapp/devicemodel/DeviceClassScanner.h"
#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/ComponentFactory.h"
#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/database/ControlTransfer.h"
#include "application/winapp/usbdb/database/UsbDbService.h"
#include "application/winapp/usbdb/transactions/TransactionList.h"
#include "application/winapp/usbdb/transactions/TransactionWalker.h"
#include "platform/storage/storage.h"
#include "tests/support/capturegen/CaptureGen.h"

using namespace UsbDB;
using namespace capturegen;

namespace {

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

// Keeps just the values in order and drops transaction and offset, so results can be compared with
// plain byte lists.
std::vector<int> Values(IUsbDataBytes* bytes) {
  std::vector<int> v;
  for (ULONG i = 0; i < bytes->GetCount(); ++i) {
    ComPtr<IUsbDataByte> b;
    bytes->GetAt(i, &b);
    v.push_back(b->GetValue());
  }
  return v;
}

// Fixture around a real database in a compound file. SetUp registers the classes, installs the
// scanner and loads the descriptions before the database is opened; Feed then supplies the capture
// that the reads depend on.
class DataBaseDecoding : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart, and remove_all clears
    // what an earlier process with the same id may have left.
    folder_ = std::filesystem::path(PELMOR_TEST_TMP) / ("usbdb5-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    SetCaptureTempSettings(false, folder_.string() + "/");
    RegisterUsbDataBaseClass();
    InstallDeviceClassScanner();
    ASSERT_TRUE(DescParse::LoadDescription(std::string(PELMOR_BIN_DIR) + "/data", DescParse::kLanguageDefault,
                                           DescParse::kRootDescriptionName));
    ASSERT_EQ(pelmor::storage::CreateDocfile((folder_ / "db.cf").c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                             &root_),
              S_OK);
    ASSERT_EQ(CreateComponentInstance(CLSID_UsbDataBase, nullptr, 1, IUsbDataBase::iid, db_.PutVoid()), S_OK);
    ComPtr<IMemoryStream> records;
    ASSERT_TRUE(CreateMemoryStream(&records));
    records->Reserve(16);
    ASSERT_EQ(db_->Open(records.Get(), root_.Get(), nullptr), S_OK);
  }
  // Also runs when an ASSERT in SetUp gave up early, hence the check of db_. The database is
  // closed and released before its storage, and the folder is deleted only after both.
  void TearDown() override {
    DescParse::ReleaseDescription();
    if (db_) db_->Close();
    db_.Reset();
    root_.Reset();
    SetCaptureTempSettings(true, "");
    std::filesystem::remove_all(folder_);
  }

  // Hands the capture to the database and waits until the job has derived all of it.
  void Feed(const std::vector<std::uint8_t>& bytes) {
    ComPtr<IPacketStreamRecipient> recipient;
    ASSERT_EQ(db_->QueryInterface(IPacketStreamRecipient::iid, recipient.PutVoid()), S_OK);
    ComPtr<IMemoryStream> chunk;
    ASSERT_TRUE(CreateMemoryStreamOnBytes(bytes.data(), static_cast<ULONG>(bytes.size()), &chunk));
    ASSERT_EQ(recipient->PutStream(chunk.Get()), S_OK);
    // Bounds the polling, so a job that never finishes fails the test after 30 seconds instead of
    // hanging it. An ASSERT here leaves only Feed; the caller notices through its own check of the
    // transaction count.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      // The job is held while the progress is read, so that the answer does not change underneath.
      // It is resumed before the result is checked, as an ASSERT in between would leave it
      // suspended.
      db_->SuspendJob(TRUE);
      ULONGLONG indexed = 0, length = 0;
      const HRESULT hr = db_->GetIndexProgress(&indexed, &length);
      db_->SuspendJob(FALSE);
      ASSERT_TRUE(hr == S_OK || hr == S_FALSE);
      // S_FALSE means that nothing is left to derive; S_OK means that the job is still behind.
      if (hr == S_FALSE) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::filesystem::path folder_;
  ComPtr<IStorage> root_;
  ComPtr<IUsbDataBase> db_;
};

// Takes the steps of the build one by one on stored data: record, setup bytes, data stage, then
// the whole build, a walker and a list of pieces.
TEST_F(DataBaseDecoding, GetDescriptorStagesWalkerAndPiecesFromTheDatabase) {
  const std::vector<std::uint8_t> setup = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};
  CaptureWriter w;
  w.Sof(100);
  w.Token(kPidSetup, 3, 0), w.Data(kPidData0, setup), w.Handshake(kPidAck);        // 0
  w.Token(kPidIn, 3, 0), w.Handshake(kPidNak);                                     // 1
  w.Token(kPidIn, 3, 0), w.Data(kPidData1, Bytes(8, 0x10)), w.Handshake(kPidAck);  // 2
  w.Sof(101);
  w.Token(kPidIn, 3, 0), w.Data(kPidData0, Bytes(8, 0x20)), w.Handshake(kPidAck);  // 3
  w.Token(kPidIn, 3, 0), w.Data(kPidData1, Bytes(2, 0x30)), w.Handshake(kPidAck);  // 4
  w.Token(kPidOut, 3, 0), w.Data(kPidData1, {}), w.Handshake(kPidAck);             // 5 status
  w.Sof(102);
  Feed(w.Bytes());

  ULONG count = 0;
  ASSERT_EQ(db_->GetTransactionCount(&count), S_OK);
  // The three SOF packets form no transactions, so the SETUP is index 0.
  ASSERT_EQ(count, 6u);

  TransactionRecord record{};
  ASSERT_TRUE(ReadTransactionRecord(db_.Get(), 0, &record));
  bool deviceToHost = false;
  ComPtr<IUsbDataBytes> setupBytes, stage;
  ASSERT_TRUE(ReadSetupBytes(db_.Get(), 0, record, &deviceToHost, &setupBytes));
  EXPECT_TRUE(deviceToHost);
  EXPECT_EQ(Values(setupBytes.Get()), std::vector<int>(setup.begin(), setup.end()));
  ASSERT_TRUE(CollectDataStage(db_.Get(), 0, 3, 0, deviceToHost, false, &stage));
  std::vector<int> expected;
  // 8 + 8 + 2 values: the refused IN adds nothing, and the SOF between transactions 2 and 3 does
  // not interrupt the stage.
  for (const auto& part : {Bytes(8, 0x10), Bytes(8, 0x20), Bytes(2, 0x30)}) expected.insert(expected.end(), part.begin(), part.end());
  EXPECT_EQ(Values(stage.Get()), expected);

  // The database's own scanner finds a device for the address (the described unknown device).
  EXPECT_EQ(BuildSetupContentsTree(db_.Get(), 0, 0, nullptr), kDecodeControl);
  // Transaction 1 is an IN answered with NAK, so it has no data to decode.
  EXPECT_EQ(BuildSetupContentsTree(db_.Get(), 1, 0, nullptr), kDecodeNothing);

  // A walker from the database steps to the acknowledged IN data.
  ComPtr<ITransactionWalker> walker;
  ASSERT_EQ(db_->CreateTransactionWalker(0, 3, &walker), S_OK);
  const WORD in0[2] = {0x0001, 0};
  EXPECT_EQ(walker->FindNext(in0, true, true), 0x80);
  // Transaction 1 was passed over because it was refused.
  EXPECT_EQ(walker->GetIndex(), 2u);

  // Pieces over the database's transaction list.
  ComPtr<ITransactionList> list;
  ASSERT_EQ(walker->GetTransactionList(&list), S_OK);
  // Each piece names a transaction, a start offset and a largest count. {2, 6, 0xFFFF} takes what
  // is left of 8 bytes from offset 6, which is two; {1, 0, 0xFFFF} finds no data; {4, 0, 1} takes
  // one of two bytes. Together that makes 3.
  const DataChunkInfo pieces[] = {{2, 6, 0xFFFF}, {1, 0, 0xFFFF}, {4, 0, 1}};
  ComPtr<IDevwalkDataByte> e;
  ASSERT_TRUE(CreateTransactionListDataBytes(list.Get(), pieces, pieces + 3, &e));
  EXPECT_EQ(e->GetCount(true), 3u);
  ComPtr<IUsbDataBytes> first, rest;
  EXPECT_EQ(e->NextBytes(5, &first), S_FALSE);  // the data-less piece ends the first pass
  EXPECT_EQ(Values(first.Get()), (std::vector<int>{0x16, 0x17}));
  // S_FALSE says only that fewer bytes came than were asked for. The first call gave two of five
  // and this one still finds the byte of the last piece, so a caller must not stop at the first
  // S_FALSE.
  EXPECT_EQ(e->NextBytes(5, &rest), S_FALSE);
  EXPECT_EQ(Values(rest.Get()), (std::vector<int>{0x30}));
}

}  // namespace
