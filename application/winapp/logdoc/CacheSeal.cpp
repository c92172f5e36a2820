/*
 * Guards a cache storage with a small check stream that holds a digest of the cache's contents and
 * a tie to the records it belongs to. TieOf makes the tie from the length and bytes of the
 * records, Seal writes it with the digest, and Verify digests the cache again and compares. Both
 * sides walk the storage through the same functions, so a change to what is digested, or in which
 * order, makes existing seals fail. Verify hands back the stored tie without comparing it with any
 * records. Seal must come after the last change to the digested contents.
 */
#include "application/winapp/logdoc/CacheSeal.h"

// The digest state is kept on the stack: its layout is needed.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "application/winapp/foundation/streams/StreamBase.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"

namespace cacheseal {
namespace {

constexpr std::uint8_t kTag[6] = {'U', 'V', 'D', 'C', 'K', 0};
// Layout 3: the SOF runs are stored with every time the runs before do not lead to; a cache of
// layout 2 may read some runs back with other times than its log gives them, and is rebuilt.
constexpr std::uint32_t kLayoutVersion = 3;
// Tag 6, layout 4, then digest, record length and record digest at 8 bytes each.
constexpr std::size_t kCheckSize = 34;
constexpr std::size_t kReadChunk = 0x100000;
// Structured storage demands exclusive sharing for the elements opened inside a storage.
constexpr DWORD kReadMode = STGM_SHARE_EXCLUSIVE | STGM_READ;

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  // Numbers are stored low byte first whatever the machine: bytes 01 02 followed by zeros read as
  // 0x0201.
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// XXH3-64 over the bytes given in any pieces: it finds damage, it does not resist forgery.
class Digest {
 public:
  Digest() { XXH3_64bits_reset(&state_); }
  void Add(const void* data, std::size_t n) { XXH3_64bits_update(&state_, data, n); }
  void Add64(std::uint64_t v) {
    std::uint8_t b[8];
    // Goes through bytes of fixed order, so the digest does not depend on the machine's own.
    Put64(b, v);
    Add(b, sizeof b);
  }
  std::uint64_t Final() const { return XXH3_64bits_digest(&state_); }

 private:
  XXH3_state_t state_;
};

// Reads exactly `count` bytes at `offset`.
HRESULT ReadAt(IStream* s, std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
  HRESULT hr = s->Seek(StreamOffset(offset), STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  // A stream may give fewer bytes than asked for, so reading goes on until all are there. A
  // successful read of zero bytes means the stream ended early; without the error the loop would
  // never finish.
  for (std::size_t done = 0; done < count;) {
    ULONG got = 0;
    hr = s->Read(buffer + done, static_cast<ULONG>(count - done), &got);
    if (FAILED(hr)) return hr;
    if (got == 0) return STG_E_READFAULT;
    done += got;
  }
  return S_OK;
}

void AddName(Digest& d, const std::u16string& path, DWORD type) {
  for (char16_t c : path) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)};
    d.Add(b, 2);
  }
  // The length marks where the name ends and the type sits in the low 8 bits: the stream "/A" adds
  // 2 << 8 | 2, which is 0x202.
  d.Add64(path.size() << 8 | type);
}

HRESULT DigestStream(IStream* s, Digest& d, std::vector<std::uint8_t>& buffer) {
  std::uint64_t size = 0;
  HRESULT hr = GetStreamSize(s, &size);
  if (FAILED(hr)) return hr;
  // With the size ahead of the bytes, content moved between neighbouring streams changes the
  // digest: "AB" then "C" differs from "A" then "BC".
  d.Add64(size);
  // One buffer serves the whole walk and never needs more than 1 MiB; a stream of 2.5 MiB is read
  // in three pieces.
  buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kReadChunk)));
  for (std::uint64_t at = 0; at < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kReadChunk));
    if (FAILED(hr = ReadAt(s, at, buffer.data(), n))) return hr;
    d.Add(buffer.data(), n);
    at += n;
  }
  return S_OK;
}

// Whether the stream `name` of a storage holding `names` keeps record-set blocks, which the
// database checks against the digests of its index entries as it reads them.
bool CheckedAsRead(const std::vector<std::pair<std::u16string, DWORD>>& names, const std::u16string& name) {
  if (name != kRecordIndexName && name != kRecordDataName) return false;
  // The data stream is left out only when the index stream stands beside it, since the block
  // digests are kept there. Without the index its bytes are digested like those of other streams.
  return std::find(names.begin(), names.end(), std::pair<std::u16string, DWORD>(kRecordIndexName, STGTY_STREAM)) !=
         names.end();
}

// Every element below `storage` (the check itself left out at the top), in name order; of the
// record sets' streams only their names and types.
HRESULT DigestStorage(IStorage* storage, const std::u16string& path, Digest& d, std::vector<std::uint8_t>& buffer) {
  ComPtr<IEnumSTATSTG> elements;
  HRESULT hr = storage->EnumElements(0, nullptr, 0, &elements);
  if (FAILED(hr)) return hr;
  std::vector<std::pair<std::u16string, DWORD>> names;
  for (;;) {
    STATSTG s{};
    ULONG got = 0;
    if (elements->Next(1, &s, &got) != S_OK || got != 1) break;
    names.emplace_back(s.pwcsName ? std::u16string(s.pwcsName) : std::u16string(), s.type);
    // The enumerator hands over ownership of each name, so it is freed once copied.
    CoTaskMemFree(s.pwcsName);
  }
  // A storage promises no order for its elements, and the digest depends on order.
  std::sort(names.begin(), names.end());
  for (const auto& [name, type] : names) {
    // The check cannot cover itself: it is absent when Seal digests and present when Verify does.
    // A stream of the same name in a lower storage is digested.
    if (path.empty() && name == kCheckStreamName) continue;
    // The full path goes into the digest, so an element moved to another storage changes it.
    const std::u16string full = path + u'/' + name;
    AddName(d, full, type);
    if (type == STGTY_STORAGE) {
      ComPtr<IStorage> sub;
      if (FAILED(hr = storage->OpenStorage(name.c_str(), nullptr, kReadMode, nullptr, 0, &sub))) return hr;
      if (FAILED(hr = DigestStorage(sub.Get(), full, d, buffer))) return hr;
    } else if (type == STGTY_STREAM && !CheckedAsRead(names, name)) {
      ComPtr<IStream> stream;
      if (FAILED(hr = storage->OpenStream(name.c_str(), nullptr, kReadMode, 0, &stream))) return hr;
      if (FAILED(hr = DigestStream(stream.Get(), d, buffer))) return hr;
    }
  }
  return S_OK;
}

