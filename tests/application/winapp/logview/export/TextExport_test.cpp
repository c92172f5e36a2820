#include "application/winapp/logview/export/TextExport.h"

#include "application/winapp/logview/export/ClipboardRecords.h"
#include "application/winapp/render/PacketTexts.h"
#include "application/winapp/usbdb/transactions/UsbSetupContentsTree.h"

#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/viewdb/UsbViewDatabase.h"
#include "platform/storage/storage.h"
#include "tests/application/winapp/logview/export/ExportFixture.h"

using namespace capturegen;
using namespace logexport;

namespace export_test {
namespace {

// The small log of the text and CSV goldens.
CaptureWriter SmallLog() {
  CaptureWriter w;
  w.SetTime(60000);
  const std::uint8_t setup[8] = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};
  w.Token(kPidSetup, 5, 0);
  w.Data(kPidData0, setup);
  w.Handshake(kPidAck);
  const std::uint8_t device[18] = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x34, 0x12,
                                   0x78, 0x56, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
  w.Token(kPidIn, 5, 0);
  w.Data(kPidData1, device);
  w.Handshake(kPidAck);
  w.Token(kPidOut, 5, 0);
  w.Data(kPidData1, {});
  w.Handshake(kPidAck);
  for (std::size_t n : {17u, 16u, 5u}) {
    w.Token(kPidIn, 3, 1);
    const auto payload = Payload(n, 0x41);
    w.Wire(DataWire(kPidData1, payload, true));
    w.Handshake(kPidAck);
  }
  for (int i = 0; i < 5; ++i) w.Token(kPidIn, 3, 2), w.Handshake(kPidNak);
  w.Sof(0x123);
  w.Sof(0x124);
  for (int i = 0; i < 10; ++i) w.Sof(static_cast<std::uint16_t>(0x200 + i / 8));
  const std::uint8_t stamp[5] = {0x60, 0xEA, 0x10, 0x00, 0x00};  // 1109600 units
  w.Event(0xD0, stamp);
  const std::uint8_t reset[2] = {0x10, 0x27};
  w.Event(0xC0, reset);
  const std::uint8_t sample[4] = {0x80, 0x02, 0x00, 0x02};
  w.Event(0xC9, sample);
  const std::uint8_t trigger[2] = {0x02, 0x00};
  w.Event(0xD9, trigger);
  return w;
}

// A text line made of texts placed at columns, as the grid places them.
std::string Placed(std::initializer_list<std::pair<int, std::string>> cells) {
  std::string line;
  for (const auto& [column, text] : cells) {
    if (line.size() < column + text.size()) line.resize(column + text.size(), ' ');
    line.replace(static_cast<std::size_t>(column), text.size(), text);
  }
  return line + "\r\n";
}

// The time "…ns" ends at column 96.
std::pair<int, std::string> Time(const std::string& text) { return {97 - static_cast<int>(text.size()), text}; }

const std::string kRowsWithoutTables =
    Placed({{12, "SETUP   5/  0"}, {30, "DATA0"}, {36, "80 06 00 01 00 00 12 00 "}, {60, "(8Bytes)"}, {77, "ACK"},
            Time("1000000ns"), {98, "GET_DESCRIPTOR(DEVICE, 0, length 18)"}}) +
    Placed({{13, "I N    5/  0"}, {30, "DATA1"}, {36, "12 01 00 02 00 00 00 40 "}, {60, "(18Bytes)"}, {77, "ACK"},
            Time("1001250ns"), {98, "[ .......@ ]"}}) +
    Placed({{36, "34 12 78 56 00 01 01 02"}, {98, "[ 4.xV.... ]"}}) +
    Placed({{36, "03 01"}, {98, "[ .. ]"}}) +
    Placed({{13, "OUT    5/  0"}, {30, "DATA1"}, {60, "(0Bytes)"}, {77, "ACK"}, Time("1002666ns")}) +
    // 17 bytes: three hex lines, the CRC error on line 2 at column 27.
    Placed({{13, "I N    3/  1"}, {30, "DATA1"}, {36, "41 42 43 44 45 46 47 48"}, {60, "(17Bytes)"}, {77, "ACK"},
            Time("1003783ns"), {98, "[ ABCDEFGH ]"}}) +
    Placed({{36, "49 4A 4B 4C 4D 4E 4F 50"}, {98, "[ IJKLMNOP ]"}}) + Placed({{27, "CRC-err"}, {36, "51"}, {98, "[ Q ]"}}) +
    // 16 bytes: line 2, column 31; 5 bytes: line 1, column 31.
    Placed({{13, "I N    3/  1"}, {30, "DATA1"}, {36, "41 42 43 44 45 46 47 48"}, {60, "(16Bytes)"}, {77, "ACK"},
            Time("1005183ns"), {98, "[ ABCDEFGH ]"}}) +
    Placed({{36, "49 4A 4B 4C 4D 4E 4F 50"}, {98, "[ IJKLMNOP ]"}}) + Placed({{31, "CRC-err"}}) +
    Placed({{13, "I N    3/  1"}, {30, "DATA1"}, {36, "41 42 43 44 45"}, {60, "(5Bytes)"}, {77, "ACK"},
            Time("1006566ns"), {98, "[ ABCDE ]"}}) +
    Placed({{31, "CRC-err"}}) +
    // Five NAKs folded into one row: the first transaction and the count.
    Placed({{13, "I N    3/  2"}, {77, "NAK"}, Time("1007766ns")}) + Placed({{77, "x 5"}}) +
    Placed({{0, "SOF=123-124"}, Time("1011433ns")}) + Placed({{0, "SOF=200(1/8)-201(2/8)"}, Time("1012200ns")}) +
    // 10000 x 128 / 60000 ms; the time record before the reset gives its time.
    Placed({{0, " [ BUS RESET ] (21.3msec)"}, Time("18476266ns")}) + Placed({{0, "VBUS [ 5.005V / 1.9mA ]"}}) +
    Placed({{0, " << EXTERNAL TRIGGER >>"}});

TEST_F(ExportTest, TextOfEveryRowKindWithoutSetupTables) {
  Use(SmallLog());
  EXPECT_EQ(RowsText(kDetailNone), kRowsWithoutTables);
}

TEST_F(ExportTest, SetupTablesFollowTheirControlTransfersByStyle) {
  Use(SmallLog());
  const std::string all = RowsText(kDetailAll);
  // The table stands right after the SETUP row and before the data-stage row.
  const std::size_t setupEnd = all.find("\r\n") + 2;
  ASSERT_EQ(all.compare(setupEnd, 3, ">>+"), 0) << all;
  const std::size_t tableEnd = all.find("\r\n             I N    5/  0", setupEnd);
  ASSERT_NE(tableEnd, std::string::npos);
  std::vector<std::string> lines;
  for (std::size_t at = setupEnd; at < tableEnd + 2;) {
    const std::size_t end = all.find("\r\n", at);
    lines.push_back(all.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_GE(lines.size(), 3u);
  const std::string border = lines.front().substr(2);
  EXPECT_EQ(lines.back(), "  " + border);
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size(), border.size() + 2) << lines[i];
    EXPECT_EQ(lines[i].compare(0, 3, "  |"), 0) << lines[i];
    EXPECT_EQ(lines[i][border.find('+', 1) + 2], '|') << lines[i];
  }
  EXPECT_NE(all.find("  | bRequest"), std::string::npos);
  // Only the SETUP transaction decodes as a control transfer: without the table the text is
  // exactly the one without tables.
  EXPECT_EQ(all.substr(0, setupEnd) + all.substr(tableEnd + 2), kRowsWithoutTables);

  // Style 1: a table only where the view has a detail window open (keyed by item).
  ctx.hasDetailWindow = [](ULONG item) { return item == 1; };
  EXPECT_EQ(RowsText(kDetailOpenWindows), kRowsWithoutTables);
  ctx.hasDetailWindow = [](ULONG item) { return item == 0; };
  EXPECT_EQ(RowsText(kDetailOpenWindows), all);
}

TEST_F(ExportTest, CsvLinesInBothStyles) {
  Use(SmallLog());
  const std::vector<std::string> plain = {
      R"x(,,,,,,SETUP,5,0,="1A",0,,DATA0,="8006000100001200",="E0F4",0,,ACK,="1000000")x",
      R"x(,,,,,,IN,5,0,="1A",0,,DATA1,="120100020000004034127856000101020301",="54F7",0,,ACK,="1001250")x",
      R"x(,,,,,,OUT,5,0,="1A",0,,DATA1,="",="0000",0,,ACK,="1002666")x",
      R"x(,,,,,,IN,3,1,="1C",0,,DATA1,="4142434445464748494A4B4C4D4E4F5051",="0D70",1,,ACK,="1003783")x",
      R"x(,,,,,,IN,3,1,="1C",0,,DATA1,="4142434445464748494A4B4C4D4E4F50",="EF8D",1,,ACK,="1005183")x",
      R"x(,,,,,,IN,3,1,="1C",0,,DATA1,="4142434445",="0F50",1,,ACK,="1006566")x",
      // The folded row gives one line per transaction, each with its own time.
      R"x(,,,,,,IN,3,2,="0F",0,,,,,,,NAK,="1007766")x",
      R"x(,,,,,,IN,3,2,="0F",0,,,,,,,NAK,="1008500")x",
      R"x(,,,,,,IN,3,2,="0F",0,,,,,,,NAK,="1009233")x",
      R"x(,,,,,,IN,3,2,="0F",0,,,,,,,NAK,="1009966")x",
      R"x(,,,,,,IN,3,2,="0F",0,,,,,,,NAK,="1010700")x",
      // One line per SOF; high speed counts the microframes.
      R"x(SOF=123,="1E",0,,,,,,,,,,,,,,,,="1011433")x",
      R"x(SOF=124,="11",0,,,,,,,,,,,,,,,,="1011816")x",
      R"x(SOF=200(1/8),="08",0,,,,,,,,,,,,,,,,="1012200")x",
      R"x(SOF=200(2/8),="08",0,,,,,,,,,,,,,,,,="1012583")x",
      R"x(SOF=200(3/8),="08",0,,,,,,,,,,,,,,,,="1012966")x",
      R"x(SOF=200(4/8),="08",0,,,,,,,,,,,,,,,,="1013350")x",
      R"x(SOF=200(5/8),="08",0,,,,,,,,,,,,,,,,="1013733")x",
      R"x(SOF=200(6/8),="08",0,,,,,,,,,,,,,,,,="1014116")x",
      R"x(SOF=200(7/8),="08",0,,,,,,,,,,,,,,,,="1014500")x",
      R"x(SOF=200(8/8),="08",0,,,,,,,,,,,,,,,,="1014883")x",
      R"x(SOF=201(1/8),="17",0,,,,,,,,,,,,,,,,="1015266")x",
      R"x(SOF=201(2/8),="17",0,,,,,,,,,,,,,,,,="1015650")x",
      R"x(,,,,,,=" [ BUS RESET ] (21.3msec)",,,,,,,,,,,,="18476266")x",
      // Without a time stamp the line ends after the event text.
      R"x(,,,,,,="VBUS [ 5.005V / 1.9mA ]")x",
  };
  std::string expected;
  for (const auto& line : plain) expected += line + "\r\n";
  EXPECT_EQ(RowsCsv(kCsvPlain), expected);

  // Style 5: field 19 on every line, the external trigger's line with its number + 1.
  std::string withTrigger;
  for (std::size_t i = 0; i < plain.size(); ++i)
    withTrigger += plain[i] + (i + 1 == plain.size() ? std::string(13, ',') : ",") + "\r\n";
  withTrigger += R"x(,,,,,,=" << EXTERNAL TRIGGER >> ",,,,,,,,,,,,,Trigger 3)x" "\r\n";
  EXPECT_EQ(RowsCsv(kCsvWithTrigger), withTrigger);
}

TEST_F(ExportTest, CsvOfAFoldedRowSkipsTheEndpointsBetweenItsTransactions) {
  // NAKed polls of 3/2 with answered polls of 3/1 between them; a view that hides 3/1 folds the
  // five NAKs into one row.
  CaptureWriter w;
  w.SetTime(60000);
  for (int i = 0; i < 5; ++i) {
    w.Token(kPidIn, 3, 2), w.Handshake(kPidNak);
    const std::uint8_t byte[1] = {static_cast<std::uint8_t>(0xA0 + i)};
    if (i < 4) w.Token(kPidIn, 3, 1), w.Data(kPidData1, byte), w.Handshake(kPidAck);
  }
  w.Token(kPidIn, 3, 1), w.Data(kPidData1, std::vector<std::uint8_t>{0xA4}), w.Handshake(kPidAck);
  Use(w);
  ViewFilterSettings filter;
  filter.AddrEndp.SelectAll();
  filter.AddrEndp.entries[3].in = static_cast<std::uint16_t>(~(1u << 1));
  ComPtr<IStorage> storage;
  ASSERT_TRUE(SUCCEEDED(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                                         0, &storage)));
  ComPtr<UsbDB::IUsbViewDatabase> view;
  ASSERT_TRUE(UsbDB::CreateUsbViewDatabase(&view));
  ASSERT_TRUE(SUCCEEDED(view->Open(capture->Db(), storage.Get(), nullptr)));
  ComPtr<UsbDB::IUsbItemFilter> hide31;
  ASSERT_TRUE(UsbDB::CreateUsbItemFilter(&hide31, capture->Db(), filter));
  view->SetItemFilter(hide31.Get());
  for (BOOL more = TRUE; more;) ASSERT_TRUE(SUCCEEDED(view->ExtendRows(1000, &more)));
  ASSERT_EQ(view->GetRowCount(), 1u);
  ctx.view = view.Get();
  // Five lines, one per NAK with its own time; the 3/1 transactions between them are passed over.
  EXPECT_EQ(RowsCsv(kCsvPlain), R"x(,,,,,,IN,3,2,="0F",0,,,,,,,NAK,="1000000")x" "\r\n"
                                R"x(,,,,,,IN,3,2,="0F",0,,,,,,,NAK,="1001866")x" "\r\n"
                                R"x(,,,,,,IN,3,2,="0F",0,,,,,,,NAK,="1003733")x" "\r\n"
                                R"x(,,,,,,IN,3,2,="0F",0,,,,,,,NAK,="1005600")x" "\r\n"
                                R"x(,,,,,,IN,3,2,="0F",0,,,,,,,NAK,="1007466")x" "\r\n");
  // The text shows the first transaction and the count.
  EXPECT_EQ(RowsText(kDetailNone), Placed({{13, "I N    3/  2"}, {77, "NAK"}, Time("1000000ns")}) + Placed({{77, "x 5"}}));
  ctx.view = capture->View();
  view->Close();
}

