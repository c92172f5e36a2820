/*
 * Packs a block of frame-number runs into a compact byte stream and reads it back. Encode and
 * Decode each carry along an Expected, the state a run would have if it followed the last one
 * directly, and spend extra bytes only on departures from it. Records enter through X_Cache, which
 * changes the owner's array and can mark it modified; SaveBlock then encodes and writes the array,
 * and LoadBlock refills it from a stream. Both coders must step alike, since a difference at one
 * item would shift the items after it.
 */
#include "application/winapp/usbdb/transactions/SofBlockCache.h"

#include <algorithm>
#include <cstring>

#include "application/winapp/foundation/ProfilerMark.h"
#include "platform/win/report.h"

namespace UsbDB {
namespace {
constexpr char kSource[] = "SofInfo.cpp";
// A full item, a long gap extension and a long count extension per record, and room kept for
// rewriting the runs of a detection window.
constexpr ULONG kMaxSofBlockBytes = kSofRecordsPerBlock * 17 + 9 * kSofRunRewriteBytes;
// The same amount is contained in kMaxSofBlockBytes, so a block padded with the largest room
// KeepRoom allows still fits the limit that LoadBlock passes on.
constexpr ULONG kMaxSofRoom = 9 * kSofRunRewriteBytes;

struct Expected {
  std::uint32_t time = 0;
  std::uint16_t frame = 0;
  std::uint8_t highSpeed = 0;
  std::uint8_t microframe = 0;
  std::uint32_t packet = 0;
};

// Time runs in microframes: a run that is not high speed advances it by 8 per frame, a high-speed
// run by 1 per count. Frame numbers wrap at 2048. For example high speed, frame 2047, microframe 6
// and count 3 give v = 16385, so frame 0 and microframe 1 come next.
void MovePast(Expected& e, const SofFrameRecord& r) {
  if (!r.highSpeed) {
    e.time = r.time + 8 * r.count;
    e.frame = static_cast<std::uint16_t>((r.frame + r.count) % 2048);
    e.highSpeed = 0;
    e.microframe = 0;
  } else {
    e.time = r.time + r.count;
    const std::uint64_t v = std::uint64_t(r.frame) * 8 + r.microframe + r.count;
    e.frame = static_cast<std::uint16_t>((v / 8) % 2048);
    e.microframe = static_cast<std::uint8_t>(v % 8);
    e.highSpeed = 1;
  }
  e.packet = r.firstPacket + r.count;
}

// A continued item carries no time: a run whose time line started again (a bus reset while the
// frame numbers went on) is written in full, so that it reads back with its own time.
bool Continues(const Expected& e, const SofFrameRecord& r) {
  if (r.frame != e.frame || r.time != e.time) return false;
  if (!r.highSpeed && !e.highSpeed) return true;
  return r.highSpeed && e.highSpeed && r.microframe == e.microframe;
}

void PutLong(std::vector<BYTE>& out, BYTE first, std::uint32_t v) {
  BYTE b[5] = {first};
  PutBE32(b + 1, v);
  out.insert(out.end(), b, b + 5);
}
}  // namespace

// ---- UsbFrameInfo -----------------------------------------------------------------------

void UsbFrameInfo::OnUnknownInterface() { ReportInternalError(kSource, __LINE__); }

HRESULT UsbFrameInfo::GetRecord(SofFrameRecord* record) {
  if (!record) return E_POINTER;
  *record = record_;
  return S_OK;
}

HRESULT UsbFrameInfo::SetRecord(const SofFrameRecord* record) {
  if (!record) return E_POINTER;
  record_ = *record;
  return S_OK;
}

HRESULT UsbFrameInfo::Unused() {
  ReportInternalError(kSource, __LINE__);
  return E_NOTIMPL;
}

// The clone holds its own copy of the record, so a later SetRecord on either object does not reach
// the other.
HRESULT UsbFrameInfo::Clone(IUsbFrameInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!CreateUsbFrameInfo(out)) return E_OUTOFMEMORY;
  return (*out)->SetRecord(&record_);
}

bool CreateUsbFrameInfo(IUsbFrameInfo** out) { return RCObject2<UsbFrameInfo>::Create(out); }

// ---- SofBlockCache ----------------------------------------------------------------------

HRESULT SofBlockCache::X_Cache::Unused() {
  ReportInternalError(kSource, __LINE__);
  return E_NOTIMPL;
}

HRESULT SofBlockCache::X_Cache::Append(const SofFrameRecord* record, BOOL markModified) {
  if (!record) return E_POINTER;
  if (o_->count_ >= kSofRecordsPerBlock) return E_INVALIDARG;
  o_->records_[o_->count_++] = *record;
  // Without the mark the array changes but SaveBlock still answers S_FALSE, unless another change
  // has set the flag.
  if (markModified) o_->modified_ = true;
  return S_OK;
}

