#include "application/winapp/render/RequestLoader.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/application/winapp/render/CaptureViews.h"
#include "tests/support/capturegen/CaptureGen.h"
#include "tests/support/capturegen/CapturedTransactions.h"

using namespace UsbDB;
using namespace capturegen;

namespace render_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Seq(std::size_t n, std::uint8_t first) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

const Bytes kGetDescriptor = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};
const Bytes kSetConfiguration = {0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

// The bytes of a chunk read through Locate, with the transaction of each.
std::vector<std::pair<int, ULONG>> ReadChunk(IDataChunk* chunk) {
  std::vector<std::pair<int, ULONG>> out;
  for (ULONG i = 0; i < chunk->GetSize(); ++i) {
    DataChunkPiece p{};
    EXPECT_TRUE(chunk->Locate(i, &p));
    out.emplace_back(*p.byte, p.transactionIndex);
  }
  return out;
}

std::vector<std::pair<int, ULONG>> Expect(std::initializer_list<std::pair<ULONG, Bytes>> parts) {
  std::vector<std::pair<int, ULONG>> out;
  for (const auto& [t, bytes] : parts)
    for (std::uint8_t b : bytes) out.emplace_back(b, t);
  return out;
}

class Loader : public testing::Test {
 protected:
  void Use(const CaptureWriter& w) {
    capture = std::make_unique<CaptureViews>(w.Bytes());
    ASSERT_TRUE(capture->Ok());
  }
  std::unique_ptr<CaptureViews> capture;
};

TEST_F(Loader, ControlReadSkipsRetriesAndOtherEndpointsAndStopsAtTheStatus) {
  CaptureWriter w;
  w.Token(kPidSetup, 3, 0), w.Data(kPidData0, kGetDescriptor), w.Handshake(kPidAck);  // 0
  w.Token(kPidIn, 3, 0), w.Handshake(kPidNak);                                        // 1 retry
  w.Token(kPidIn, 3, 0), w.Data(kPidData1, Seq(8, 0x10)), w.Handshake(kPidAck);       // 2
  w.Token(kPidIn, 3, 1), w.Data(kPidData0, Seq(2, 0x90)), w.Handshake(kPidAck);       // 3 other endpoint
  w.Token(kPidIn, 4, 0), w.Data(kPidData1, Seq(2, 0x80)), w.Handshake(kPidAck);       // 4 other address
  w.Token(kPidIn, 3, 0), w.Data(kPidData0, Seq(3, 0x70)), w.Handshake(kPidNak);       // 5 not acknowledged
  w.Token(kPidIn, 3, 0), w.Data(kPidData0, Seq(8, 0x20)), w.Handshake(kPidAck);       // 6
  w.Token(kPidIn, 3, 0), w.Data(kPidData1, Seq(2, 0x30)), w.Handshake(kPidAck);       // 7
  w.Token(kPidOut, 3, 0), w.Data(kPidData1, Bytes{}), w.Handshake(kPidAck);           // 8 status
  w.Token(kPidIn, 3, 0), w.Data(kPidData0, Seq(5, 0x40)), w.Handshake(kPidAck);       // 9 after it
  w.Sof(1);
  Use(w);

  RequestLoader loader(capture->Db(), 0);
  IDataChunkEnumerator* e = loader.Enumerator();
  ComPtr<IDataChunk> setup, data, none;
  ASSERT_TRUE(e->Next(&setup));
  const BYTE* contiguous = nullptr;
  ASSERT_EQ(setup->GetContiguous(&contiguous), 8u);
  EXPECT_EQ(Bytes(contiguous, contiguous + 8), kGetDescriptor);
  ASSERT_TRUE(e->Next(&data));
  EXPECT_EQ(ReadChunk(data.Get()), Expect({{2, Seq(8, 0x10)}, {6, Seq(8, 0x20)}, {7, Seq(2, 0x30)}}));
  EXPECT_EQ(data->GetContiguous(&contiguous), 0u);
  EXPECT_FALSE(e->Next(&none));
  EXPECT_FALSE(none);
  e->Reset();
  ComPtr<IDataChunk> again;
  ASSERT_TRUE(e->Next(&again));
  EXPECT_EQ(again->GetSize(), 8u);
}

TEST_F(Loader, NewSetupEndsTheDataStage) {
  CaptureWriter w;
  w.Token(kPidSetup, 3, 0), w.Data(kPidData0, kGetDescriptor), w.Handshake(kPidAck);  // 0
  w.Token(kPidIn, 3, 0), w.Data(kPidData1, Seq(4, 0x10)), w.Handshake(kPidAck);       // 1
  w.Token(kPidSetup, 3, 0), w.Data(kPidData0, kSetConfiguration), w.Handshake(kPidAck);  // 2
  w.Token(kPidIn, 3, 0), w.Data(kPidData1, Seq(4, 0x50)), w.Handshake(kPidAck);       // 3
  w.Sof(1);
  Use(w);
  RequestLoader loader(capture->Db(), 0);
  ComPtr<IDataChunk> data;
  ASSERT_TRUE(loader.Loader()->GetStage(1, &data) == false);  // the data stage needs the setup stage first
  ComPtr<IDataChunk> setup;
  ASSERT_TRUE(loader.Loader()->GetStage(0, &setup));
  ASSERT_TRUE(loader.Loader()->GetStage(1, &data));
  EXPECT_EQ(ReadChunk(data.Get()), Expect({{1, Seq(4, 0x10)}}));
}

TEST_F(Loader, SplitTransfersTakeCompleteSplitInDataAndEndAtTheStatus) {
  for (bool newSetup : {false, true}) {
    CaptureWriter w;
    SplitPacket(w, 1, false, 2), w.Token(kPidSetup, 9, 0), w.Data(kPidData0, kGetDescriptor), w.Handshake(kPidAck);  // 0
    SplitPacket(w, 1, true, 2), w.Token(kPidSetup, 9, 0), w.Handshake(kPidAck);          // 1 no data
    SplitPacket(w, 1, false, 2), w.Token(kPidIn, 9, 0), w.Handshake(kPidAck);            // 2 start split IN
    SplitPacket(w, 1, true, 2), w.Token(kPidIn, 9, 0), w.Handshake(kPidNyet);            // 3 no data yet
    SplitPacket(w, 1, true, 2), w.Token(kPidIn, 9, 0), w.Data(kPidData1, Seq(8, 0x10));  // 4
    SplitPacket(w, 1, false, 2), w.Token(kPidIn, 9, 0), w.Handshake(kPidAck);            // 5
    SplitPacket(w, 1, true, 2), w.Token(kPidIn, 9, 0), w.Data(kPidData0, Seq(4, 0x20));  // 6
    if (newSetup) {
      SplitPacket(w, 1, false, 2), w.Token(kPidSetup, 9, 0), w.Data(kPidData0, kSetConfiguration),
          w.Handshake(kPidAck);  // 7 ends the stage
    } else {
      SplitPacket(w, 1, false, 2), w.Token(kPidOut, 9, 0), w.Data(kPidData1, Bytes{}), w.Handshake(kPidAck);  // 7
    }
    SplitPacket(w, 1, true, 2), w.Token(kPidIn, 9, 0), w.Data(kPidData0, Seq(4, 0x30));  // 8 after the end
    w.Sof(1);
    Use(w);
    RequestLoader loader(capture->Db(), 0);
    ComPtr<IDataChunk> setup, data;
    ASSERT_TRUE(loader.Enumerator()->Next(&setup));
    ASSERT_TRUE(loader.Enumerator()->Next(&data));
    EXPECT_EQ(ReadChunk(data.Get()), Expect({{4, Seq(8, 0x10)}, {6, Seq(4, 0x20)}})) << newSetup;
  }
}

TEST_F(Loader, LocateFindsThePieceOfAByte) {
  CaptureWriter w;
  w.Token(kPidSetup, 3, 0), w.Data(kPidData0, kGetDescriptor), w.Handshake(kPidAck);
  w.Token(kPidIn, 3, 0), w.Data(kPidData1, Seq(64, 0)), w.Handshake(kPidAck);
  w.Token(kPidIn, 3, 0), w.Data(kPidData0, Seq(10, 100)), w.Handshake(kPidAck);
  w.Token(kPidOut, 3, 0), w.Data(kPidData1, Bytes{}), w.Handshake(kPidAck);
  w.Sof(1);
  Use(w);
  RequestLoader loader(capture->Db(), 0);
  ComPtr<IDataChunk> setup, data;
  ASSERT_TRUE(loader.Loader()->GetStage(0, &setup));
  DataChunkPiece p{};
  EXPECT_FALSE(setup->Locate(8, &p));
  ASSERT_TRUE(setup->Locate(0, &p));
  EXPECT_EQ(p.transactionIndex, 0u);
  EXPECT_EQ(p.position, 0u);
  EXPECT_EQ(*p.byte, 0x80);
  EXPECT_EQ(p.remaining, 8u);
  ASSERT_TRUE(loader.Loader()->GetStage(1, &data));
  ASSERT_EQ(data->GetSize(), 74u);
  ASSERT_TRUE(data->Locate(70, &p));
  EXPECT_EQ(p.transactionIndex, 2u);
  EXPECT_EQ(p.position, 6u);
  EXPECT_EQ(*p.byte, 106);
  EXPECT_EQ(p.remaining, 4u);
  ASSERT_TRUE(data->Locate(63, &p));
  EXPECT_EQ(p.transactionIndex, 1u);
  EXPECT_EQ(p.remaining, 1u);
  EXPECT_FALSE(data->Locate(74, &p));
  const int typed = 0;
  EXPECT_EQ(data->GetSize(&typed), 74u);
}

TEST_F(Loader, SkipCloneAndAMissingSetupStage) {
  CaptureWriter w;
  w.Token(kPidSetup, 3, 0), w.Data(kPidData0, Bytes{1, 2, 3}), w.Handshake(kPidAck);  // 0: not 8 bytes
  w.Token(kPidSetup, 3, 0), w.Data(kPidData0, kGetDescriptor), w.Handshake(kPidAck);  // 1
  w.Token(kPidIn, 3, 0), w.Data(kPidData1, Seq(2, 7)), w.Handshake(kPidAck);          // 2
  w.Token(kPidOut, 3, 0), w.Data(kPidData1, Bytes{}), w.Handshake(kPidAck);           // 3
  w.Sof(1);
  Use(w);
  {
    RequestLoader loader(capture->Db(), 0);
    ComPtr<IDataChunk> chunk;
    EXPECT_FALSE(loader.Enumerator()->Next(&chunk));
    EXPECT_FALSE(loader.Enumerator()->Next(&chunk));  // the position stays
    ComPtr<IEnum_DevwalkDataByte> chunks;
    ASSERT_TRUE(loader.MakeByteChunks(&chunks));
    ComPtr<IDevwalkDataByte> first;
    EXPECT_EQ(chunks->Next(1, &first, nullptr), S_FALSE);
  }
  RequestLoader loader(capture->Db(), 1);
  IDataChunkEnumerator* e = loader.Enumerator();
  EXPECT_FALSE(e->Skip(1));  // to the data stage, without loading
  ComPtr<IDataChunkEnumerator> copy;
  ASSERT_TRUE(e->Clone(&copy));
  ComPtr<IDataChunk> data;
  EXPECT_FALSE(e->Next(&data));  // the data stage needs the setup stage loaded
  ComPtr<IDataChunk> setup;
  ASSERT_TRUE(loader.Loader()->GetStage(0, &setup));
  ASSERT_TRUE(copy->Next(&data));
  EXPECT_EQ(data->GetSize(), 2u);
  EXPECT_FALSE(copy->Next(&data));
  EXPECT_FALSE(copy->Skip(5));

  // The chunks the device decoders read: every byte with its transaction and offset.
  ComPtr<IEnum_DevwalkDataByte> chunks;
  ASSERT_TRUE(loader.MakeByteChunks(&chunks));
  std::vector<std::vector<std::tuple<int, ULONG, ULONG>>> read;
  for (;;) {
    ComPtr<IDevwalkDataByte> chunk;
    if (chunks->Next(1, &chunk, nullptr) != S_OK) break;
    read.emplace_back();
    for (;;) {
      ComPtr<IUsbDataByte> b;
      if (chunk->Next(1, &b, nullptr) != S_OK) break;
      read.back().emplace_back(b->GetValue(), b->GetTransactionIndex(), b->GetOffset());
    }
  }
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].size(), 8u);
  EXPECT_EQ(read[0][7], std::make_tuple(0x00, 1u, 7u));
  EXPECT_EQ(read[1], (std::vector<std::tuple<int, ULONG, ULONG>>{{7, 2u, 0u}, {8, 2u, 1u}}));
}

}  // namespace
}  // namespace render_test
