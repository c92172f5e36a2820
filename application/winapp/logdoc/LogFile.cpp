/*
 * Turns the head of a log file into its meta data and back, and opens the records behind the head
 * as a read-only stream. ReadLogFile tries the current layout first and then the two older
 * containers; each reader fills a result of its own and moves it to the caller only on success, so
 * a failed attempt leaves nothing behind for the next. BuildLogHead goes the other way and
 * composes a head in memory from the meta data and the record stream. Both directions share the
 * record layout, the little-endian numbers and the digest, so a change on one side needs its
 * counterpart on the other.
 */
#include "application/winapp/logdoc/LogFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "application/winapp/foundation/Sha1.h"
#include "application/winapp/foundation/streams/FileStream.h"
#include "application/winapp/foundation/streams/PartialStream.h"
#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/usbdb/records/AtomFormat.h"
#include "platform/com/bstr.h"

namespace logfile {
namespace {

// Lowest byte first, whatever the machine's own order: the bytes 01 02 00 00 give 0x0201 = 513.
// Each byte is widened before its shift, so a high last byte cannot run into a sign bit.
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t Get64(const std::uint8_t* p) { return Get32(p) | std::uint64_t(Get32(p + 4)) << 32; }
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  Put32(p, std::uint32_t(v));
  Put32(p + 4, std::uint32_t(v >> 32));
}

// Reads exactly count bytes at offset; false on any failure or short read.
bool ReadExactly(IStream* s, std::uint64_t offset, void* buffer, ULONG count) {
  // Moves the stream's own position, so nothing may rely on where the stream stood before the
  // call.
  if (s->Seek(StreamOffset(offset), STREAM_SEEK_SET, nullptr) != S_OK) return false;
  ULONG done = 0;
  // A read may deliver less than asked, so the rest is asked for again. A read of zero bytes is
  // the end of the stream and ends the loop as a failure.
  while (done < count) {
    ULONG got = 0;
    if (FAILED(s->Read(static_cast<std::uint8_t*>(buffer) + done, count - done, &got)) || got == 0) return false;
    done += got;
  }
  return true;
}

// The atom stream of a reader: the read-only window [offset, offset + length) of the file. The
// database makes it the first, read-only segment of its own chained atom stream; a chain of its
// own here would only nest one chain (and its lock) inside the other.
bool MakeAtomStream(IStream* file, std::uint64_t offset, std::uint64_t length, IStream** out) {
  IPartialStream* window = nullptr;
  if (!CreatePartialStream(file, offset, length, &window)) return false;
  *out = window;
  return true;
}

// Reads a text of at most `limit` bytes up to its first NUL inside [p, p + length).
std::string TextUpToNul(const std::uint8_t* p, std::size_t length, std::size_t limit) {
  // Without a NUL in the first n bytes the text is all n of them, so a field filled to its last
  // byte is still read without running past it.
  const std::size_t n = std::min(length, limit);
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(p, 0, n));
  return std::string(reinterpret_cast<const char*>(p), end ? static_cast<std::size_t>(end - p) : n);
}

// The pattern BuildMarksRecord writes for an unset mark that lies before a set one.
bool IsUnusedEntry(std::uint32_t a, std::uint32_t b) { return a == 0xFFFFFFFFu && b == 0xFFFFFFFFu; }

// The values are compared with the container type stored at offset 16 of an old head, so they are
// part of the file format.
enum class OldType { One = 1, Two = 2 };