TEST_F(ExportTest, TriggerPointMarksTheItemBeforeIt) {
  CaptureWriter w;
  w.Transaction(kPidIn, 1, 1, 2, kPidData0, kPidAck);
  const std::uint8_t point[2] = {0x04, 0x00};
  w.Event(0xD8, point);
  w.Transaction(kPidIn, 1, 1, 2, kPidData1, kPidAck);
  Use(w);
  const std::string csv = RowsCsv(kCsvWithTrigger);
  const std::size_t first = csv.find("\r\n");
  EXPECT_TRUE(csv.substr(0, first).ends_with(",Trigger 5")) << csv;
  EXPECT_TRUE(csv.substr(first + 2).ends_with("\",\r\n")) << csv;
}

TEST_F(ExportTest, CancelledTextKeepsTheRowsWrittenAndTheZeroByte) {
  Use(SmallLog());
  ScriptedProgress progress(3);
  ctx.progress = &progress;
  ctx.clock = SteppingClock();
  bool cancelled = false;
  const auto bytes = CaptureFile([&](std::FILE* f) {
    FileWriter out(f, 4096);
    EXPECT_TRUE(WriteRowsAsText(ctx, out, WholeLog(ctx.view), kDetailNone, &cancelled));
  });
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(progress.range, capture->RowCount());
  EXPECT_EQ(progress.shows, 1);
  // Three rows: SETUP, IN (three lines), OUT.
  const std::string text(bytes.begin(), bytes.end());
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 5u);
  // The file ends with the last row's line: nothing follows its CR LF.
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST_F(ExportTest, SelectedRangesOnly) {
  Use(SmallLog());
  RowRangeSet rows;
  rows.Append(RowRange::Rows(2, 2));
  rows.Append(RowRange::Rows(10, 10));
  EXPECT_EQ(RowsCsv(kCsvPlain, &rows), ",,,,,,OUT,5,0,=\"1A\",0,,DATA1,=\"\",=\"0000\",0,,ACK,=\"1002666\"\r\n"
                                       ",,,,,,=\"VBUS [ 5.005V / 1.9mA ]\"\r\n");
}

