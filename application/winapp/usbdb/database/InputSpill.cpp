/*
 * Appends incoming streams to a single temporary file and returns a partial stream over each
 * copied range. end_ is where the next copy begins; it advances only once the window exists, so a
 * failed copy is simply overwritten by the next. One mutex covers the file, its write position and
 * the reused buffer.
 */
#include "application/winapp/usbdb/database/InputSpill.h"

#include <algorithm>
#include <string>

#include "application/winapp/foundation/AppFolders.h"
#include "application/winapp/foundation/streams/FileStream.h"
#include "application/winapp/foundation/streams/PartialStream.h"
#include "application/winapp/foundation/streams/StreamBase.h"
#include "platform/win/file.h"

namespace UsbDB {
namespace {
constexpr std::size_t kCopyPiece = 0x100000;  // 1 MiB: read from the chunk, written to the file
}  // namespace

bool InputSpill::EnsureFile() {
  if (file_) return true;
  std::string path;
  if (!MakeTempFileName(&path, "kva")) return false;
  IStream* s = nullptr;
  if (!OpenFileStream(path.c_str(), false, true, &s)) {
    pelmor::win::DeleteFile(path.c_str());
    return false;
  }
  file_ = ComPtr<IStream>::Attach(s);
  end_ = 0;
  return true;
}

bool InputSpill::Copy(IStream* chunk, IStream** window) {
  *window = nullptr;
  if (!chunk) return false;
  STATSTG st{};
  if (FAILED(chunk->Stat(&st, STATFLAG_NONAME))) return false;
  const std::uint64_t size = st.cbSize.QuadPart;
  std::lock_guard lock(lock_);
  if (!EnsureFile()) return false;
  if (buffer_.empty()) buffer_.resize(kCopyPiece);
  if (FAILED(chunk->Seek(StreamOffset(0), STREAM_SEEK_SET, nullptr)) ||
      FAILED(file_->Seek(StreamOffset(end_), STREAM_SEEK_SET, nullptr)))
    return false;
  // A 2.5 MiB chunk goes through in pieces of 1, 1 and 0.5 MiB; a short read or write gives up the
  // whole copy.
  for (std::uint64_t left = size; left > 0;) {
    const ULONG want = static_cast<ULONG>(std::min<std::uint64_t>(left, buffer_.size()));
    ULONG got = 0, written = 0;
    if (FAILED(chunk->Read(buffer_.data(), want, &got)) || got != want) return false;
    if (FAILED(file_->Write(buffer_.data(), got, &written)) || written != got) return false;
    left -= got;
  }
  // The window reads through a view of its own, so reads never move the writing view.
  ComPtr<IStream> view;
  if (FAILED(file_->Clone(&view)) || !view) return false;
  IPartialStream* part = nullptr;
  if (!CreatePartialStream(view.Get(), end_, size, &part)) return false;
  // With end_ at 300 and size 200 the window covers bytes 300 to 499 and end_ becomes 500;
  // TakeBack would return it to 300.
  lastStart_ = end_;
  end_ += size;
  last_ = part;
  *window = part;
  return true;
}

void InputSpill::TakeBack(IStream* window) {
  std::lock_guard lock(lock_);
  if (!window || window != last_) return;
  end_ = lastStart_;
  last_ = nullptr;
}

void InputSpill::Reset() {
  // Declared outside the locked block so that the release, which may close the file, happens after
  // the mutex is free.
  ComPtr<IStream> file;
  {
    std::lock_guard lock(lock_);
    file = std::move(file_);
    end_ = lastStart_ = 0;
    last_ = nullptr;
  }
}

}  // namespace UsbDB