bool ReadOldLogFile(const std::string& path, OldType type, ReadResult* out, const Notice& notice) {
  const std::uint32_t headSize = type == OldType::Two ? kOldHeadSize2 : kOldHeadSize1;
  ComPtr<IStream> file;
  if (!OpenForReading(path, &file)) return false;
  std::uint64_t size = 0;
  if (GetStreamSize(file.Get(), &size) != S_OK || size < headSize) return false;
  std::uint8_t head[kOldHeadSize2] = {};
  if (!ReadExactly(file.Get(), 0, head, headSize)) return false;
  if (std::memcmp(head, kOldSignature, sizeof kOldSignature) != 0) return false;
  const std::uint32_t containerType = Get32(head + 16);
  auto damaged = [&] {
    if (notice) notice(kIdsDamagedContainer, FormatResourceString(kIdsDamagedContainer, path.c_str()));
    return false;
  };
  if (containerType != static_cast<std::uint32_t>(type)) {
    // The type-2 reader leaves other types to the type-1 reader, tried last: a container of a
    // type neither knows is a damaged file, not a fault of this program.
    if (type == OldType::Two) return false;
    // Type 2 has been handled by the type-2 reader, which ran before and gave its own message
    // where one was due. A file of type 7, say, passes the type-2 reader silently and is reported
    // here, once.
    if (containerType != 2) return damaged();
    return false;
  }
  const std::uint64_t recorded = Get64(head + 24);
  const std::uint32_t dataOffset = Get32(head + 32);
  // The data may start behind the fixed head but not inside it. An offset equal to the file size
  // passes and gives an empty record stream; a larger one would make the length below wrap around.
  if (Get32(head + 20) != kOldMagic || recorded >= size || dataOffset < headSize || dataOffset > size)
    return damaged();

  ReadResult result;
  result.meta.comment = TextUpToNul(head + 36, 1024, 1024);
  if (type == OldType::Two) std::memcpy(&result.meta.key, head + 1064, 16);
  result.meta.formatVersion = containerType;
  result.meta.dataOffset = dataOffset;
  // The stream runs from the data offset to the end of the file; the recorded value at offset 24
  // is only checked and does not set the length.
  if (!MakeAtomStream(file.Get(), dataOffset, size - dataOffset, &result.atoms)) return false;
  *out = std::move(result);
  return true;
}

}  // namespace

// Finds the reason by looking at the path afresh, so it describes the state now and not the failed
// open itself. When the path can be opened after all, or the error is another one, the general
// text stays.
std::string CannotOpenText(const std::string& path) {
  UINT id = kIdsCannotOpen;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) id = kIdsFileMissing;
    else if (errno == EACCES) id = kIdsNotReadable;
  } else if (S_ISDIR(st.st_mode)) {
    // Asked before the trial open, because a folder can be opened read-only on POSIX systems and
    // would then get the general text. O_NONBLOCK keeps that trial from waiting on a pipe without
    // a writer.
    id = kIdsIsFolder;
  } else if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); fd >= 0) {
    ::close(fd);
  } else if (errno == EACCES || errno == EPERM) {
    id = kIdsNotReadable;
  }
  return FormatResourceString(id, path.c_str());
}

bool OpenForReading(const std::string& path, IStream** out) {
  FileStreamImpl* raw = nullptr;
  if (path.empty() || !CreateFileStreamImpl(&raw)) return false;
  ComPtr<FileStreamImpl> file = ComPtr<FileStreamImpl>::Attach(raw);
  const std::u16string wide = pelmor::Utf8ToUtf16(path);
  // Sharing denies nothing, so an open log does not keep others from reading or writing the file.
  if (file->Load(wide.c_str(), STGM_READ | STGM_SHARE_DENY_NONE) != S_OK) return false;
  return CreateFileStreamView(out, file.Get());
}

// Hashes the head from offset 36 on, then the first block of record data, then a fixed constant.
// The signature and the digest's own place at 16 to 35 stay outside, so the digest can be stored
// without changing what it covers. headSize must be at least 36, or the subtraction wraps; both
// callers check it against kMinHeadSize first.
void ComputeDigest(const std::uint8_t* head, std::uint32_t headSize, const std::uint8_t data256[256],
                   std::uint8_t digest[20]) {
  Sha1Context ctx;
  Sha1Init(&ctx);
  Sha1Update(&ctx, head + 36, headSize - 36);
  Sha1Update(&ctx, data256, kDigestedDataBytes);
  Sha1Update(&ctx, kDigestIntegrityConstant.data(), kDigestIntegrityConstant.size());
  Sha1Final(&ctx, digest);
}

