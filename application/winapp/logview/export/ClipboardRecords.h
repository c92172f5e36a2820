// The private clipboard payload: a 32-bit little-endian count of the bytes that follow, then the
// stored raw records behind the copied rows in copy order. Before every copied row that does
// not continue the previous one (always before the first) stands a position record of the
// payload's own making: 05 E0 and the row's frame position, 32-bit big-endian.
//
// Pasted payloads come from any process: they are checked record by record before any byte
// reaches a database, and fed in chunks that end on record boundaries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "application/winapp/logview/export/ExportOutput.h"

namespace logexport {

inline constexpr std::size_t kClipboardBufferSize = 262144;
inline constexpr ULONG kClipboardBatch = 4096;
inline constexpr std::size_t kPasteChunk = 524288;

// Tells whether a row continues the previous copied row (no position record needed).
class FramePositionTracker {
 public:
  bool Continues(const UsbDB::ViewRowRecord& row) const;
  void Advance(const UsbDB::ViewRowRecord& row);

 private:
  bool first_ = true;
  std::uint32_t step_ = 0;
  std::int64_t a_ = -1;
  std::int64_t b_ = -1;
};

// Writes the records of queued packet and atom runs; contiguous runs merge, runs are read from
// the database in batches of 4096 and records lying back to back in memory go out as one piece.
class ClipboardRecordWriter {
 public:
  ClipboardRecordWriter(UsbDB::IUsbDataBase* db, FileWriter& out) : db_(db), out_(out) {}
  bool QueuePackets(ULONG first, ULONG count);
  bool QueueAtoms(ULONG first, ULONG count);
  bool WriteRaw(const std::uint8_t* bytes, std::size_t length);
  // Flushes the runs and the buffer; the number of record bytes written.
  bool Finish(std::uint64_t* total);

 private:
  bool FlushPackets();
  bool FlushAtoms();
  void AddAtoms(ULONG first, ULONG count);
  bool Write(const std::uint8_t* bytes, std::size_t length);

  UsbDB::IUsbDataBase* db_;
  FileWriter& out_;
  ULONG packetFirst_ = 0, packetCount_ = 0;
  ULONG atomFirst_ = 0, atomCount_ = 0;
  std::uint64_t total_ = 0;
};

// Writes the payload of the rows into the file from its current start: the header, the records,
// and the header patched with the count at the end. A cancel leaves a valid shorter payload.
// `leastText`, when given, gets the fewest bytes the text of the rows written takes
// (LeastRowTextBytes of each), counted on the way.
bool WriteClipboardRecords(const ExportContext& ctx, std::FILE* file, const RowRangeSet& rows,
                           bool* cancelled = nullptr, std::uint64_t* leastText = nullptr);

// The records part of a payload (after the 4-byte count) is whole records of a known kind.
bool CheckRecords(const std::uint8_t* bytes, std::size_t length);
// Checks a whole payload (header and records) and gives the records part.
bool CheckPayload(const std::uint8_t* bytes, std::size_t length, const std::uint8_t** records, std::size_t* count);
// The length of the next paste chunk at `bytes`: the longest run of whole records of at most
// `limit` bytes (0 when the first record is longer, which a checked payload never has).
std::size_t NextPasteChunk(const std::uint8_t* bytes, std::size_t length, std::size_t limit = kPasteChunk);

}  // namespace logexport