HRESULT SofBlockCache::X_Cache::Replace(ULONG slot, const SofFrameRecord* record, BOOL markModified) {
  if (!record) return E_POINTER;
  if (slot >= o_->count_) return E_INVALIDARG;
  o_->records_[slot] = *record;
  if (markModified) o_->modified_ = true;
  return S_OK;
}

HRESULT SofBlockCache::X_Cache::KeepRoom(ULONG bytes) {
  o_->room_ = std::min(bytes, kMaxSofRoom);
  return S_OK;
}

HRESULT SofBlockCache::X_Cache::Get(ULONG slot, IUsbFrameInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (slot >= o_->count_) return E_INVALIDARG;
  if (!CreateUsbFrameInfo(out)) return E_OUTOFMEMORY;
  // Hands out a copy: changing it leaves the block as it is, and Replace is the way to write a
  // slot back.
  return (*out)->SetRecord(&o_->records_[slot]);
}

// The first byte tells the kind of item: 00 to 3F a continuing run with its packet gap, 40 to 5F
// the same with a CRC error, 60 to 7F a full item of seven bytes, 80 to BF a count extension, C0
// to FF a gap extension. Extensions apply to the run before them.
void SofBlockCache::Encode(const SofFrameRecord* records, ULONG count, BYTE* header, std::vector<BYTE>& out) {
  out.clear();
  std::memset(header, 0, kSofHeaderSize);
  Expected e;
  // The header starts from the first record itself, so that record continues it with gap 0 and
  // takes a single byte before any count extension.
  if (count) {
    const SofFrameRecord& r0 = records[0];
    e.time = r0.time;
    e.frame = r0.frame;
    e.highSpeed = r0.highSpeed;
    e.microframe = r0.microframe;
    e.packet = r0.firstPacket;
  }
  PutLE32(header, count);
  PutLE32(header + 4, e.time);
  PutLE16(header + 8, e.frame);
  header[10] = e.highSpeed;
  header[11] = e.microframe;
  PutLE32(header + 12, e.packet);
  for (ULONG k = 0; k < count; ++k) {
    const SofFrameRecord& r = records[k];
    const std::uint32_t gap = r.firstPacket - e.packet;
    std::uint32_t g;
    if (Continues(e, r)) {
      // The item holds what fits and the rest follows as an extension. A gap of 40 with a CRC
      // error is written as 5F for 31, then C0 09 for the remaining 9.
      g = std::min<std::uint32_t>(gap, r.crcError ? 31 : 63);
      out.push_back(static_cast<BYTE>((r.crcError ? 0x40 : 0) | g));
    } else {
      g = std::min<std::uint32_t>(gap, 31);
      out.push_back(static_cast<BYTE>(0x60 | g));
      // The 11-bit frame is split 8 and 3. Frame 1029, high speed, microframe 3, no CRC error
      // gives 80 B6.
      out.push_back(static_cast<BYTE>(r.frame >> 3));
      out.push_back(static_cast<BYTE>((r.frame & 7) << 5 | (r.highSpeed ? 1 : 0) << 4 | (r.microframe & 7) << 1 |
                                      (r.crcError ? 1 : 0)));
      BYTE t[4];
      PutBE32(t, r.time);
      out.insert(out.end(), t, t + 4);
    }
    const std::uint32_t rest = gap - g;
    if (rest) {
      // Stops at 3EFF because 3F00 would make the first byte FF, which marks the five-byte form.
      if (rest <= 0x3EFF) {
        out.push_back(static_cast<BYTE>(0xC0 | rest >> 8));
        out.push_back(static_cast<BYTE>(rest));
      } else {
        PutLong(out, 0xFF, rest);
      }
    }
    if (r.count >= 2) {
      // One is implied by the item itself. A run of 63 stores 62 as BE; a run of 64 would need BF,
      // the mark of the long form, so it takes five bytes.
      const std::uint32_t n = r.count - 1;
      if (n <= 62)
        out.push_back(static_cast<BYTE>(0x80 | n));
      else
        PutLong(out, 0xBF, n);
    }
    MovePast(e, r);
  }
  PutLE32(header + 16, e.packet);
}