HRESULT DigestOf(IStorage* cache, std::uint64_t* out) {
  Digest d;
  std::vector<std::uint8_t> buffer;
  const HRESULT hr = DigestStorage(cache, std::u16string(), d, buffer);
  // The result is written only when the whole walk succeeded.
  if (SUCCEEDED(hr)) *out = d.Final();
  return hr;
}

}  // namespace

HRESULT TieOf(IStream* records, std::uint64_t offset, std::uint64_t length, RecordTie* out) {
  if (!records || !out) return E_POINTER;
  Digest d;
  d.Add64(length);
  std::vector<std::uint8_t> buffer;
  const std::uint64_t all = std::uint64_t(kSampleCount) * kSampleBytes;
  HRESULT hr = S_OK;
  // Records no longer than all samples together are digested in full; an empty range is neither
  // sought nor read.
  if (length <= all) {
    buffer.resize(static_cast<std::size_t>(length));
    if (length && FAILED(hr = ReadAt(records, offset, buffer.data(), buffer.size()))) return hr;
    d.Add(buffer.data(), buffer.size());
  } else {
    buffer.resize(kSampleBytes);
    // The start of the last sample, so that it ends exactly with the records.
    const std::uint64_t last = length - kSampleBytes;
    for (std::uint32_t i = 0; i < kSampleCount; ++i) {
      // Spreads the samples evenly from the first byte to the last, so the cost stays the same
      // however long the records are. With 5 samples of 10 bytes over 110 bytes, they would start
      // at 0, 25, 50, 75 and 100. The division needs at least two samples.
      if (FAILED(hr = ReadAt(records, offset + last * i / (kSampleCount - 1), buffer.data(), buffer.size())))
        return hr;
      d.Add(buffer.data(), buffer.size());
    }
  }
  out->length = length;
  out->digest = d.Final();
  return S_OK;
}

HRESULT Seal(IStorage* cache, const RecordTie& tie) {
  if (!cache) return E_POINTER;
  // An old check goes first: whatever happens below, none is left that would not match.
  HRESULT hr = cache->DestroyElement(kCheckStreamName);
  // A cache that was never sealed has no check to remove, which is no error.
  if (FAILED(hr) && hr != STG_E_FILENOTFOUND) return hr;
  std::uint64_t digest = 0;
  if (FAILED(hr = DigestOf(cache, &digest))) return hr;
  std::uint8_t check[kCheckSize];
  std::memcpy(check, kTag, sizeof kTag);
  // The offsets here are the ones Verify reads; a change to them needs a new layout version.
  Put32(check + 6, kLayoutVersion);
  Put64(check + 10, digest);
  Put64(check + 18, tie.length);
  Put64(check + 26, tie.digest);
  ComPtr<IStream> stream;
  if (FAILED(hr = cache->CreateStream(kCheckStreamName, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0,
                                      &stream)))
    return hr;
  ULONG written = 0;
  hr = stream->Write(check, sizeof check, &written);
  if (FAILED(hr) || written != sizeof check) return FAILED(hr) ? hr : STG_E_WRITEFAULT;
  // The stream is released before the commit, so the check is complete and closed when the storage
  // is committed.
  stream.Reset();
  return cache->Commit(0);
}

// S_FALSE means the cache cannot be used as it is: no check, another size, tag or layout, or a
// digest that differs. Failure codes mean it could not be read. Callers must compare with S_OK,
// because SUCCEEDED also holds for S_FALSE; `tie` is filled in only for S_OK.
HRESULT Verify(IStorage* cache, RecordTie* tie) {
  if (!cache || !tie) return E_POINTER;
  ComPtr<IStream> stream;
  HRESULT hr = cache->OpenStream(kCheckStreamName, nullptr, kReadMode, 0, &stream);
  if (hr == STG_E_FILENOTFOUND) return S_FALSE;
  if (FAILED(hr)) return hr;
  std::uint64_t size = 0;
  std::uint8_t check[kCheckSize];
  if (FAILED(hr = GetStreamSize(stream.Get(), &size))) return hr;
  if (size != kCheckSize) return S_FALSE;
  if (FAILED(hr = ReadAt(stream.Get(), 0, check, sizeof check))) return hr;
  stream.Reset();
  // Compares the four layout bytes one by one, which works for versions below 256. It comes before
  // the digest, so a cache of another layout is turned down without being read through.
  if (std::memcmp(check, kTag, sizeof kTag) != 0 || check[6] != kLayoutVersion || check[7] || check[8] || check[9])
    return S_FALSE;
  std::uint64_t digest = 0;
  if (FAILED(hr = DigestOf(cache, &digest))) return hr;
  if (digest != Load64(check + 10)) return S_FALSE;
  tie->length = Load64(check + 18);
  tie->digest = Load64(check + 26);
  return S_OK;
}

}  // namespace cacheseal
