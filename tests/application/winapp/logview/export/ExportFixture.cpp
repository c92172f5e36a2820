#include "tests/application/winapp/logview/export/ExportFixture.h"

#include "application/winapp/logview/export/TextExport.h"

namespace export_test {

void ExportTest::Use(const capturegen::CaptureWriter& w, bool showEverything) {
  capture = std::make_unique<render_test::CaptureViews>(w.Bytes(), showEverything);
  ASSERT_TRUE(capture->Ok());
  ctx.db = capture->Db();
  ctx.view = capture->View();
  ctx.timeOrigin = 0;
  ctx.triggerOfItem = [db = capture->Db()](ULONG item) { return logexport::TriggerNumberOfItem(db, item); };
}

ComPtr<UsbDB::IUsbViewItem> ExportTest::Row(ULONG index) {
  UsbDB::IUsbViewItem* read[1] = {};
  ULONG n = 1;
  const bool got = SUCCEEDED(ctx.view->GetItems(index, &n, read, FALSE)) && n == 1 && read[0];
  EXPECT_TRUE(got) << "row " << index;
  return got ? ComPtr<UsbDB::IUsbViewItem>::Attach(read[0]) : ComPtr<UsbDB::IUsbViewItem>();
}

std::vector<std::uint8_t> ExportTest::CaptureFile(const std::function<void(std::FILE*)>& write) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  if (!f) return {};
  write(f);
  std::fflush(f);
  std::vector<std::uint8_t> bytes;
  std::fseek(f, 0, SEEK_SET);
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
  std::fclose(f);
  return bytes;
}

std::string ExportTest::RowsText(int style, const RowRangeSet* rows) {
  const RowRangeSet all = logexport::WholeLog(ctx.view);
  const auto bytes = CaptureFile([&](std::FILE* f) {
    logexport::FileWriter out(f, 4096);
    EXPECT_TRUE(logexport::WriteRowsAsText(ctx, out, rows ? *rows : all, style));
  });
  return std::string(bytes.begin(), bytes.end());
}

std::string ExportTest::RowsCsv(int style, const RowRangeSet* rows) {
  const RowRangeSet all = logexport::WholeLog(ctx.view);
  const auto bytes = CaptureFile([&](std::FILE* f) {
    logexport::FileWriter out(f, 4096);
    logexport::OutputMethod lines(out);
    EXPECT_TRUE(logexport::WriteRowsAsCsv(ctx, lines, rows ? *rows : all, style));
    EXPECT_TRUE(out.Flush());
  });
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> Payload(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(first + i);
  return p;
}

}  // namespace export_test