bool ReadCurrentLogFile(const std::string& path, ReadResult* out, const Notice& notice) {
  ComPtr<IStream> file;
  if (!OpenForReading(path, &file)) return false;
  std::uint64_t size = 0;
  if (GetStreamSize(file.Get(), &size) != S_OK) return false;
  std::uint8_t first[64];
  if (!ReadExactly(file.Get(), 0, first, sizeof first)) return false;
  if (std::memcmp(first, kSignature.data(), kSignature.size()) != 0) return false;
  // A is the number of record bytes behind the head, B the size of the head and so the offset of
  // the first record byte.
  const std::uint64_t a = Get64(first + 40);
  const std::uint32_t b = Get32(first + 48);
  // The head size is bounded before anything is sized by it. A + B is the size, or (a file cut
  // short) more than the size without overflow; a file longer than its head says is not a log.
  if (b < kMinHeadSize || b > kMaxHeadSize || b > size || a < size - b || a > ~std::uint64_t(0) - b) return false;
  const std::uint64_t present = size - b;

  const std::uint32_t dataBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(a, kDigestedDataBytes));
  if (present < dataBytes) return false;  // the digest cannot be checked
  // The 0xFF filling stands in for record data a short log does not have: with A = 100, the 100
  // bytes are read over it and the rest of the block stays 0xFF. BuildLogHead fills its block the
  // same way, otherwise the digests of short logs would differ.
  std::vector<std::uint8_t> buffer(std::size_t(b) + kDigestedDataBytes, 0xFF);
  if (!ReadExactly(file.Get(), 0, buffer.data(), b + dataBytes)) return false;
  std::uint8_t digest[20];
  ComputeDigest(buffer.data(), b, buffer.data() + b, digest);
  if (std::memcmp(digest, buffer.data() + 16, sizeof digest) != 0) return false;

  ReadResult result;
  LogMeta& meta = result.meta;
  meta.formatVersion = Get32(buffer.data() + 36);
  meta.dataOffset = b;
  if (!CreateMarkingList(nullptr, &meta.marks)) return false;

  // Records lie inside [52, B); a record that would run past B ends the walk (the records before
  // it are kept).
  std::size_t pos = kRecordsOffset;
  // Each record is a three-letter tag, a 24-bit length and the data. Length bytes 10 01 00 mean
  // 272, so the next record starts 278 bytes on. A zero byte in place of a tag ends the list, as
  // do fewer than six bytes left.
  while (pos + 6 <= b && buffer[pos] != 0) {
    const std::uint8_t* rec = buffer.data() + pos;
    const std::size_t length = std::size_t(rec[3]) | std::size_t(rec[4]) << 8 | std::size_t(rec[5]) << 16;
    if (length > b - pos - 6) break;
    const std::uint8_t* data = rec + 6;
    if (std::memcmp(rec, "COM", 3) == 0) {
      meta.comment = TextUpToNul(data, length, kMaxCommentRead);
    } else if (std::memcmp(rec, "MKR", 3) == 0) {
      ReadMarksRecord(meta.marks.Get(), data, length);  // damaged marks keep what was read
    } else if (std::memcmp(rec, "LDV", 3) == 0) {
      meta.deviceName = TextUpToNul(data, length, length);
    } else if (std::memcmp(rec, "VDB", 3) == 0) {
      if (length >= 16) std::memcpy(&meta.key, data, 16);
    } else if (std::memcmp(rec, "CUT", 3) == 0) {
      // Made for other data (an older writer kept it over a change): dropped.
      if (length >= 16 && Get64(data) == a && Get64(data + 8) < a) meta.cutRecordAt = Get64(data + 8);
    } else {
      // A tag not known here is kept with its data, and PutMetaRecords writes it back, so saving
      // does not lose what another writer stored.
      KeptRecord kept;
      std::memcpy(kept.tag.data(), rec, 3);
      kept.data.assign(data, data + length);
      meta.kept.push_back(std::move(kept));
    }
    pos += 6 + length;
  }
  if (!MakeAtomStream(file.Get(), b, present, &result.atoms)) return false;
  // With A = 5000 and 4500 bytes behind the head the log still opens, over the 4500, and is marked
  // as cut short.
  result.cutShort = present < a;
  // Shown once the file is known good: a newer writer's file is read as far as this one knows it.
  if (meta.formatVersion > kCurrentVersion && notice)
    notice(kIdsNewerVersion, FormatResourceString(kIdsNewerVersion, static_cast<int>(meta.formatVersion)));
  *out = std::move(result);
  return true;
}

bool ReadOldLogFile2(const std::string& path, ReadResult* out, const Notice& notice) {
  return ReadOldLogFile(path, OldType::Two, out, notice);
}
bool ReadOldLogFile1(const std::string& path, ReadResult* out, const Notice& notice) {
  return ReadOldLogFile(path, OldType::One, out, notice);
}

