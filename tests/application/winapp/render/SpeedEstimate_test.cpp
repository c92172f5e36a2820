#include "application/winapp/render/SpeedEstimate.h"

#include <gtest/gtest.h>

#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/transactions/Transaction.h"
#include "tests/application/winapp/render/CaptureViews.h"
#include "tests/support/capturegen/CaptureGen.h"

using namespace UsbDB;
using namespace capturegen;

namespace {

TEST(SpeedEstimate, DurationAgainstByteCount) {
  struct Case {
    std::uint32_t d;
    std::uint32_t n;
    int speed;
  } cases[] = {
      {3, 3, 2},    {5, 3, 2},     {6, 3, 1},  {239, 3, 1}, {240, 3, 0}, {960, 3, 0},
      {0, 0, 0},    {0, 1, 2},     {0xFFFFFFFFu, 0x7FFFFFFFu, 1},  // no overflow of 80n
  };
  for (const Case& c : cases) EXPECT_EQ(SpeedFromDuration(c.d, c.n), c.speed) << c.d << " / " << c.n;
}

class SpeedOfCapture : public testing::Test {
 protected:
  void SetUp() override {
    const std::uint8_t payload[4] = {1, 2, 3, 4};
    w.SetTime(0xFFFFFFF0);  // the duration of the first packet crosses 2^32
    w.TimedPacket(TokenWire(kPidIn, 1, 1), kUnitsPerByteHigh);  // transaction 0: high
    w.TimedPacket(DataWire(kPidData0, payload), kUnitsPerByteHigh);
    w.TimedPacket(TokenWire(kPidOut, 2, 1), kUnitsPerByteFull);  // 1: full
    w.TimedPacket(DataWire(kPidData1, payload), kUnitsPerByteFull);
    w.TimedPacket(TokenWire(kPidIn, 3, 1), kUnitsPerByteLow);  // 2: low
    w.Handshake(kPidNak);
    w.Packet(TokenWire(kPidIn, 4, 1));  // 3: no time records
    w.Handshake(kPidAck);
    std::uint8_t start[5] = {0x10, 0, 0, 0, 0};
    w.Event(0xD0, start);  // 4: a start record only
    w.Packet(TokenWire(kPidOut, 5, 1));
    w.Sof(7);
    w.TimedPacket(std::vector<std::uint8_t>{kPidAck}, kUnitsPerByteFull);  // 5: lone handshake, full
    w.Sof(8);
    capture = std::make_unique<render_test::CaptureViews>(w.Bytes());
    ASSERT_TRUE(capture->Ok());
  }
  int Bus(ULONG t) {
    ComPtr<IUsbTransaction> transaction;
    TransactionRecord r{};
    if (FAILED(capture->Db()->GetTransaction(t, &transaction)) || FAILED(transaction->GetRecord(&r))) return -9;
    return EstimateBusSpeed(capture->Db(), r);
  }

  CaptureWriter w;
  std::unique_ptr<render_test::CaptureViews> capture;
};

TEST_F(SpeedOfCapture, FirstPresentPacketOfTheTransactionDecides) {
  ULONG n = 0;
  capture->Db()->GetTransactionCount(&n);
  ASSERT_EQ(n, 6u);
  EXPECT_EQ(Bus(0), kUsbSpeedHigh);
  EXPECT_EQ(Bus(1), kUsbSpeedFull);
  EXPECT_EQ(Bus(2), kUsbSpeedLow);
  EXPECT_EQ(Bus(3), kUsbSpeedUnknown);
  EXPECT_EQ(Bus(4), kUsbSpeedUnknown);
  EXPECT_EQ(Bus(5), kUsbSpeedFull);
}

TEST_F(SpeedOfCapture, PacketsByIndexAndFailures) {
  EXPECT_EQ(EstimatePacketSpeed(capture->Db(), 1), kUsbSpeedHigh);  // the DATA0 of transaction 0
  EXPECT_EQ(EstimatePacketSpeed(capture->Db(), 4), kUsbSpeedLow);   // the IN of transaction 2
  EXPECT_EQ(EstimatePacketSpeed(capture->Db(), 5), kUsbSpeedHigh);  // its NAK, one unit long
  EXPECT_EQ(EstimatePacketSpeed(capture->Db(), 999), kUsbSpeedUnknown);
  EXPECT_EQ(EstimatePacketSpeed(nullptr, 0), kUsbSpeedUnknown);
  EXPECT_EQ(EstimateSpeedFromPacketTimes(nullptr), kUsbSpeedUnknown);
  TransactionRecord none{};
  none.flags = TRF_LONE_PREFIX;
  EXPECT_EQ(EstimateBusSpeed(capture->Db(), none), kUsbSpeedUnknown);
}

}  // namespace
