#include "plugins/fileconv/DtFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "plugins/fileconv/DtFormat.h"
#include "plugins/fileconv/RecordConverter.h"

namespace pelmor::fileconv {
namespace {

// Reads exactly n bytes at offset; false on an error or end of file.
bool ReadAt(int fd, std::uint64_t offset, void* buffer, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (n > 0) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

std::uint32_t Le32(const std::uint8_t* b) {
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

}  // namespace

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

UniqueFd OpenDtFileForReading(const char* path) {
  if (!path) return UniqueFd();
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return UniqueFd();
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool ScanDtFile(int fd, DtDataChunk* chunk) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return false;
  const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);

  std::uint8_t signature[kDtSignatureSize];
  if (!ReadAt(fd, 0, signature, sizeof signature) || std::memcmp(signature, kDtSignature, sizeof signature) != 0)
    return false;

  std::uint64_t pos = kDtSignatureSize;
  for (;;) {
    std::uint8_t header[kChunkHeaderSize];
    if (pos > fileSize || fileSize - pos < kChunkHeaderSize || !ReadAt(fd, pos, header, sizeof header)) return false;
    pos += kChunkHeaderSize;
    const std::uint64_t length = Le32(header + 4);
    if (std::memcmp(header, "MDUS", 4) == 0) {
      if (length > fileSize - pos) return false;  // runs past the end of the file
      chunk->offset = pos;
      chunk->length = length;
      return true;
    }
    // "DINF" carries nothing the conversion uses, valid or not; like any other chunk it is
    // skipped as a whole, so the scan never lands inside a chunk's data.
    pos += length;
  }
}

ChunkOutcome ConvertDataChunk(int fd, const DtDataChunk& chunk, BlockWriter& out,
                              const std::function<bool()>& stopRequested, std::uint32_t portionRecords) {
  if (portionRecords == 0) return ChunkOutcome::Failed;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[std::size_t(portionRecords) * kRecordSize]);
  if (!buffer) return ChunkOutcome::Failed;
  RecordConverter converter(out);

  std::size_t kept = 0;  // records of an unfinished packet at the buffer's start
  std::uint64_t done = 0;
  while (done < chunk.length) {
    if (stopRequested && stopRequested()) return ChunkOutcome::Stopped;
    const std::uint64_t wholeLeft = (chunk.length - done) / kRecordSize;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(wholeLeft, portionRecords - kept));
    if (n > 0 && !ReadAt(fd, chunk.offset + done, buffer.get() + kept * kRecordSize, n * kRecordSize))
      return ChunkOutcome::Failed;
    done += std::uint64_t(n) * kRecordSize;

    const std::size_t total = kept + n;
    const ConvertResult r = converter.Convert(buffer.get(), total);
    if (!r.ok) return ChunkOutcome::Failed;
    kept = total - r.consumed;
    if (kept > 0 && r.consumed > 0)
      std::memmove(buffer.get(), buffer.get() + r.consumed * kRecordSize, kept * kRecordSize);
    // No whole record left to read: a chunk length that is not a multiple of the record size,
    // or a packet longer than a whole portion.
    if (n == 0) return ChunkOutcome::Failed;
  }
  // Records still kept belong to a packet whose last record never came; they are dropped.
  return ChunkOutcome::Completed;
}

}  // namespace pelmor::fileconv