// The order matters: the type-1 reader reports container types that neither old reader knows, so
// it has to come last. *noticeShown is true only when the read failed and a message was already
// given; the newer-version notice of a successful read does not count.
bool ReadLogFile(const std::string& path, ReadResult* out, const Notice& notice, bool* noticeShown) {
  bool shown = false;
  const Notice counting = [&](UINT id, const std::string& text) {
    shown = true;
    if (notice) notice(id, text);
  };
  const bool ok = ReadCurrentLogFile(path, out, counting) || ReadOldLogFile2(path, out, counting) ||
                  ReadOldLogFile1(path, out, counting);
  if (noticeShown) *noticeShown = shown && !ok;
  return ok;
}

// The payload is a count n, n entries of eight bytes, then n NUL-terminated texts in the same
// order. On false the marks set before the damaged place stay in the list.
bool ReadMarksRecord(IMarkingList* list, const std::uint8_t* payload, std::size_t length) {
  if (!list || length < 4) return false;
  const std::uint32_t n = Get32(payload);
  if (n > kMarkCount) return false;
  std::size_t pos = 4;
  // Dividing the bytes present, rather than multiplying n, leaves no room for overflow.
  if ((length - pos) / 8 < n) return false;
  const std::uint8_t* entries = payload + pos;
  pos += std::size_t(n) * 8;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* rest = payload + pos;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(rest, 0, length - pos));
    if (!nul) return false;
    const std::uint32_t key = Get32(entries + 8 * i);
    if (!IsUnusedEntry(key, Get32(entries + 8 * i + 4))) {
      ComPtr<IStringEx> text;
      if (!CreateStringEx(&text, reinterpret_cast<const char*>(rest))) return false;
      list->SetMark(i, key, text.Get());
    }
    // Unused entries have a text too, an empty one, so the position moves on for them as well;
    // otherwise later marks would get their neighbours' texts.
    pos += static_cast<std::size_t>(nul - rest) + 1;
  }
  return true;
}

// Entries are found by position, so gaps before a set mark are filled and unset marks after the
// last one are left out. Marks 0 and 3 give a count of 4: entry 0, two unused entries, entry 3.
// False means there is no mark to store, and the caller then writes no record.
bool BuildMarksRecord(IMarkingList* list, std::vector<std::uint8_t>* out) {
  out->clear();
  if (!list) return false;
  std::vector<std::uint8_t> entries;
  std::vector<std::uint8_t> texts;
  std::uint32_t last = 0;
  for (std::uint32_t i = 1; i <= kMarkCount; ++i) {
    ULONG key = 0;
    ComPtr<IStringEx> comment;
    if (list->GetMark(i - 1, &key, &comment) != S_OK) continue;
    for (; last + 1 < i; ++last) {
      entries.insert(entries.end(), 8, 0xFF);
      texts.push_back(0);
    }
    // The second half stays zero, so a set mark can never look like an unused entry, whatever its
    // key.
    std::uint8_t entry[8] = {};
    Put32(entry, key);
    entries.insert(entries.end(), entry, entry + 8);
    const char* text = comment ? comment->GetString() : "";
    texts.insert(texts.end(), text, text + std::strlen(text) + 1);
    last = i;
  }
  if (last == 0) return false;
  out->resize(4);
  Put32(out->data(), last);
  out->insert(out->end(), entries.begin(), entries.end());
  out->insert(out->end(), texts.begin(), texts.end());
  return true;
}

