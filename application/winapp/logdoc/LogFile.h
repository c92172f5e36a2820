// The saved log file: a head (signature, SHA-1 digest, format version, data length A, data
// offset B, tagged meta records) followed by the raw capture records. Two older read-only
// containers are recognised too. Everything here is free of the user interface: messages the
// user must see go through a notice callback with their string-table id and formatted text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "application/winapp/foundation/streams/ChainedStream.h"
#include "application/winapp/logdoc/MarkingList.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "platform/com/comptr.h"
#include "platform/com/guid.h"
#include "platform/com/objidl.h"

namespace logfile {

// Signature of the current layout: {6A1C31EB-FD16-4228-9400-9C653BFCAFD3} in memory layout.
inline constexpr std::array<std::uint8_t, 16> kSignature = {0xEB, 0x31, 0x1C, 0x6A, 0x16, 0xFD, 0x28, 0x42,
                                                             0x94, 0x00, 0x9C, 0x65, 0x3B, 0xFC, 0xAF, 0xD3};
// Mixed into the digest after the head and the first data bytes. It detects corruption, not
// tampering: anybody can recompute the digest.
inline constexpr std::array<std::uint8_t, 16> kDigestIntegrityConstant = {
    0x5A, 0x3C, 0x91, 0xE4, 0x07, 0xB2, 0x6D, 0x48, 0xC1, 0x2F, 0x83, 0x9E, 0x54, 0x17, 0xDA, 0x60};
// Signature of the two older containers (16 characters, no NUL).
inline constexpr char kOldSignature[16] = {'T', 'a', 'r', 'v', 'o', ' ', 'U', 'S',
                                           'B', '-', 'p', 'a', 'c', 'k', 'e', 't'};

inline constexpr std::uint32_t kCurrentVersion = 3;
inline constexpr std::uint32_t kNewHeadSize = 32768;  // B of a newly written file
inline constexpr std::uint32_t kMinHeadSize = 64;
inline constexpr std::uint32_t kMaxHeadSize = 1u << 20;
inline constexpr std::uint32_t kRecordsOffset = 52;
inline constexpr std::uint32_t kDigestedDataBytes = 256;
inline constexpr std::uint32_t kOldHeadSize1 = 1064;
inline constexpr std::uint32_t kOldHeadSize2 = 1080;
inline constexpr std::uint32_t kOldMagic = 30017;
inline constexpr std::size_t kMaxCommentRead = 1025;
// No record of the atom data is cut short at its end.
inline constexpr std::uint64_t kNoCutRecord = UsbDB::kNoCutAtom;

// String-table ids of the reader's messages.
inline constexpr UINT kIdsCannotOpen = 268;          // "%s" = path
inline constexpr UINT kIdsFileMissing = 269;         // "%s" = path
inline constexpr UINT kIdsIsFolder = 270;            // "%s" = path
inline constexpr UINT kIdsNotReadable = 271;         // "%s" = path
inline constexpr UINT kIdsNewerVersion = 62356;      // "%d" = version
inline constexpr UINT kIdsDamagedContainer = 62357;  // "%s" = path

// A message for the user: its string id and its formatted text.
using Notice = std::function<void(UINT id, const std::string& text)>;

// A tagged record the reader does not know, written back unchanged after "VDB".
struct KeptRecord {
  std::array<char, 3> tag{};
  std::vector<std::uint8_t> data;
  bool operator==(const KeptRecord&) const = default;
};

// The document fields a log file carries.
struct LogMeta {
  std::string comment;
  std::string deviceName;
  GUID key{};
  std::vector<KeptRecord> kept;
  std::uint32_t formatVersion = 0;
  std::uint32_t dataOffset = 0;
  ComPtr<IMarkingList> marks;  // may be null: no marks
  // Where the last record of the atom data begins when the data end inside it (the unit stopped
  // in the middle of a record): the log's end as its writer knew it, not damage. Written as the
  // record "CUT" {u64 data length A, u64 offset} after "VDB"; read only when its A is the head's.
  std::uint64_t cutRecordAt = kNoCutRecord;
};

// What a successful read gives: the fields and the atom data as a read-only window on the file
// (the database makes it the first segment of its chained atom stream).
// A file shorter than its head says (cut short after it was written) is read as far as it goes,
// once the head and the data bytes its digest covers are there; `cutShort` tells so.
struct ReadResult {
  LogMeta meta;
  ComPtr<IStream> atoms;
  bool cutShort = false;
};

// The message for a file that cannot be opened, with the reason the file system gives: it does
// not exist, it is a folder, it may not be read; otherwise it is not a log file or is damaged.
std::string CannotOpenText(const std::string& path);

// Opens the file read-only (shared); false when it cannot be opened.
bool OpenForReading(const std::string& path, IStream** out);

// The three readers; each answers false without touching `out` when the file is not theirs or is
// damaged. A damaged file of their own kind raises one notice naming the file.
bool ReadCurrentLogFile(const std::string& path, ReadResult* out, const Notice& notice);
bool ReadOldLogFile2(const std::string& path, ReadResult* out, const Notice& notice);
bool ReadOldLogFile1(const std::string& path, ReadResult* out, const Notice& notice);

// Tries the readers in order (current, type 2, type 1). On failure *noticeShown tells whether a
// reader has already told the user why (so the caller's "cannot open" message is not a second).
bool ReadLogFile(const std::string& path, ReadResult* out, const Notice& notice, bool* noticeShown);

// Reads the marks payload into `list`. N above 99, an entry table or a text outside the payload
// answer false; marks set before the damage stay set.
bool ReadMarksRecord(IMarkingList* list, const std::uint8_t* payload, std::size_t length);
// The marks payload of `list`; false when the list holds no mark (no record is written).
bool BuildMarksRecord(IMarkingList* list, std::vector<std::uint8_t>* out);

// Writes (or with measure only counts) the records COM, MKR, LDV, VDB (with `key`), CUT (with the
// data length `dataLength`, when the meta names a cut record), then the kept records, from
// `position`; answers the end position, or 0 when a record does not fit below `end` or its data
// is too long for a 24-bit length.
std::size_t PutMetaRecords(const LogMeta& meta, const GUID& key, std::uint64_t dataLength, std::uint8_t* buffer,
                           std::size_t position, std::size_t end, bool measure);


// The bytes the records take from offset 52 (0 when they cannot be written).
std::size_t MeasureMetaRecords(const LogMeta& meta);

// True when the head of `meta` fits a head of size `headSize` (rewrite in place).
bool HeadFits(const LogMeta& meta, std::uint32_t headSize);

// The head of size headSize for `atoms` (read from position 0: the first 256 bytes for the
// digest) with the key `key` in its "VDB" record. E_INVALIDARG when the records do not fit.
HRESULT BuildLogHead(IStream* atoms, std::uint32_t headSize, const LogMeta& meta, const GUID& key,
                     std::vector<std::uint8_t>* head);

// SHA-1 over head[36, B), the 256 data bytes (first min(A, 256) bytes of the data, 0xFF after),
// and the integrity constant.
void ComputeDigest(const std::uint8_t* head, std::uint32_t headSize, const std::uint8_t data256[256],
                   std::uint8_t digest[20]);

// A new random key (version 4 GUID).
GUID NewKey();

}  // namespace logfile