HRESULT SofBlockCache::Decode(const BYTE* header, const BYTE* bytes, ULONG size, SofFrameRecord* records,
                              ULONG* outCount) {
  const ULONG count = GetLE32(header);
  if (count > kSofRecordsPerBlock) return STG_E_INVALIDHEADER;
  Expected e;
  e.time = GetLE32(header + 4);
  e.frame = GetLE16(header + 8);
  e.highSpeed = header[10] ? 1 : 0;
  e.microframe = header[11] & 7;
  e.packet = GetLE32(header + 12);
  ULONG k = 0, pos = 0;
  // pos moves only over bytes already checked, so it never exceeds size and the subtraction cannot
  // wrap.
  auto need = [&](ULONG n) { return size - pos >= n; };
  auto lengthOf = [](const SofFrameRecord& r) { return r.highSpeed ? r.count : 8 * r.count; };
  while (pos < size) {
    const BYTE b = bytes[pos];
    if (b < 0x80) {
      if (k == kSofRecordsPerBlock) return STG_E_INVALIDHEADER;
      SofFrameRecord r{};
      std::uint32_t gap;
      if (b < 0x60) {
        gap = b < 0x40 ? b & 0x3F : b & 0x1F;
        r.crcError = b >= 0x40 ? 1 : 0;
        pos += 1;
      } else {
        if (!need(7)) return STG_E_READFAULT;
        gap = b & 0x1F;
        const BYTE b1 = bytes[pos + 1], b2 = bytes[pos + 2];
        e.frame = static_cast<std::uint16_t>(b1 << 3 | b2 >> 5);
        e.highSpeed = (b2 >> 4) & 1;
        e.microframe = (b2 >> 1) & 7;
        r.crcError = b2 & 1;
        e.time = GetBE32(bytes + pos + 3);
        pos += 7;
      }
      r.time = e.time;
      r.frame = e.frame;
      r.highSpeed = e.highSpeed;
      r.microframe = e.microframe;
      r.firstPacket = e.packet + gap;
      r.count = 1;
      // The length is not stored; it is derived from the count, again after each count extension,
      // in the same microframe unit as the time.
      r.length = lengthOf(r);
      records[k++] = r;
      MovePast(e, r);
      continue;
    }
    // Extensions change the last record.
    if (k == 0) return STG_E_READFAULT;
    SofFrameRecord& r = records[k - 1];
    if (b < 0xC0) {
      std::uint32_t n;
      if (b == 0xBF) {
        if (!need(5)) return STG_E_READFAULT;
        n = GetBE32(bytes + pos + 1);
        pos += 5;
      } else {
        n = b & 0x3F;
        pos += 1;
      }
      r.count += n;
      r.length = lengthOf(r);
    } else {
      std::uint32_t g;
      if (b == 0xFF) {
        if (!need(5)) return STG_E_READFAULT;
        g = GetBE32(bytes + pos + 1);
        pos += 5;
      } else {
        if (!need(2)) return STG_E_READFAULT;
        g = std::uint32_t(b & 0x3F) << 8 | bytes[pos + 1];
        pos += 2;
      }
      r.firstPacket += g;
    }
    // Recomputed from the whole run rather than adjusted, so several extensions in a row leave the
    // right expectation.
    MovePast(e, r);
  }
  if (k != count) return STG_E_INVALIDHEADER;
  *outCount = k;
  return S_OK;
}

// Answers S_FALSE without touching header, stream or written when nothing is marked as modified. A
// maxSize of FFFFFFFF means that no limit applies.
HRESULT SofBlockCache::SaveBlock(BYTE* header, ULONG headerSize, IStream* stream, ULONG maxSize, ULONG* written) {
  if (!modified_) return S_FALSE;
  if (headerSize < kSofHeaderSize) return E_INVALIDARG;
  std::vector<BYTE> bytes;
  try {
    bytes.reserve(count_ * 2 + 16);
    Encode(records_.data(), count_, header, bytes);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  ULONG n = static_cast<ULONG>(bytes.size());
  // A block rewritten where a later block follows must not grow over it.
  if (n > maxSize) return STG_E_WRITEFAULT;
  const bool limited = maxSize != 0xFFFFFFFF;
  // Only a full block is padded. With 500 coded bytes and a room of 9, an unlimited save writes
  // 509; a rewrite limited to 509 is filled up to 509 again, even if its runs now take 505.
  if (count_ == kSofRecordsPerBlock && (room_ || limited)) {
    // Room for a later, larger rewrite: appended after the runs, or all the room the block
    // already has when it is rewritten in place before a later block.
    const ULONG target = limited ? maxSize : n + room_;
    try {
      // 80 is a count extension of 0, so Decode passes over the padding without changing the last
      // record. It needs a record before it, which a full block has.
      bytes.resize(target, 0x80);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    n = target;
  }
  const HRESULT hr = WriteRecordBytes(stream, bytes.data(), n);
  if (FAILED(hr)) return hr;
  if (written) *written = n;
  // Cleared only after the write succeeded, so a failed save can be tried again.
  modified_ = false;
  return S_OK;
}

HRESULT SofBlockCache::LoadBlock(IStream* stream, ULONG size, const BYTE* header, ULONG headerSize) {
  ProfilerMark(11);
  // Emptied first and counted again only on success, so a failed load leaves no records visible,
  // whatever was written to the array meanwhile.
  count_ = 0;
  ULONG count = 0;
  const HRESULT hr =
      LoadCodedRecords(stream, size, header, headerSize, kSofHeaderSize, kMaxSofBlockBytes, &Decode, records_.data(), &count);
  if (FAILED(hr)) return hr;
  count_ = count;
  modified_ = false;
  return S_OK;
}

}  // namespace UsbDB