// Collects the CSV lines it is handed, each ended with CR LF.
class StringLines final : public TextOutX {
 public:
  bool Output(const char* characters, std::size_t length) override {
    text.append(characters, length);
    text += "\r\n";
    return true;
  }
  std::string text;
};

// A walk over a whole log keeps its state from row to row; a row drawn alone starts afresh. Both
// must give the same text over long generated logs.
TEST_F(ExportTest, WholeLogWalksMatchTheRowsWrittenOneByOne) {
  for (const bool highSpeed : {false, true}) {
    SCOPED_TRACE(highSpeed ? "high speed" : "full speed");
    CaptureWriter w;
    GenerateTransactionMix(w, 20240601, 3000, highSpeed);
    Use(w);
    const ULONG count = ctx.view->GetRowCount();
    ASSERT_GT(count, 1000u);
    std::string text;
    StringLines csv;
    TextGrid grid;
    for (ULONG i = 0; i < count; ++i) {
      const ComPtr<UsbDB::IUsbViewItem> row = Row(i);
      ASSERT_TRUE(row);
      grid.Clear();
      ASSERT_TRUE(RenderRowText(ctx, row.Get(), grid));
      for (const std::string& line : grid.Lines()) text += line + "\r\n";
      ASSERT_TRUE(WriteRowCsv(ctx, row.Get(), kCsvWithTrigger, csv));
    }
    EXPECT_EQ(RowsText(kDetailNone), text);
    EXPECT_EQ(RowsCsv(kCsvWithTrigger), csv.text);
  }
}

