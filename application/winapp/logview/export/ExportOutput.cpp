#include "application/winapp/logview/export/ExportOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbEventList.h"
#include "platform/win/file.h"
#include "platform/win/replacing_file.h"

namespace logexport {

FileWriter::FileWriter(std::FILE* file, std::size_t bufferSize) : file_(file), buffer_(bufferSize ? bufferSize : 1) {}

FileWriter::~FileWriter() { Flush(); }

bool FileWriter::Write(const void* bytes, std::size_t length) {
  if (failed_ || !file_) return failed_ = true, false;
  if (length > limit_ - written_) return limitReached_ = failed_ = true, false;
  if (fill_ + length >= buffer_.size()) {
    // What does not fit goes straight to the file behind the buffered bytes.
    if (!Flush()) return false;
    if (length >= buffer_.size()) {
      if (std::fwrite(bytes, 1, length, file_) != length) return WriteFailed();
      written_ += length;
      return true;
    }
  }
  std::memcpy(buffer_.data() + fill_, bytes, length);
  fill_ += length;
  written_ += length;
  return true;
}

bool FileWriter::Flush() {
  if (failed_) return false;
  if (fill_ == 0) return true;
  if (!file_ || std::fwrite(buffer_.data(), 1, fill_, file_) != fill_) return WriteFailed();
  fill_ = 0;
  return true;
}

bool FileWriter::WriteFailed() {
  error_ = errno;
  failed_ = true;
  return false;
}

namespace {

// Copies the whole file `from` into `fd` (at its start); 0 or the errno of the failure.
int CopyInto(const std::string& from, int fd) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  int error = 0;
  for (;;) {
    // In the kernel, as a shared extent where the file system can.
    const ssize_t n = ::copy_file_range(in, nullptr, fd, nullptr, std::size_t(1) << 30, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      error = errno;
      break;
    }
    // Through a buffer, from where the kernel copy stopped.
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const ssize_t got = ::read(in, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got < 0) error = errno;
        break;
      }
      for (ssize_t done = 0; done < got;) {
        const ssize_t w = ::write(fd, buffer.data() + done, static_cast<std::size_t>(got - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          error = w < 0 ? errno : ENOSPC;
          break;
        }
        done += w;
      }
      if (error) break;
    }
    break;
  }
  ::close(in);
  return error;
}

// Runs `write` into an open stdio file and closes it; the outcome of both.
ExportOutcome WriteAndClose(std::FILE* file, std::size_t bufferSize, const ExportWrite& write) {
  ExportOutcome r;
  {
    FileWriter out(file, bufferSize);
    r.ok = write(out, &r.cancelled) && out.Flush();
    r.error = r.ok ? 0 : out.Error();
  }
  if (r.ok && std::fflush(file) != 0) r.ok = false, r.error = errno;
  if (std::fclose(file) != 0 && r.ok) r.ok = false, r.error = errno;
  return r;
}

}  // namespace

ExportOutcome ExportToFile(const std::string& path, bool append, bool dropCancelled, std::size_t bufferSize,
                           const ExportWrite& write) {
  ExportOutcome r;
  // A name reached through links is written where they lead, so that the links stay.
  std::error_code ec;
  std::string target = std::filesystem::weakly_canonical(path, ec).string();
  if (ec || target.empty()) target = path;
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe is no file to replace: it gets the bytes directly, and nothing of it is
    // taken back.
    std::FILE* file = std::fopen(target.c_str(), append ? "ab" : "wb");
    if (!file) {
      r.error = errno;
      return r;
    }
    return WriteAndClose(file, bufferSize, write);
  }
  // Anything else is written into a new file that takes the target's place only when complete:
  // until then the target keeps its old bytes, and a killed export leaves nothing behind. An
  // appended export starts from a copy of the old file. A file for the user: the mode of the
  // file it replaces, or of a new file of the user's.
  pelmor::win::ReplacingFile out;
  if (out.Open(target, "kve", pelmor::win::SavedFileMode(target.c_str())) != 0) {
    r.error = out.Errno();
    return r;
  }
  const auto failed = [&](int error) {
    out.Discard();
    ExportOutcome f;
    f.error = error;
    return f;
  };
  if (append && exists) {
    if (const int e = CopyInto(target, out.Fd())) return failed(e);
  }
  // The stdio file writes through a descriptor of its own; the new file stays open until it is
  // put in place.
  const int fd = ::fcntl(out.Fd(), F_DUPFD_CLOEXEC, 0);
  std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "ab");
  if (!file) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    return failed(e);
  }
  r = WriteAndClose(file, bufferSize, write);
  if (!r.ok || (r.cancelled && dropCancelled)) {
    out.Discard();
    return r;
  }
  if (out.Commit() != 0) return failed(out.Errno());
  return r;
}

