// Opening a ".dt" file: the signature and chunk checks, and the reading of its "MDUS" chunk
// in portions of records that go through the record converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "plugins/fileconv/BlockWriter.h"

namespace pelmor::fileconv {

// Owns a file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    Reset(o.Release());
    return *this;
  }
  ~UniqueFd() { Reset(); }
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Where the capture records lie in the file.
struct DtDataChunk {
  std::uint64_t offset = 0;  // file offset of the first record
  std::uint64_t length = 0;  // bytes of the chunk
};

// Opens a regular file for reading (nothing else: a FIFO or device would block or never end).
UniqueFd OpenDtFileForReading(const char* path);

// Checks the signature and scans the chunks up to the first "MDUS" one. False (file refused)
// for a wrong signature, a truncated chunk header, an "MDUS" chunk that runs past the end of
// the file, or a file without one. "DINF" and unknown chunks are skipped as a whole.
bool ScanDtFile(int fd, DtDataChunk* chunk);

inline constexpr std::uint32_t kPortionRecords = 0x10000;  // records read at a time (512 KiB)

enum class ChunkOutcome {
  Completed,  // the whole chunk was converted
  Stopped,    // stopRequested answered true before a portion
  Failed,     // a read failed, a read gave no whole record, or an atom could not be written
};

// Reads the chunk in portions of at most portionRecords records (an unfinished packet is kept
// for the next portion) and converts them into `out`. stopRequested is asked before each portion.
ChunkOutcome ConvertDataChunk(int fd, const DtDataChunk& chunk, BlockWriter& out,
                              const std::function<bool()>& stopRequested, std::uint32_t portionRecords = kPortionRecords);

}  // namespace pelmor::fileconv
