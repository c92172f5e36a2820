// View rows: the fixed 36-byte record of one line of a log view, and the compact byte code in
// which a block of up to 4096 rows is stored.
//
// ViewRowRecord (little-endian in memory; also what view items hand out and take in):
//   0  u32  item number (the item that opened the row)
//   4  u32  row index
//   8  u8   kind: 1 transaction row, 2 SOF run row, 3 bus-event row
//   9  u8   expanded
//   10 u8   height known
//   12 u32  kind 1: first transaction; kind 2: span in microframes; kind 3: event index
//   16 u32  kind 1: transaction count; kind 2: u16 frame, u8 high speed, u8 CRC error
//   20 u8   kind 2: microframe of the first SOF
//   24 u32  kind 2: SOF count
//   28 u32  bus time (microframes)
//   32 u16  height (lines of the data); 34 u16 shown height (ShownLines)
//
// ViewBlockHeader (32 bytes, kept in the record set's index):
//   0 row count, 4 first item, 8 last item, 12 transaction base, 16 u16 frame, 18 u8 high speed,
//   19 u8 microframe (of the first SOF run row), 20 first bus time, 24 next SOF time, 28 last
//   SOF time.
//
// Block code: a sequence of codes, each led by one byte (multi-byte numbers big-endian; bit 0x40
// of a row lead is the expanded flag):
//   00-0F       transaction row, delta = lead & 0x0F
//   10-1E b     transaction row, delta = ((lead & 0x0F) << 8) + b
//   1F u32      transaction row, delta
//   20 b1 b2    SOF run row, full form: b1 = crc<<7 | microframe<<4 | hs<<3 | frame>>8, b2 = frame
//   21-2F       SOF run row continuing the expected frame, count = lead & 0x0F
//   30 u32      bus-event row
//   80-BE b     extension of the row before: ((lead & 0x3F) << 8) + b
//   BF u32      extension
//   C0-DE b     skip: item counter += value + 1, value = ((lead & 0x1F) << 8) + b
//   DF u32      skip
//   E0-FE       SOF times advance by lead & 0x1F
//   FF u32      SOF times advance (modulo 2^32)
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/objidl.h"

namespace UsbDB {

inline constexpr BYTE kViewRowTransaction = 1;
inline constexpr BYTE kViewRowSof = 2;
inline constexpr BYTE kViewRowEvent = 3;

inline constexpr ULONG kViewRowsPerBlock = 4096;
inline constexpr ULONG kViewBlockHeaderSize = 32;
inline constexpr std::size_t kViewEncodeBufferSize = 40960;
inline constexpr std::size_t kViewDecodeBufferSize = 24576;

struct ViewRowRecord {
  std::uint32_t itemNumber;
  std::uint32_t rowIndex;
  std::uint8_t kind;
  std::uint8_t expanded;
  std::uint8_t heightKnown;
  std::uint8_t pad0;
  std::uint32_t first;  // first transaction / span / event index
  std::uint32_t count;  // transaction count; for SOF rows frame | hs << 16 | crc << 24
  std::uint8_t microframe;
  std::uint8_t pad1[3];
  std::uint32_t sofCount;
  std::uint32_t busTime;
  std::uint16_t height;
  std::uint16_t shownHeight;

  // The SOF run fields that share the bytes of the transaction count.
  std::uint16_t Frame() const { return static_cast<std::uint16_t>(count & 0xFFFF); }
  std::uint8_t HighSpeed() const { return static_cast<std::uint8_t>((count >> 16) & 0xFF); }
  std::uint8_t CrcError() const { return static_cast<std::uint8_t>(count >> 24); }
  void SetSofFields(std::uint16_t frame, std::uint8_t highSpeed, std::uint8_t crcError) {
    count = frame | (std::uint32_t(highSpeed) << 16) | (std::uint32_t(crcError) << 24);
  }
};
static_assert(sizeof(ViewRowRecord) == 36, "ViewRowRecord is a 36-byte record");

// The lines a row takes when it is expanded: a folded run one line per transaction it stands
// for (its transactions carry no data), any other row the lines of its data. The line count is
// kept in 16 bits, so a longer run shows its first 65535 transactions.
inline std::uint16_t ExpandedLines(const ViewRowRecord& r) {
  if (r.kind == kViewRowTransaction && r.count > 1) return static_cast<std::uint16_t>(r.count < 0xFFFF ? r.count : 0xFFFF);
  return r.height;
}
// The lines a row shows: all of them while it is expanded, else one.
inline std::uint16_t ShownLines(const ViewRowRecord& r) { return r.expanded ? ExpandedLines(r) : 1; }

struct ViewBlockHeader {
  std::uint32_t rowCount;
  std::uint32_t firstItem;
  std::uint32_t lastItem;
  std::uint32_t transactionBase;
  std::uint16_t frame;
  std::uint8_t highSpeed;
  std::uint8_t microframe;
  std::uint32_t firstBusTime;
  std::uint32_t nextSofTime;
  std::uint32_t lastSofTime;
};
static_assert(sizeof(ViewBlockHeader) == kViewBlockHeaderSize, "ViewBlockHeader is 32 bytes");

// Writes the code of `count` rows to the stream through a buffer of `bufferSize` bytes (at most
// kViewEncodeBufferSize; smaller sizes exist for tests) and fills the 32-byte header. A code is
// never split between two writes. S_OK with the byte count; the stream's error or
// STG_E_WRITEFAULT for a short write; E_FAIL (after an internal-error report) for a row of an
// unknown kind.
HRESULT EncodeViewRows(const ViewRowRecord* rows, ULONG count, BYTE* header, IStream* stream, ULONG* written,
                       std::size_t bufferSize = kViewEncodeBufferSize);

// Reads `size` bytes of code from the stream and rebuilds the rows of block `key` into `rows`
// (room for kViewRowsPerBlock). S_OK with the row count; E_FAIL for an extension without a row it
// can extend; STG_E_INVALIDHEADER for more rows than a block holds or a code cut by the end of
// the record; STG_E_READFAULT (after an internal-error report) when the stream cannot deliver
// the bytes. Reads at most `size` bytes.
HRESULT DecodeViewRows(IStream* stream, ULONG size, const BYTE* header, ULONG key, ViewRowRecord* rows,
                       ULONG* count, std::size_t bufferSize = kViewDecodeBufferSize);

}  // namespace UsbDB