std::int64_t TickMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ProgressPacer::ProgressPacer(ExportProgress* progress, std::uint64_t total, Clock clock)
    : progress_(progress), clock_(clock ? std::move(clock) : Clock(TickMs)), total_(total),
      step_(total < 100 ? 1 : total / 100), lastLook_(clock_()) {
  if (progress_) {
    progress_->SetRange(static_cast<std::uint32_t>(total > 0xFFFFFFFFu ? 0xFFFFFFFFu : total));
    progress_->SetPos(0);
  }
}

bool ProgressPacer::Look() {
  if (!progress_) return true;
  if (!shown_) {
    progress_->Show();
    shown_ = true;
  }
  if (progress_->Cancelled()) cancelled_ = true;
  return !cancelled_;
}

bool ProgressPacer::RowDone() {
  ++done_;
  if (!progress_) return true;
  if (++sinceStep_ >= step_) {
    sinceStep_ = 0;
    progress_->SetPos(static_cast<std::uint32_t>(done_ > 0xFFFFFFFFu ? 0xFFFFFFFFu : done_));
  }
  const std::int64_t now = clock_();
  if (now - lastLook_ > 250) {
    lastLook_ = now;
    return Look();
  }
  return true;
}

bool ProgressPacer::RangeDone() { return Look(); }

namespace {

constexpr ULONG kItemKindEvent = 2;

bool EventCodeOfItem(UsbDB::IUsbDataBase* db, ULONG item, WORD* code, ComPtr<UsbDB::IUsbEvent>* out) {
  ComPtr<UsbDB::IUsbItem> it;
  ULONG kind = 0, index = 0;
  if (db->GetItem(item, &it) != S_OK || !it || FAILED(it->GetKind(&kind)) || kind != kItemKindEvent ||
      FAILED(it->GetEventIndex(&index)) || db->GetEvent(index, out->ReleaseAndGetAddressOf()) != S_OK || !*out)
    return false;
  return SUCCEEDED((*out)->GetCode(code));
}

}  // namespace

long TriggerNumberOfItem(UsbDB::IUsbDataBase* db, ULONG item) {
  if (!db) return -1;
  ComPtr<UsbDB::IUsbEvent> event;
  WORD code = 0;
  // Most items are no events: where the database offers it, the kinds of both items come from
  // one read of the item list, without an item object for each.
  ComPtr<UsbDB::IUsbRecordRanges> ranges;
  ULONG kinds[2] = {}, values[2] = {}, got = 0;
  if (SUCCEEDED(db->QueryInterface(UsbDB::IUsbRecordRanges::iid, ranges.PutVoid())) && ranges &&
      SUCCEEDED(ranges->GetItemInfos(item, 2, kinds, values, &got))) {
    const auto eventCode = [&](ULONG k) {
      return k < got && kinds[k] == kItemKindEvent &&
             db->GetEvent(values[k], event.ReleaseAndGetAddressOf()) == S_OK && event &&
             SUCCEEDED(event->GetCode(&code));
    };
    if (!(eventCode(0) && code == 217) && !(eventCode(1) && code == 216)) return -1;
  } else if (!(EventCodeOfItem(db, item, &code, std::addressof(event)) && code == 217) &&
             !(EventCodeOfItem(db, item + 1, &code, std::addressof(event)) && code == 216)) {
    return -1;
  }
  std::uint16_t value = 0;
  if (FAILED(event->GetValue(code, &value, sizeof value))) return -1;
  return value;
}

std::uint64_t CountRows(const RowRangeSet& rows) {
  std::uint64_t n = 0;
  for (const RowRange& r : rows.Ranges())
    if (r.begin.IsFinite() && r.end.IsFinite() && r.end.value >= r.begin.value) n += r.end.value - r.begin.value + 1ull;
  return n;
}

RowRangeSet WholeLog(UsbDB::IUsbViewDatabase* view) {
  const ULONG count = view ? view->GetRowCount() : 0;
  RowRangeSet all;
  if (count) all.Append(RowRange::Rows(0, count - 1));
  return all;
}

}  // namespace logexport