// The walk that writes a copy's records counts the fewest bytes the rows' text takes, and a copy
// whose count passes the clipboard's limit leaves its text out without rendering it. The count
// must never pass the text the rows get, or rows that fit would lose their text: row by row over
// every row kind (with and without a time) and over long generated logs, and in all.
TEST_F(ExportTest, TheRecordsWalkCountsNoMoreTextThanTheRowsGet) {
  for (int log = 0; log < 3; ++log) {
    SCOPED_TRACE(log == 0 ? "every row kind" : log == 1 ? "full speed mix" : "high speed mix");
    CaptureWriter w = log == 0 ? SmallLog() : CaptureWriter();
    if (log > 0) GenerateTransactionMix(w, 20240601, 3000, log == 2);
    Use(w);
    const ULONG count = ctx.view->GetRowCount();
    ASSERT_GT(count, 10u);
    std::uint64_t least = 0;
    TextGrid grid;
    for (ULONG i = 0; i < count; ++i) {
      const ComPtr<UsbDB::IUsbViewItem> row = Row(i);
      ASSERT_TRUE(row);
      UsbDB::ViewRowRecord r{};
      ASSERT_TRUE(SUCCEEDED(row->GetRecord(&r)));
      grid.Clear();
      ASSERT_TRUE(RenderRowText(ctx, row.Get(), grid));
      std::uint64_t bytes = 0;
      for (const std::string& line : grid.Lines()) bytes += line.size() + 2;
      ASSERT_GE(bytes, LeastRowTextBytes(r)) << "row " << i << ": " << grid.Lines().front();
      least += LeastRowTextBytes(r);
    }
    std::uint64_t counted = 0;
    bool cancelled = false;
    CaptureFile([&](std::FILE* f) { EXPECT_TRUE(WriteClipboardRecords(ctx, f, WholeLog(ctx.view), &cancelled, &counted)); });
    EXPECT_EQ(counted, least);
    EXPECT_LE(counted, RowsText(kDetailNone).size());
  }
}

