// The packet time bar under SOF-run rows: which packets of the following rows it covers and the
// time range it spans.
#include <gtest/gtest.h>

#include "application/winapp/render/ImageBuilder.h"
#include "tests/application/winapp/render/BuilderFixture.h"

using namespace UsbDB;
using namespace capturegen;

namespace render_test {
namespace {

struct Bar {
  bool present = false;
  int packets = 0;
  BYTE highSpeed = 0;
  ULONGLONG first = 0;
  ULONGLONG last = 0;
  ImageRect rowRect{};
};

class TimeBar : public BuilderTest {
 protected:
  Bar BarOf(ULONG row) {
    Bar bar;
    EXPECT_EQ(capture->Record(row).kind, kViewRowSof);
    ComPtr<IItemImage> image = Build(row);
    if (!image) return bar;
    image->GetRect(&bar.rowRect);
    for (auto& i : AllImages(image.Get())) {
      if (i->GetKind() != kImageTimeBar) continue;
      ComPtr<IUsbPacketTimeBar> b;
      EXPECT_EQ(i->QueryContent(IUsbPacketTimeBar::iid, b.PutVoid()), S_OK);
      bar.present = true;
      b->Get(&bar.highSpeed, &bar.first, &bar.last);
      for (ComPtr<IUnknown> item; b->GetItem(static_cast<ULONG>(bar.packets), &item) == S_OK; item.Reset())
        ++bar.packets;
    }
    return bar;
  }
  // A full-speed SOF at time t and two IN transactions of three timed packets each after it.
  static void FrameWithTwo(CaptureWriter& w, std::uint64_t t, int between) {
    w.SetTime(t);
    w.Sof(1);
    w.Token(kPidIn, 3, 1), w.Data(kPidData0, std::vector<std::uint8_t>{1, 2}), w.Handshake(kPidAck);
    if (between >= 0) {
      const std::uint8_t value[2] = {0, 0};
      w.Event(static_cast<std::uint8_t>(between), value);
    }
    w.Token(kPidIn, 3, 2), w.Data(kPidData1, std::vector<std::uint8_t>{3}), w.Handshake(kPidAck);
    w.Sof(2);
    w.Token(kPidOut, 3, 1), w.Data(kPidData0, std::vector<std::uint8_t>{4}), w.Handshake(kPidAck);
    w.Sof(3);
  }
};

TEST_F(TimeBar, CoversTheFollowingTransactionsUpToTheNextSofRun) {
  CaptureWriter w;
  FrameWithTwo(w, 1000, -1);
  Use(w);
  const Bar bar = BarOf(0);
  ASSERT_TRUE(bar.present);
  EXPECT_EQ(bar.packets, 6);
  EXPECT_EQ(bar.highSpeed, 0);
  EXPECT_EQ(bar.first, 1000u);  // the SOF's start
  EXPECT_LT(bar.last, 1000u + 61875u);
  EXPECT_GT(bar.last, 1000u);
  EXPECT_EQ(FormatRect(bar.rowRect), "{0,0,899,20}");  // body line and a bar of 3 + 2 x 1 pixels
}

TEST_F(TimeBar, TriggerPointRowsArePassedOtherEventsStopIt) {
  struct Case {
    int event;
    bool showEverything;
    int packets;
  } cases[] = {
      {216, true, 6},    // a visible trigger-point row
      {216, false, 6},   // the same event hidden by the view's filter
      {193, false, 3},   // a suspend row ends the bar
      {0xE0, false, 3},  // a hidden position record between the rows ends it too
      {1, false, 3},     // so does the start of the next log data
  };
  for (const Case& c : cases) {
    CaptureWriter w;
    FrameWithTwo(w, 1000, c.event);
    Use(w, false, c.showEverything);
    const Bar bar = BarOf(0);
    EXPECT_TRUE(bar.present) << c.event;
    EXPECT_EQ(bar.packets, c.packets) << "event " << c.event << " shown " << c.showEverything;
  }
}

TEST_F(TimeBar, FullSpeedRangeIsCappedAFrameAndAThirtySecondAfterTheSof) {
  CaptureWriter w;
  w.SetTime(5000);
  w.Sof(1);
  w.Token(kPidIn, 3, 1), w.Handshake(kPidNak);
  w.SetTime(5000 + 61800);
  w.TimedPacket(TokenWire(kPidIn, 3, 2), kUnitsPerByteFull);  // ends past the cap
  w.Handshake(kPidNak);  // starts past it: the walk stops here
  w.SetTime(5000 + 200000);
  w.Token(kPidIn, 3, 3), w.Handshake(kPidNak);
  w.Sof(2);
  Use(w);
  const Bar bar = BarOf(0);
  ASSERT_TRUE(bar.present);
  EXPECT_EQ(bar.first, 5000u);
  EXPECT_EQ(bar.last, 5000u + 61875u);
  EXPECT_EQ(bar.packets, 3);
}

TEST_F(TimeBar, HighSpeedRangeIsCappedAMicroframeAndAThirtySecondAfterTheSof) {
  CaptureWriter w;
  w.SetTime(100);
  for (int f = 5; f <= 6; ++f)
    for (int m = 0; m < 8; ++m) w.Sof(static_cast<std::uint16_t>(f));
  const std::uint64_t sof = w.Time() - 3 - 20;  // the last SOF's start
  w.Token(kPidIn, 3, 1), w.Handshake(kPidNak);
  w.SetTime(sof + 7690);
  w.Token(kPidOut, 3, 2), w.Data(kPidData0, std::vector<std::uint8_t>(30, 7));  // the data ends past the cap
  w.Handshake(kPidAck);
  for (int m = 0; m < 8; ++m) w.Sof(7);
  Use(w);
  ASSERT_EQ(capture->Record(0).HighSpeed(), 1);
  const Bar bar = BarOf(0);
  ASSERT_TRUE(bar.present);
  EXPECT_EQ(bar.highSpeed, 1);
  EXPECT_EQ(bar.first, sof);
  EXPECT_EQ(bar.last, sof + 7734u);
}

TEST_F(TimeBar, NoFollowingPacketsNoBar) {
  CaptureWriter w;
  w.Sof(1);
  w.Event(193);
  w.Token(kPidIn, 3, 1), w.Handshake(kPidNak);
  w.Sof(2);
  Use(w);
  const Bar bar = BarOf(0);
  EXPECT_FALSE(bar.present);
  EXPECT_EQ(FormatRect(bar.rowRect), "{0,0,899,15}");
}

TEST_F(TimeBar, DrawnBandPlacesPacketsByTheirOffsetInTheFrame) {
  CaptureWriter w;
  w.SetTime(1000);
  w.Sof(1);
  w.SetTime(1000 + 30000);
  w.TimedPacket(TokenWire(kPidIn, 3, 1), kUnitsPerByteFull);  // 30000 .. 30120 after the SOF
  w.Handshake(kPidNak);
  w.Sof(2);
  Use(w);
  const int widths[8] = {100, 0, 0, 0, 0, 0, 0, 10};  // the bar spans C0.s to C6.e: pixels 0..100
  builder->SetColumns(widths, 8);
  ComPtr<IItemImage> image = Build(0);
  ASSERT_TRUE(image);
  ComPtr<IItemImage> bar = AllImages(image.Get()).back();
  ASSERT_EQ(bar->GetKind(), kImageTimeBar);
  ImageRect r;
  bar->GetRect(&r);
  EXPECT_EQ(FormatRect(r), "{0,16,99,20}");
  bar->Offset(0, -16);
  bar->GetRect(&r);
  r.right = 100;  // a band 100 pixels wide from x = 0
  bar->SetRect(&r);
  EXPECT_EQ(builder->Draw(&painter, bar.Get()), S_OK);
  ASSERT_FALSE(painter.log.empty());
  // x = (30000 x 100 + (60000 - 30000) x 0) / 60000 = 50; the band is rows 1 to 4 (margin 1).
  EXPECT_EQ(painter.log[0].rfind("fill {50,1,50,4}", 0), 0u) << painter.log[0];
}

}  // namespace
}  // namespace render_test
