// A small capture indexed into a packet database and a view database, and an export context
// over it, for the exporters' tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application/winapp/logview/export/ExportOutput.h"
#include "tests/application/winapp/render/CaptureViews.h"
#include "tests/support/capturegen/CaptureGen.h"

namespace export_test {

// A progress popup whose user presses Cancel at the n-th look (0: never); every look is counted.
class ScriptedProgress final : public logexport::ExportProgress {
 public:
  explicit ScriptedProgress(int cancelAt = 0) : cancelAt_(cancelAt) {}
  void SetRange(std::uint32_t total) override { range = total; }
  void SetPos(std::uint32_t done) override { positions.push_back(done); }
  bool Cancelled() override { return cancelAt_ && ++looks >= cancelAt_; }
  void Show() override { ++shows; }
  std::uint32_t range = 0;
  std::vector<std::uint32_t> positions;
  int looks = 0;
  int shows = 0;

 private:
  int cancelAt_;
};

// A clock that moves 300 ms a reading, so that every row looks at Cancel.
inline logexport::ProgressPacer::Clock SteppingClock() {
  auto now = std::make_shared<std::int64_t>(0);
  return [now] { return *now += 300; };
}

class ExportTest : public testing::Test {
 public:
  // The bytes written into a temporary file by `write`.
  static std::vector<std::uint8_t> CaptureFile(const std::function<void(std::FILE*)>& write);

 protected:
  void Use(const capturegen::CaptureWriter& w, bool showEverything = false);
  std::string RowsText(int style, const RowRangeSet* rows = nullptr);
  std::string RowsCsv(int style, const RowRangeSet* rows = nullptr);
  // The view's row `index` (null, with a failure, when it cannot be read).
  ComPtr<UsbDB::IUsbViewItem> Row(ULONG index);
  std::unique_ptr<render_test::CaptureViews> capture;
  logexport::ExportContext ctx;
};

// Wire helpers.
std::vector<std::uint8_t> Payload(std::size_t n, std::uint8_t first);

}  // namespace export_test