TEST(TextGrid, WritesOutsideAreCutAndClearingBlanksUsedLines) {
  TextGrid grid;
  grid.Put(0, 245, "ABCDEFGH");
  grid.Put(TextGrid::kLines, 0, "gone");
  grid.Put(-1, 0, "gone");
  grid.Put(2, -2, "xyZ");
  EXPECT_EQ(grid.LineLength(0), TextGrid::kColumns);
  EXPECT_EQ(std::string(grid.Line(0) + 245, 5), "ABCDE");
  EXPECT_EQ(std::string(grid.Line(2), 1), "Z");
  EXPECT_EQ(grid.Lines().size(), 1u);  // line 1 is empty: the row ends there
  grid.Clear();
  for (int line : {0, 2}) EXPECT_EQ(grid.LineLength(line), 0);
  grid.Put(TextGrid::kLines - 1, 0, "last");
  EXPECT_EQ(grid.LineLength(TextGrid::kLines - 1), 4);
}

// A setup table is padded by the columns its texts take: wide characters (Japanese names and
// values) take two, half-width kana and accented letters one, so every bar stands under a corner
// of the border.
TEST(SetupTable, PadsByDisplayWidth) {
  ComPtr<UsbDB::IUsbSetupTreeNode> root;
  ASSERT_TRUE(UsbDB::CreateUsbSetupTreeNode(0, &root));
  root->SetName(u"標準リクエスト");
  root->AddValue(u"bLength", u"18", nullptr, nullptr);
  root->AddValue(u"記述子の種類", u"デバイス", nullptr, nullptr);
  root->AddValue(u"ｶﾅé", u"x", nullptr, nullptr);
  ComPtr<UsbDB::IUsbSetupContentsTree> tree;
  ASSERT_TRUE(UsbDB::CreateUsbSetupContentsTree(root.Get(), u"GET_DESCRIPTOR", &tree));
  std::vector<std::string> lines;
  ASSERT_TRUE(RenderSetupTable(tree.Get(), &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{">>+--------------+--------+",
                                              "  |標準リクエスト|        |",
                                              "  | bLength      |18      |",
                                              "  | 記述子の種類 |デバイス|",
                                              "  | ｶﾅé          |x       |",
                                              "  +--------------+--------+"}));
}