// Lays the records out from `position` and returns the position behind the last one, or 0 when one
// is too long or does not fit before `end`. With `measure` the buffer is not touched and may be
// null. After a failure the records already written remain in the buffer, so it must be discarded.
std::size_t PutMetaRecords(const LogMeta& meta, const GUID& key, std::uint64_t dataLength, std::uint8_t* buffer,
                           std::size_t position, std::size_t end, bool measure) {
  bool ok = true;
  auto put = [&](const char* tag, const void* data, std::size_t length) {
    if (!ok) return;
    // The length has 24 bits in the file. `position` is compared with `end` first because the
    // difference would wrap if it were beyond.
    if (length > 0xFFFFFF || position > end || end - position < 6 + length) {
      ok = false;
      return;
    }
    if (!measure) {
      std::uint8_t* p = buffer + position;
      std::memcpy(p, tag, 3);
      p[3] = std::uint8_t(length);
      p[4] = std::uint8_t(length >> 8);
      p[5] = std::uint8_t(length >> 16);
      if (length) std::memcpy(p + 6, data, length);
    }
    position += 6 + length;
  };
  if (!meta.comment.empty()) put("COM", meta.comment.c_str(), meta.comment.size() + 1);
  std::vector<std::uint8_t> marks;
  if (BuildMarksRecord(meta.marks.Get(), &marks)) put("MKR", marks.data(), marks.size());
  if (!meta.deviceName.empty()) put("LDV", meta.deviceName.c_str(), meta.deviceName.size() + 1);
  put("VDB", &key, sizeof key);
  // Stored together with the present data length; the reader drops the record when that length no
  // longer matches the head's.
  if (meta.cutRecordAt != kNoCutRecord) {
    std::uint8_t cut[16];
    Put64(cut, dataLength);
    Put64(cut + 8, meta.cutRecordAt);
    put("CUT", cut, sizeof cut);
  }
  for (const KeptRecord& k : meta.kept) put(k.tag.data(), k.data.data(), k.data.size());
  return ok ? position : 0;
}

// Runs the writer itself without a buffer, so the measure cannot drift from what is written. An
// empty key and a length of 0 serve, as those fields have a fixed size. With nothing but the key
// the result is 6 + 16 = 22; 0 means a record is too long to store.
std::size_t MeasureMetaRecords(const LogMeta& meta) {
  const std::size_t end = PutMetaRecords(meta, GUID{}, 0, nullptr, kRecordsOffset, SIZE_MAX, true);
  return end ? end - kRecordsOffset : 0;
}

bool HeadFits(const LogMeta& meta, std::uint32_t headSize) {
  const std::size_t length = MeasureMetaRecords(meta);
  // The list must end with a zero byte before B, unless the records fill the head exactly.
  return length != 0 && kRecordsOffset + length <= headSize;
}

// Builds the whole head before touching *head, so a failure leaves the caller's bytes as they
// were. Records that do not fit in headSize give E_INVALIDARG; HeadFits answers that beforehand.
HRESULT BuildLogHead(IStream* atoms, std::uint32_t headSize, const LogMeta& meta, const GUID& key,
                     std::vector<std::uint8_t>* head) {
  if (!atoms || !head || headSize < kMinHeadSize || headSize > kMaxHeadSize) return E_INVALIDARG;
  std::uint64_t a = 0;
  HRESULT hr = GetStreamSize(atoms, &a);
  // A success code other than S_OK still means the size is not known, so it is turned into a
  // failure.
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  std::uint8_t data[kDigestedDataBytes];
  std::memset(data, 0xFF, sizeof data);
  const ULONG dataBytes = static_cast<ULONG>(std::min<std::uint64_t>(a, kDigestedDataBytes));
  if (dataBytes && !ReadExactly(atoms, 0, data, dataBytes)) return STG_E_READFAULT;

  // The zeros behind the last record are what ends the list for the reader.
  std::vector<std::uint8_t> bytes(headSize, 0);
  std::memcpy(bytes.data(), kSignature.data(), kSignature.size());
  // A version newer than this code's is kept and an older one is raised to the current one.
  Put32(bytes.data() + 36, std::max(meta.formatVersion, kCurrentVersion));
  Put64(bytes.data() + 40, a);
  Put32(bytes.data() + 48, headSize);
  if (PutMetaRecords(meta, key, a, bytes.data(), kRecordsOffset, headSize, false) == 0) return E_INVALIDARG;
  // Comes last, since it covers every byte from 36 on; a field changed after it would make the
  // reader refuse the file.
  ComputeDigest(bytes.data(), headSize, data, bytes.data() + 16);
  *head = std::move(bytes);
  return S_OK;
}

// Sixteen random bytes with the version and variant bits of a random GUID set over them; 0xA7 in
// byte 7 becomes 0x47, 0xFF in byte 8 becomes 0xBF.
GUID NewKey() {
  GUID g{};
  std::uint8_t bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // May return fewer bytes than asked or be interrupted by a signal, so the loop goes on from
    // where it stopped.
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  bytes[7] = std::uint8_t((bytes[7] & 0x0F) | 0x40);  // version 4 in Data3
  bytes[8] = std::uint8_t((bytes[8] & 0x3F) | 0x80);  // variant
  std::memcpy(&g, bytes, sizeof g);
  return g;
}

}  // namespace logfile
