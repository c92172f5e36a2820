// The check kept in the cache beside a log (".uvd"): the cache is taken only when what it holds
// is what was written at its last close, and what it indexes is the log's record data.
//
// The stream "CacheCheck" in the cache's root storage, little-endian:
//   0  6 bytes  "UVDCK" and a zero byte
//   6  u32      layout version (3)
//   10 u64      digest of every other element of the storage: storages and streams walked in
//               name order, each given by its path (UTF-16 names joined by '/'), its type and,
//               for a stream, its size and bytes; the streams "Index" and "Stream" of a storage
//               that holds a stream "Index" (a record set's entries and blocks, the atom list's
//               blocks being the log's record bytes) by path and type only: the database checks
//               each block against the digest of its index entry as it reads it
//   18 u64      L: the record bytes the cache indexes (from the start of the log's data)
//   26 u64      digest of L (8 bytes) and of sampled record bytes in [0, L): all of them up to
//               kSampleCount x kSampleBytes bytes, else kSampleCount windows of kSampleBytes
//               spread evenly from the first byte to the last: a quick sign that the log is
//               another one, looked at first by the check that reads every atom block once
//               behind an open from the cache (the open itself compares only L; every record
//               byte is checked with its atom block as it is read)
// Digests are XXH3-64. They detect damage, not deliberate change. The check is written after the
// database wrote its key and snapshot at a close; a cache without it (written by an older
// program, or left by a close that did not finish, or with an older layout version) is never taken.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/objidl.h"

namespace cacheseal {

inline constexpr const char16_t* kCheckStreamName = u"CacheCheck";
// The streams of a record set in its storage.
inline constexpr const char16_t* kRecordIndexName = u"Index";
inline constexpr const char16_t* kRecordDataName = u"Stream";
inline constexpr std::uint32_t kSampleCount = 64;
inline constexpr std::uint32_t kSampleBytes = 0x1000;

// What ties a cache to its log's records.
struct RecordTie {
  std::uint64_t length = 0;
  std::uint64_t digest = 0;
  bool operator==(const RecordTie&) const = default;
};

// The tie of the `length` record bytes that begin at `offset` of `records`.
HRESULT TieOf(IStream* records, std::uint64_t offset, std::uint64_t length, RecordTie* out);

// Writes the check of `cache` (every element but the check itself) with `tie`.
HRESULT Seal(IStorage* cache, const RecordTie& tie);

// S_OK when `cache` holds a check that its elements match; the stored tie comes back. S_FALSE
// when there is no check or it does not match; a failure code when the storage cannot be read.
HRESULT Verify(IStorage* cache, RecordTie* tie);

}  // namespace cacheseal
