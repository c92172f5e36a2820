/*
 * Offers formats to a receiver and produces their bytes when they are first asked for. Size and
 * data requests both go through Render, which makes a temporary file, has the callback fill it and
 * remembers its path by format, so a format that rendered well is not rendered again. These
 * requests arrive through const methods, which is why the remembered paths, the parts and the
 * error are mutable.
 */
#include "application/winapp/foundation/ui/ClipboardSource.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/win/file.h"

CClipboardSource::CClipboardSource(RenderCallback callback, std::vector<wxDataFormat> formats, std::string tempFolder)
    : callback_(std::move(callback)), formats_(std::move(formats)), tempFolder_(std::move(tempFolder)) {}

CClipboardSource::~CClipboardSource() {
  // The callback hears of the release first, while its parts and the rendered files still exist.
  if (callback_) callback_(kFinalRelease, nullptr, parts_, nullptr);
  for (const auto& [format, path] : rendered_) pelmor::win::DeleteFile(path.c_str());
}

std::string CClipboardSource::RenderedPath(const wxDataFormat& format) const {
  auto it = rendered_.find(format.GetId().ToStdString());
  return it == rendered_.end() ? std::string() : it->second;
}

void CClipboardSource::Withdraw(const wxDataFormat& format) {
  formats_.erase(std::remove(formats_.begin(), formats_.end(), format), formats_.end());
  // The entry goes with its file, otherwise Render would go on answering with the path of a
  // deleted file.
  if (auto it = rendered_.find(format.GetId().ToStdString()); it != rendered_.end()) {
    pelmor::win::DeleteFile(it->second.c_str());
    rendered_.erase(it);
  }
}

wxDataFormat CClipboardSource::GetPreferredFormat(Direction) const {
  return formats_.empty() ? wxDataFormat() : formats_.front();
}

size_t CClipboardSource::GetFormatCount(Direction dir) const { return dir == Get ? formats_.size() : 0; }

void CClipboardSource::GetAllFormats(wxDataFormat* formats, Direction dir) const {
  if (dir != Get) return;
  for (size_t i = 0; i < formats_.size(); ++i) formats[i] = formats_[i];
}

std::string CClipboardSource::Render(const wxDataFormat& format) const {
  const std::string key = format.GetId().ToStdString();
  if (auto it = rendered_.find(key); it != rendered_.end()) return it->second;
  if (!callback_) return {};

  std::string path;
  int fd = -1;
  tempFileError_ = 0;
  // Cleared so that an old error is not taken for this one; a failure that sets no errno is
  // reported as EIO.
  errno = 0;
  if (pelmor::win::CreateTempFile(tempFolder_, "CBT", &path, &fd) != 0) {
    tempFileError_ = errno ? errno : EIO;
    return {};
  }
  std::FILE* file = fdopen(fd, "w+b");
  // Until fdopen succeeds the descriptor has to be closed by hand; afterwards fclose closes it.
  if (!file) {
    close(fd);
    pelmor::win::DeleteFile(path.c_str());
    return {};
  }
  const int ok = callback_(kRenderFile, &format, parts_, file);
  // Closing flushes the buffered data, so a full disk may show only here. It comes before the test
  // of ok so that the file is closed after a failed render too.
  const bool closed = std::fclose(file) == 0;
  if (!ok || !closed) {
    // A failed render leaves nothing behind; a later request tries again.
    pelmor::win::DeleteFile(path.c_str());
    return {};
  }
  rendered_[key] = path;
  return path;
}

size_t CClipboardSource::GetDataSize(const wxDataFormat& format) const {
  const std::string path = Render(format);
  if (path.empty()) return 0;
  std::uint64_t size = 0;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // The file was opened at its end, so the position is its size.
  if (in) size = static_cast<std::uint64_t>(in.tellg());
  return static_cast<size_t>(size);
}

bool CClipboardSource::GetDataHere(const wxDataFormat& format, void* buf) const {
  const std::string path = Render(format);
  if (path.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The file is already rendered at this point, so this only measures it, and a read that comes up
  // short counts as failure.
  const size_t size = GetDataSize(format);
  in.read(static_cast<char*>(buf), static_cast<std::streamsize>(size));
  return static_cast<size_t>(in.gcount()) == size;
}