TEST(TextGrid, StripBlanksRemovesEveryBlank) {
  std::string text = " I N ";
  StripBlanks(text);
  EXPECT_EQ(text, "IN");
}

}  // namespace
}  // namespace export_test

namespace export_test {
namespace {

// The time a text row shows: the word that ends at column 96 of the row's first line.
std::string TextRowTime(const std::string& text) {
  const std::string first = text.substr(0, text.find("\r\n"));
  if (first.size() < 97) return {};
  const std::size_t start = first.find_last_of(' ', 96);
  return first.substr(start + 1, 96 - start);
}

// The time field of a CSV line: the last quoted field.
std::string CsvTime(const std::string& line) {
  const std::size_t end = line.rfind('"');
  const std::size_t start = line.rfind("=\"", end);
  return end == std::string::npos || start == std::string::npos ? std::string() : line.substr(start + 2, end - start - 2);
}

// A lone packet of an unknown PID starts the log: its row has the packet's time like every other
// row, so with a time origin the text and the CSV give each row the same time, counted from the
// origin (before it negative).
TEST_F(ExportTest, TextAndCsvGiveEveryRowTheSameTimeFromTheOrigin) {
  CaptureWriter w;
  w.SetTime(600000);
  const std::uint8_t unknown[1] = {0xEF};
  w.Wire(unknown);
  w.Token(kPidIn, 3, 1), w.Handshake(kPidNak);
  w.Token(kPidOut, 3, 1), w.Data(kPidData0, {}), w.Handshake(kPidAck);
  Use(w);
  ASSERT_EQ(capture->RowCount(), 3u);
  BOOL exact = FALSE;
  ULONGLONG origin = 0;
  ULONG bus = 0;
  ASSERT_EQ(capture->Row(1)->GetTimeStamp(&exact, &origin, &bus), S_OK);
  ASSERT_TRUE(exact);
  for (const ULONGLONG timeOrigin : {ULONGLONG{0}, origin}) {
    ctx.timeOrigin = timeOrigin;
    for (const ULONG row : {0u, 1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "origin " << timeOrigin << ", row " << row);
      ULONGLONG time = 0;
      ASSERT_EQ(capture->Row(row)->GetTimeStamp(&exact, &time, &bus), S_OK);
      ASSERT_TRUE(exact);
      const std::int64_t shown = static_cast<std::int64_t>(time - timeOrigin);
      RowRangeSet rows;
      rows.Append(RowRange::Rows(row, row));
      EXPECT_EQ(TextRowTime(RowsText(kDetailNone, &rows)), FormatTimestampNs(shown, false));
      EXPECT_EQ(CsvTime(RowsCsv(kCsvPlain, &rows)), FormatTimestampDigits(shown, false));
      if (row == 1 && timeOrigin) {
        EXPECT_EQ(FormatTimestampNs(shown, false), "0000ns");
      }
      if (row == 0 && timeOrigin) {
        EXPECT_LT(shown, 0);
      }
    }
  }
}

}  // namespace
}  // namespace export_test
