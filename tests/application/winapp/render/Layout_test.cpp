// Row layouts as tables of (depth, kind, rectangle) with the fixed cells of the fixture:
// cx 8, cy 16, icon cells 14 x 14 (96 dpi), label unit 16.
#include <gtest/gtest.h>

#include <map>

#include "application/winapp/render/PacketTexts.h"
#include "tests/application/winapp/render/BuilderFixture.h"
#include "tests/support/capturegen/CapturedTransactions.h"

using namespace UsbDB;
using namespace capturegen;

namespace render_test {

// std::find needs this to look for one cell in a table. Depth, kind and all four edges must agree,
// so a cell moved by one pixel is not found.
bool operator==(const Cell& a, const Cell& b) {
  return a.depth == b.depth && a.kind == b.kind && a.rect.left == b.rect.left && a.rect.top == b.rect.top &&
         a.rect.right == b.rect.right && a.rect.bottom == b.rect.bottom;
}

namespace {

using Table = std::vector<Cell>;

// Compares the printed form of the tables, so a failure shows readable rows. Order counts: the
// same cells in another sequence do not match. As a macro it reports the line of the test that
// uses it.
#define EXPECT_TABLE(actual, expected) EXPECT_EQ(Describe(actual), Describe(expected))

// Request data for which the tests below expect a summary starting with GET_DESCRIPTOR(DEVICE, 0,
// length.
const std::vector<std::uint8_t> kGetDescriptor = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};

// Keeps the buttons it hands out and the rectangles they were placed over.
class ButtonRecorder final : public IRequestExpBtnAssigner2 {
 public:
  // Clears the output on refusal, as COM callers expect.
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts, because the recorder lives on the test's stack and must not delete itself when a
  // reference is released.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Never hands out a button object: the output is null even on success, and the return value
  // alone says whether the button was accepted. The key and rectangle are recorded before that
  // answer, so a refused request is in the lists too.
  bool AddButton(IUnknown* key, IRect* rect, IRequestExpBtn** out) override {
    *out = nullptr;
    // Kept without a reference, for comparing addresses only.
    keys.push_back(key);
    rects.push_back(*rect->Get());
    return !refuse;
  }
  std::vector<IUnknown*> keys;
  std::vector<ImageRect> rects;
  bool refuse = false;
};

// The speed values of the labels of a row, in layout order.
std::vector<std::pair<int, int>> Labels(IItemImage* root) {
  std::vector<std::pair<int, int>> labels;
  for (auto& i : AllImages(root)) {
    // Bus and target labels are both collected, each with its kind, so a test can tell them apart
    // and see their order.
    if (i->GetKind() != kImageBusSpeedLabel && i->GetKind() != kImageTargetSpeedLabel) continue;
    ComPtr<IUsbSpeed> speed;
    EXPECT_EQ(i->QueryContent(IUsbSpeed::iid, speed.PutVoid()), S_OK);
    // -9 stands in for a label without speed content, so the comparison shows it and no null
    // pointer is followed.
    labels.emplace_back(i->GetKind(), speed ? speed->GetSpeed() : -9);
  }
  return labels;
}

class RowLayout : public BuilderTest {};

// The fixture's columns can be read from the numbers: column 1 starts at 100, column 4 at 220,
// column 5 at 520, the time column at 580 and column 7 at 700. The token and the handshake start
// one 14-pixel icon cell into their columns, at 114 and 534.
TEST_F(RowLayout, TokenDataAndHandshake) {
  CaptureWriter w;
  w.Token(kPidIn, 3, 0), w.Data(kPidData1, std::vector<std::uint8_t>{1, 2, 3}), w.Handshake(kPidAck);
  w.Sof(2);
  Use(w);
  ASSERT_EQ(capture->Record(0).kind, kViewRowTransaction);
  // The frame stops at 699, before column 7. The transaction body reaches 898 only because it
  // holds the data text; rows with nothing in column 7 have a body that ends at 699 as well.
  EXPECT_TABLE(Layout(0), (Table{
                              {0, kImageRowImage, {0, 0, 899, 15}},
                              {1, kImageRowFrame, {0, 0, 699, 15}},
                              {1, kImageTransactionBody, {0, 0, 898, 15}},
                              {2, kImagePacketCell, {114, 0, 219, 15}},  // token, after the icon cell
                              {2, kImageBusSpeedLabel, {5, 0, 21, 15}},
                              {2, kImagePacketFields, {114, 0, 219, 15}},
                              {2, kImagePacketCell, {220, 0, 519, 15}},  // data in column 4
                              {2, kImagePacketFields, {238, 0, 519, 15}},  // from C4.s + cx + 10
                              {2, kImageDataText, {708, 0, 898, 15}},      // C7.s + cx to C7.e - 1
                              {2, kImagePacketCell, {534, 0, 579, 15}},    // handshake in column 5
                              {2, kImagePacketFields, {534, 0, 579, 15}},
                              {1, kImageRowTime, {580, 0, 699, 15}},
                          }));
}

TEST_F(RowLayout, SetupWithADecodableRequestShowsItsSummaryAndButton) {
  CaptureWriter w;
  w.Token(kPidSetup, 5, 0), w.Data(kPidData0, kGetDescriptor), w.Handshake(kPidAck);
  // The data and status stages complete the control transfer. The tables below look only at row 0,
  // the SETUP transaction.
  w.Token(kPidIn, 5, 0), w.Data(kPidData1, std::vector<std::uint8_t>(18, 0x12)), w.Handshake(kPidAck);
  w.Token(kPidOut, 5, 0), w.Data(kPidData1, std::vector<std::uint8_t>{}), w.Handshake(kPidAck);
  w.Sof(2);
  Use(w);
  // The part that is the same with and without a button. The two variants differ only in the
  // button slot and in where the summary begins.
  const Table common = {
      {0, kImageRowImage, {0, 0, 899, 15}},
      {1, kImageRowFrame, {0, 0, 699, 15}},
      {1, kImageTransactionBody, {0, 0, 899, 15}},
      {2, kImagePacketCell, {114, 0, 219, 15}},
      {2, kImageBusSpeedLabel, {5, 0, 21, 15}},
      {2, kImagePacketFields, {114, 0, 219, 15}},
  };
  Table without = common;
  // The summary takes the place of the data text in column 7 and comes before the data cell in
  // layout order. It runs to 899, one pixel further than data text does.
  without.insert(without.end(), {{2, kImageRequestSummary, {708, 0, 899, 15}},
                                 {2, kImagePacketCell, {220, 0, 519, 15}},
                                 {2, kImagePacketFields, {238, 0, 519, 15}},
                                 {2, kImagePacketCell, {534, 0, 579, 15}},
                                 {2, kImagePacketFields, {534, 0, 579, 15}},
                                 {1, kImageRowTime, {580, 0, 699, 15}}});
  EXPECT_TABLE(Layout(0), without);

  ButtonRecorder buttons;
  Table with = common;
  // The slot's top is (16 - 13) / 2 = 1, rounded down. The summary moves from 708 to 708 + 13 + 8
  // = 729.
  with.insert(with.end(), {{2, kImageExpandButtonSlot, {708, 1, 721, 14}},  // 13 x 13, centred in cy 16
                           {2, kImageRequestSummary, {729, 0, 899, 15}},    // 13 + cx further right
                           {2, kImagePacketCell, {220, 0, 519, 15}},
                           {2, kImagePacketFields, {238, 0, 519, 15}},
                           {2, kImagePacketCell, {534, 0, 579, 15}},
                           {2, kImagePacketFields, {534, 0, 579, 15}},
                           {1, kImageRowTime, {580, 0, 699, 15}}});
  EXPECT_TABLE(Layout(0, &buttons), with);
  ASSERT_EQ(buttons.rects.size(), 1u);
  // The assigner must be given the same rectangle that the slot has in the layout.
  EXPECT_EQ(FormatRect(buttons.rects[0]), "{708,1,721,14}");
  ComPtr<IUnknown> row;
  // COM objects are compared through their IUnknown pointers, since other interface pointers of
  // one object may differ. The key must identify the row, so that a button can be traced back to
  // it.
  capture->Row(0)->QueryInterface(IUnknown::iid, row.PutVoid());
  EXPECT_EQ(buttons.keys[0], row.Get());

  // The summary is the device's text of the request, made when it is drawn.
  DrawRow(0);
  bool found = false;
  // rfind with position 0 tests for a prefix; the end of the text, from the length on, is left
  // open.
  for (const auto& t : painter.texts)
    if (t.text.rfind("GET_DESCRIPTOR(DEVICE, 0, length ", 0) == 0) {
      found = true;
      EXPECT_EQ(t.backColor, colors[kColorSetupDetail].background);
      // The painter gets exclusive right and bottom edges, so the layout's {708,0,899,15} is drawn
      // as {708,0,900,16}. This row is drawn without a button, hence 708 and not 729.
      EXPECT_EQ(FormatRect(t.rect), "{708,0,900,16}");
    }
  EXPECT_TRUE(found);
}

// A refused button fails the build and puts the builder into an error state that blocks later
// builds and draws until ClearError is called.
TEST_F(RowLayout, RefusedButtonLatchesTheBuilder) {
  CaptureWriter w;
  w.Token(kPidSetup, 5, 0), w.Data(kPidData0, kGetDescriptor), w.Handshake(kPidAck);
  w.Sof(2);
  Use(w);
  ButtonRecorder buttons;
  buttons.refuse = true;
  HRESULT hr = S_OK;
  EXPECT_FALSE(Build(0, &buttons, &hr));
  EXPECT_EQ(hr, E_FAIL);
  // The sink is told exactly once, and with a different code from the E_FAIL that the caller gets.
  EXPECT_EQ(sink.failures, std::vector<HRESULT>{static_cast<HRESULT>(0x80000001u)});
  // No button is asked for this time, so the refusal comes from the remembered error alone.
  EXPECT_FALSE(Build(0, nullptr, &hr));
  EXPECT_EQ(hr, E_ACCESSDENIED);
  ComPtr<IItemImage> plain;
  // A plain image that belongs to no row, so the result of Draw depends only on the builder's
  // state.
  ASSERT_TRUE(CreateItemImageFor(kImagePlain, nullptr, &plain));
  EXPECT_EQ(builder->Draw(&painter, plain.Get()), E_ACCESSDENIED);
  builder->ClearError();
  EXPECT_TRUE(Build(0, nullptr, &hr));
  EXPECT_EQ(hr, S_OK);
  // The same image draws now, which shows that the earlier refusal had nothing to do with the
  // image.
  EXPECT_EQ(builder->Draw(&painter, plain.Get()), S_OK);
}

TEST_F(RowLayout, SplitToALowSpeedInterruptEndpoint) {
  CaptureWriter w;
  w.Wire(SplitWire(2, false, 1, true, false, 3));  // start split, S set, interrupt
  w.Token(kPidIn, 7, 1);
  w.Handshake(kPidAck);
  w.Sof(2);
  Use(w);
  ComPtr<IItemImage> image = Build(0);
  ASSERT_TRUE(image);
  // A split shows two labels: the speed of the bus, 2, and that of the device behind the hub, 0
  // for low speed.
  EXPECT_EQ(Labels(image.Get()), (std::vector<std::pair<int, int>>{{kImageBusSpeedLabel, 2}, {kImageTargetSpeedLabel, 0}}));
  // The target label follows the bus label directly, at 5 + 16 = 21. The split's icon fills the
  // icon cell from 100 to 113, just before the token. With no data packet there is no cell in
  // column 4.
  EXPECT_TABLE(Flatten(image.Get()), (Table{
                                         {0, kImageRowImage, {0, 0, 899, 15}},
                                         {1, kImageRowFrame, {0, 0, 699, 15}},
                                         {1, kImageTransactionBody, {0, 0, 699, 15}},
                                         {2, kImagePacketCell, {114, 0, 219, 15}},
                                         {2, kImageBusSpeedLabel, {5, 0, 21, 15}},
                                         {2, kImageTargetSpeedLabel, {21, 0, 37, 15}},
                                         {2, kImagePrefixIcon, {100, 0, 113, 13}},
                                         {2, kImagePacketFields, {114, 0, 219, 15}},
                                         {2, kImagePacketCell, {534, 0, 579, 15}},
                                         {2, kImagePacketFields, {534, 0, 579, 15}},
                                         {1, kImageRowTime, {580, 0, 699, 15}},
                                     }));
}

// The S flag lowers the target speed to 0 only for control (0) and interrupt (3) endpoints.
// Low-speed devices have no isochronous (1) or bulk (2) endpoints, so those give 1 even with the
// flag set. Type 3 with the flag set is covered by the test above.
TEST_F(RowLayout, SplitEndpointTypesGiveTheTargetSpeed) {
  struct Case {
    int type;
    bool s;
    int speed;
  } cases[] = {{0, true, 0}, {0, false, 1}, {3, false, 1}, {1, true, 1}, {2, true, 1}};
  for (const Case& c : cases) {
    // A new capture for each case, so every one is laid out as row 0.
    CaptureWriter w;
    w.Wire(SplitWire(2, false, 1, c.s, false, static_cast<std::uint8_t>(c.type)));
    w.Token(kPidIn, 7, 1);
    w.Handshake(kPidAck);
    w.Sof(2);
    Use(w);
    ComPtr<IItemImage> image = Build(0);
    ASSERT_TRUE(image);
    EXPECT_EQ(Labels(image.Get()),
              (std::vector<std::pair<int, int>>{{kImageBusSpeedLabel, 2}, {kImageTargetSpeedLabel, c.speed}}))
        << "type " << c.type << " s " << c.s;
  }
}

TEST_F(RowLayout, PreMeasuresTheBusOnThePreAndTheTargetOnTheToken) {
  CaptureWriter w;
  w.Pre();  // full-speed bus
  // The token is timed at the low-speed rate while the PRE before it is not, so the two labels
  // must come from different packets.
  w.TimedPacket(TokenWire(kPidIn, 9, 1), kUnitsPerByteLow);
  w.Handshake(kPidNak);
  w.Sof(2);
  Use(w);
  ComPtr<IItemImage> image = Build(0);
  ASSERT_TRUE(image);
  EXPECT_EQ(Labels(image.Get()), (std::vector<std::pair<int, int>>{{kImageBusSpeedLabel, 2}, {kImageTargetSpeedLabel, 0}}));
}

// Five equal IN and NAK pairs become one row with count 5. The row is two lines high, 2 * 16 = 32
// pixels: the first shows the transaction and its time, the second only the repeat count.
TEST_F(RowLayout, FoldedNakRunGetsARepeatLine) {
  CaptureWriter w;
  for (int i = 0; i < 5; ++i) w.Token(kPidIn, 4, 2), w.Handshake(kPidNak);
  w.Sof(2);
  Use(w);
  ASSERT_EQ(capture->Record(0).kind, kViewRowTransaction);
  ASSERT_EQ(capture->Record(0).count, 5u);
  EXPECT_TABLE(Layout(0), (Table{
                              {0, kImageRowImage, {0, 0, 899, 31}},
                              {1, kImageRowFrame, {0, 0, 699, 31}},
                              {1, kImageTransactionBody, {0, 0, 699, 31}},
                              {2, kImagePacketCell, {114, 0, 219, 15}},
                              {2, kImageBusSpeedLabel, {5, 0, 21, 15}},
                              {2, kImagePacketFields, {114, 0, 219, 15}},
                              {2, kImagePacketCell, {534, 0, 579, 15}},
                              {2, kImagePacketFields, {534, 0, 579, 15}},
                              {2, kImageRepeatCount, {542, 16, 699, 31}},  // C5.s + iw + cx, one line below
                              {1, kImageRowTime, {580, 0, 699, 15}},
                          }));
  DrawRow(0);
  bool found = false;
  // The count is drawn in black without a background of its own.
  for (const auto& t : painter.texts) found |= t.text == "x 5" && t.transparent && t.textColor == 0;
  EXPECT_TRUE(found);
}

// Expanded on the display, the run shows each of its transactions on a line of its own, drawn as
// the first one is, with its own time; no repeat line. The print builder keeps the folded form.
TEST_F(RowLayout, ExpandedNakRunHasALinePerTransaction) {
  CaptureWriter w;
  // 60000 units to the millisecond means 60 units to the microsecond; the time check at the end
  // relies on it.
  w.SetGap(60000);  // the transactions a millisecond apart
  for (int i = 0; i < 5; ++i) w.Token(kPidIn, 4, 2), w.Handshake(kPidNak);
  w.Sof(2);
  // Both passes use the same capture and expand the row in the same way; only the kind of builder
  // differs.
  for (bool print : {false, true}) {
    Use(w, print);
    ViewRowRecord r = capture->Record(0);
    ASSERT_EQ(r.count, 5u);
    // Only the flag is set here. The shown height of 5 checked below has to come from UpdateRow,
    // so setting the record on the row alone is not enough.
    r.expanded = 1;
    ComPtr<IUsbViewItem> row = capture->Row(0);
    row->SetRecord(&r);
    ASSERT_EQ(capture->View()->UpdateRow(0, row.Get()), S_OK);
    ASSERT_EQ(capture->Record(0).shownHeight, 5);
    ComPtr<IItemImage> image = Build(0);
    ASSERT_TRUE(image);
    if (print) {
      // Printing ignores the expanded flag: one break, and the repeat count where the folded row
      // has it.
      EXPECT_EQ(image->GetBreakCount(), 1);
      const Table cells = Layout(0);
      const Cell repeat{2, kImageRepeatCount, {542, 16, 699, 31}};
      EXPECT_NE(std::find(cells.begin(), cells.end(), repeat), cells.end()) << Describe(cells);
      continue;
    }
    // One break for each transaction line.
    EXPECT_EQ(image->GetBreakCount(), 5);
    // Five lines of 16 pixels end at 5 * 16 - 1 = 79.
    Table expected{
        {0, kImageRowImage, {0, 0, 899, 79}},
        {1, kImageRowFrame, {0, 0, 699, 79}},
        {1, kImageTransactionBody, {0, 0, 699, 79}},
    };
    for (int line = 0; line < 5; ++line) {
      const int y = 16 * line;
      expected.push_back({2, kImagePacketCell, {114, y, 219, y + 15}});
      expected.push_back({2, kImageBusSpeedLabel, {5, y, 21, y + 15}});
      expected.push_back({2, kImagePacketFields, {114, y, 219, y + 15}});
      expected.push_back({2, kImagePacketCell, {534, y, 579, y + 15}});
      expected.push_back({2, kImagePacketFields, {534, y, 579, y + 15}});
      if (line) expected.push_back({2, kImageRowTime, {580, y, 699, y + 15}});
    }
    expected.push_back({1, kImageRowTime, {580, 0, 699, 15}});
    EXPECT_TABLE(Flatten(image.Get()), expected);

    DrawRow(0);
    std::vector<int> handshakeLines;
    std::map<int, long long> times;  // nanoseconds by line
    for (const auto& t : painter.texts) {
      if (t.text == " NAK ") handshakeLines.push_back(t.rect.top / 16);
      // Times are recognised by their place in the time column, from 580 on, and by their unit at
      // the end.
      if (t.rect.left >= 580 && t.text.ends_with("ns")) {
        std::string digits;
        // Keeps the digits and drops separators and the unit, so a text such as "1 000 250 ns"
        // would give 1000250.
        for (char c : t.text)
          if (c >= '0' && c <= '9') digits += c;
        times[t.rect.top / 16] = std::stoll(digits);
      }
      EXPECT_EQ(t.text.find("x 5"), std::string::npos);
    }
    EXPECT_EQ(handshakeLines, (std::vector<int>{0, 1, 2, 3, 4}));
    // Checked before the loop because operator[] on a map would quietly add a time of 0 for a
    // missing line.
    ASSERT_EQ(times.size(), 5u);
    // One millisecond is 1000000 ns. This is a lower bound, not the exact distance.
    for (int line = 1; line < 5; ++line) EXPECT_GE(times[line] - times[line - 1], 1000000) << line;
  }
}

// A packet without a valid PID is neither token, data nor handshake. It gets a single cell that
// begins at 220 - 16 = 204, left of column 4, and the row has no speed label.
TEST_F(RowLayout, IrregularPacketStaysInColumnFour) {
  CaptureWriter w;
  w.Wire(std::vector<std::uint8_t>{0x00, 0x11, 0x22});  // no such PID
  w.Sof(2);
  Use(w);
  EXPECT_TABLE(Layout(0), (Table{
                              {0, kImageRowImage, {0, 0, 899, 15}},
                              {1, kImageRowFrame, {0, 0, 699, 15}},
                              {1, kImageTransactionBody, {0, 0, 699, 15}},
                              {2, kImagePacketCell, {204, 0, 519, 15}},    // from C4.s - 2cx
                              {2, kImagePacketFields, {222, 0, 519, 15}},  // from C4.s - cx + 10
                              {1, kImageRowTime, {580, 0, 699, 15}},
                          }));
  DrawRow(0);
  ASSERT_FALSE(painter.texts.empty());
  bool found = false;
  for (const auto& t : painter.texts)
    found |= t.text == "Unknown 00 11 22                (3 bytes)" && (t.format & kTextEndEllipsis);
  EXPECT_TRUE(found);
}

// With no token after it, the split's icon sits before column 1, from 100 - 14 = 86 to 99, and not
// in the icon cell at 100 as it does when a token follows. There is no packet cell and no speed
// label.
TEST_F(RowLayout, LoneSplitShowsOnlyItsIcon) {
  CaptureWriter w;
  w.Split(2, true, 1);
  w.Sof(2);
  Use(w);
  EXPECT_TABLE(Layout(0), (Table{
                              {0, kImageRowImage, {0, 0, 899, 15}},
                              {1, kImageRowFrame, {0, 0, 699, 15}},
                              {1, kImageTransactionBody, {0, 0, 699, 15}},
                              {2, kImagePrefixIcon, {86, 0, 99, 13}},  // right-aligned before column 1
                              {1, kImageRowTime, {580, 0, 699, 15}},
                          }));
}

// Looks for the icon cell alone, so changes to the rest of the row do not affect this test.
TEST_F(RowLayout, ErrorFlagPutsTheIconLeftOfColumnOne) {
  CaptureWriter w;
  w.Wire(TokenWire(kPidOut, 6, 1, true));
  w.Data(kPidData0, std::vector<std::uint8_t>{9});
  w.Handshake(kPidAck);
  w.Sof(2);
  Use(w);
  const Table cells = Layout(0);
  ASSERT_FALSE(cells.empty());
  const Cell icon{2, kImageErrorIcon, {81, 0, 95, 14}};  // C1.s - 5 - iw to C1.s - 5
  EXPECT_NE(std::find(cells.begin(), cells.end(), icon), cells.end()) << Describe(cells);
}

// Twenty bytes need three lines. The display shows a collapsed row with one line and an expand
// box, while the print builder lays out all three although the row was not expanded.
TEST_F(RowLayout, CollapsedAndPrintedLongData) {
  CaptureWriter w;
  w.Token(kPidIn, 3, 0), w.Data(kPidData0, std::vector<std::uint8_t>(20, 0xAB)), w.Handshake(kPidAck);
  w.Sof(2);
  Use(w);
  const ViewRowRecord r = capture->Record(0);
  // height counts the lines of the full data, shownHeight those on view while collapsed.
  ASSERT_EQ(r.height, 3);
  ASSERT_EQ(r.shownHeight, 1);
  const Table display = Layout(0);
  const Cell box{2, kImageExpandBox, {220, 0, 229, 15}};
  EXPECT_NE(std::find(display.begin(), display.end(), box), display.end()) << Describe(display);
  const Cell oneLine{2, kImagePacketFields, {238, 0, 519, 15}};
  EXPECT_NE(std::find(display.begin(), display.end(), oneLine), display.end()) << Describe(display);

  Use(w, true);
  const Table print = Layout(0);
  // Three lines of 16 pixels end at 47, and the box grows with the text.
  const Cell threeLines{2, kImagePacketFields, {238, 0, 519, 47}};
  EXPECT_NE(std::find(print.begin(), print.end(), threeLines), print.end()) << Describe(print);
  const Cell printBox{2, kImageExpandBox, {220, 0, 229, 47}};
  EXPECT_NE(std::find(print.begin(), print.end(), printBox), print.end()) << Describe(print);
}

TEST_F(RowLayout, BusEventAndMarks) {
  CaptureWriter w;
  w.Token(kPidIn, 3, 0), w.Handshake(kPidNak);
  w.Event(193);
  w.Token(kPidOut, 3, 0), w.Data(kPidData0, std::vector<std::uint8_t>{1}), w.Handshake(kPidAck);
  w.Sof(2);
  Use(w);
  ASSERT_EQ(capture->Record(1).kind, kViewRowEvent);
  // An event row has no transaction body. Its text runs across all columns before the time, from 0
  // to 579.
  EXPECT_TABLE(Layout(1), (Table{
                              {0, kImageRowImage, {0, 0, 899, 15}},
                              {1, kImageRowFrame, {0, 0, 699, 15}},
                              {1, kImageBusEventText, {0, 0, 579, 15}},
                              {1, kImageRowTime, {580, 0, 699, 15}},
                          }));
  // SetMark returns the row the slot marked before, or -1 if it had none.
  EXPECT_EQ(builder->SetMark(1, 1), -1);
  Table marked = Layout(1);
  ASSERT_EQ(marked.size(), 5u);
  // The mark comes last in the layout, at the left edge of the time column, and is one label unit
  // wide: 580 + 16 = 596.
  EXPECT_EQ(marked[4].kind, kImageTimeMarkIcon);
  EXPECT_EQ(FormatRect(marked[4].rect), "{580,0,596,15}");
  ComPtr<IItemImage> image = Build(1);
  // The icon carries the number of its slot as user data.
  EXPECT_EQ(AllImages(image.Get()).back()->GetUserData(), 1u);
  EXPECT_EQ(builder->SetMark(0, 1), -1);  // both slots: slot 0 wins
  image = Build(1);
  EXPECT_EQ(AllImages(image.Get()).back()->GetUserData(), 0u);
  // Slot 0 was on row 1, so 1 comes back, and its move to row 7 leaves only slot 1 on row 1.
  EXPECT_EQ(builder->SetMark(0, 7), 1);
  // There are just the slots 0 and 1; another number also gives -1.
  EXPECT_EQ(builder->SetMark(2, 1), -1);

  DrawRow(1);
  bool found = false;
  for (const auto& t : painter.texts) found |= t.text == " [ SUSPEND ] " && t.backColor == 0x00FF8080;
  EXPECT_TRUE(found);
}

TEST_F(RowLayout, UnknownRowKind) {
  CaptureWriter w;
  w.Token(kPidIn, 3, 0), w.Handshake(kPidNak);
  w.Sof(2);
  Use(w);
  ComPtr<IUsbViewItem> row = capture->Row(0);
  ViewRowRecord r{};
  // The real record is read first and only its kind changed, so the builder can object to nothing
  // but the kind.
  row->GetRecord(&r);
  r.kind = 4;
  row->SetRecord(&r);
  ComPtr<IItemImage> image;
  // An unknown kind is reported as not implemented, and the output stays null.
  EXPECT_EQ(builder->BuildItemImage(row.Get(), nullptr, &image), E_NOTIMPL);
  EXPECT_FALSE(image);
}

}  // namespace
}  // namespace render_test
