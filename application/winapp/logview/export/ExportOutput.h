// Where the exporters write and how they report progress, without any window: a buffered file
// writer, the line sink the CSV writer hands its lines to, and the pacing of the progress popup
// (bar steps of 1 % of the rows, a look at Cancel at most every 250 ms).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "application/winapp/logview/RowRangeSet.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/viewdb/UsbViewInterfaces.h"

namespace logexport {

// Writes through a buffer into an open stdio file (not owned). The first failed write sets the
// error and every later write fails.
class FileWriter {
 public:
  FileWriter(std::FILE* file, std::size_t bufferSize);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  bool Write(const void* bytes, std::size_t length);
  bool Flush();
  bool Failed() const { return failed_; }
  // The system's error number of the write that failed (0 when none did or the limit stopped it).
  int Error() const { return error_; }
  // Writes that would pass `limit` bytes in all fail (and set LimitReached).
  void SetLimit(std::uint64_t limit) { limit_ = limit; }
  bool LimitReached() const { return limitReached_; }
  std::uint64_t Written() const { return written_; }
  std::FILE* File() const { return file_; }

 private:
  bool WriteFailed();
  std::FILE* file_;
  std::vector<char> buffer_;
  std::size_t fill_ = 0;
  std::uint64_t written_ = 0;
  bool failed_ = false;
  int error_ = 0;
  std::uint64_t limit_ = ~std::uint64_t(0);
  bool limitReached_ = false;
};

// How an export into a file ended: on failure the system's error number (0 when a row of the log
// could not be read); whether the user cancelled it.
struct ExportOutcome {
  bool ok = false;
  int error = 0;
  bool cancelled = false;
};
using ExportWrite = std::function<bool(FileWriter& out, bool* cancelled)>;

// Writes an export into `path` (where its links lead): `write` fills a new file in its folder
// (pelmor::win::ReplacingFile) through a writer with a buffer of `bufferSize` bytes, which takes
// the place of `path` once complete, so that `path` holds its old bytes, or nothing, until then,
// and nothing else is left in the folder, also when the program is killed. With `append` the new
// file starts as a copy of the old file. An export that fails at any step leaves `path` as it
// was. A cancelled export keeps the rows written, or with `dropCancelled` is dropped in the same
// way. A device or pipe at `path` is written directly.
ExportOutcome ExportToFile(const std::string& path, bool append, bool dropCancelled, std::size_t bufferSize,
                           const ExportWrite& write);

// A sink of text lines.
class TextOutX {
 public:
  virtual ~TextOutX() = default;
  virtual bool Output(const char* characters, std::size_t length) = 0;
};

// Writes each line followed by CR LF.
class OutputMethod final : public TextOutX {
 public:
  explicit OutputMethod(FileWriter& out) : out_(out) {}
  bool Output(const char* characters, std::size_t length) override {
    return out_.Write(characters, length) && out_.Write("\r\n", 2);
  }

 private:
  FileWriter& out_;
};

// What a long export tells its progress popup. SetRange and SetPos move the bar; Cancelled lets
// the popup process its waiting events and answers whether the user pressed Cancel; Show puts the
// popup on screen (called once, at the first look at Cancel).
class ExportProgress {
 public:
  virtual ~ExportProgress() = default;
  virtual void SetRange(std::uint32_t total) {}
  virtual void SetPos(std::uint32_t done) {}
  virtual bool Cancelled() { return false; }
  virtual void Show() {}
};

// The progress scheme of the row walks. A null progress never cancels.
class ProgressPacer {
 public:
  using Clock = std::function<std::int64_t()>;  // milliseconds
  ProgressPacer(ExportProgress* progress, std::uint64_t total, Clock clock = {});
  // After each row: moves the bar every 1 % and looks at Cancel after 250 ms; true to go on.
  bool RowDone();
  // After each range: looks at Cancel; true to go on.
  bool RangeDone();
  bool Cancelled() const { return cancelled_; }
  std::uint64_t Done() const { return done_; }

 private:
  bool Look();
  ExportProgress* progress_;
  Clock clock_;
  std::uint64_t total_;
  std::uint64_t step_;
  std::uint64_t done_ = 0;
  std::uint64_t sinceStep_ = 0;
  std::int64_t lastLook_;
  bool shown_ = false;
  bool cancelled_ = false;
};

std::int64_t TickMs();

// The buffer of the text and CSV exports: large enough that writing costs few system calls.
inline constexpr std::size_t kExportBufferSize = 256 * 1024;

// What the exporters read: the packet database and the view's rows, the time origin shown as 0,
// whether the view has a request-detail window open for an item (detail style 1), the trigger
// number of an item (-1 for none) and the progress popup.
struct ExportContext {
  UsbDB::IUsbDataBase* db = nullptr;
  UsbDB::IUsbViewDatabase* view = nullptr;
  ULONGLONG timeOrigin = 0;
  std::function<bool(ULONG item)> hasDetailWindow;
  std::function<long(ULONG item)> triggerOfItem;
  ExportProgress* progress = nullptr;
  ProgressPacer::Clock clock;
};

// The trigger number of an item: the value of an external trigger event at the item, else of a
// trigger point event at the next item; -1 for neither.
long TriggerNumberOfItem(UsbDB::IUsbDataBase* db, ULONG item);

// The number of rows of a set of finite ranges.
std::uint64_t CountRows(const RowRangeSet& rows);
// The whole log as one range (empty for no rows).
RowRangeSet WholeLog(UsbDB::IUsbViewDatabase* view);

}  // namespace logexport
