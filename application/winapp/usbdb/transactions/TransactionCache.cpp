/*
 * Packs a block's transaction records into a 24-byte header and a run of short codes, and unpacks
 * them on load. Encode and Decode keep the same running packet index, moving it over gaps and over
 * the parts of each record, so a change to one side needs its counterpart in the other. Append and
 * Replace work on the plain records in memory and mark the block modified on request; SaveBlock
 * encodes only a modified block, and LoadBlock refills the records through Decode.
 */
#include "application/winapp/usbdb/transactions/TransactionCache.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"

#include <bit>
#include <cstring>

#include "application/winapp/foundation/ProfilerMark.h"

namespace UsbDB {
namespace {
// A gap code and a full-form record at most per transaction.
constexpr ULONG kMaxTransactionBlockBytes = kTransactionsPerBlock * 10;

BYTE TokenCode(BYTE pid) {
  switch (pid) {
    case 0x2D:
      return 1;
    case 0x69:
      return 2;
    case 0xE1:
      return 3;
    default:
      return 4;  // PING
  }
}
// Eight entries cover every value of the three-bit code, so stored bytes cannot index past the
// table. Codes above 4 read as PING.
constexpr BYTE kTokenPids[8] = {0, 0x2D, 0x69, 0xE1, 0xB4, 0xB4, 0xB4, 0xB4};

BYTE HandshakeCode(BYTE pid) {
  switch (pid) {
    case 0xD2:
      return 1;
    case 0x5A:
      return 2;
    case 0x1E:
      return 3;
    case 0x96:
      return 4;
    default:
      return 5;  // ERR
  }
}
// Codes 6 and 7 read as ERR, like 5.
constexpr BYTE kHandshakePids[8] = {0, 0xD2, 0x5A, 0x1E, 0x96, 0x3C, 0x3C, 0x3C};

// Each of the six part flags stands for one packet: token, data and handshake, 0x2A, give 3.
// Encode and Decode both advance by this count, not by a stored packetCount, which keeps them in
// step.
ULONG PacketsOf(const TransactionRecord& r) {
  if (r.flags & (TRF_LONE_PREFIX | TRF_IRREGULAR)) return 1;
  return BitsSet(static_cast<unsigned>(r.flags & 0x3F));
}

// The limit keeps the first byte at 0xFE or below, leaving 0xFF to mark the long form. A gap of
// 300 becomes E1 2C, one of 0x1F00 becomes FF 00 00 1F 00.
void PutGap(std::vector<BYTE>& out, ULONG gap) {
  if (gap < 0x1F00) {
    out.push_back(static_cast<BYTE>(0xE0 | (gap >> 8)));
    out.push_back(static_cast<BYTE>(gap));
  } else {
    BYTE b[5] = {0xFF};
    PutBE32(b + 1, gap);
    out.insert(out.end(), b, b + 5);
  }
}
}  // namespace

// Records must be in ascending packet order, since gaps are unsigned differences. An empty block
// gives a zeroed header and no bytes.
void TransactionCache::Encode(const TransactionRecord* records, ULONG count, BYTE* header, std::vector<BYTE>& out) {
  out.clear();
  const ULONG first = count ? records[0].firstPacket : 0;
  std::memset(header, 0, kTransactionHeaderSize);
  PutLE32(header, first);
  PutLE32(header + 4, count);
  // Filled with the first eight different address and endpoint pairs in order of appearance; a
  // token with a later pair is stored in the full form.
  std::uint16_t dict[8] = {};
  int used = 0;
  ULONG running = first;
  for (ULONG k = 0; k < count; ++k) {
    const TransactionRecord& r = records[k];
    const ULONG gap = r.firstPacket - running;
    if (r.flags & (TRF_LONE_PREFIX | TRF_IRREGULAR)) {
      // The lone head has no bit for a gap of one, so even that takes a gap code.
      if (gap) {
        PutGap(out, gap);
        running += gap;
      }
      const bool lone = r.flags & TRF_LONE_PREFIX;
      out.push_back(!lone ? 0xC0 : r.prefixPid == 0x3C ? 0xC8 : 0xD0);
      out.push_back(static_cast<BYTE>((lone ? 0x80 : 0) | (r.dataLengthClass & 0x7F)));
      running += 1;
      continue;
    }
    int index = -1;
    if (r.flags & TRF_TOKEN) {
      // Address 5 with endpoint 2 gives 0x52.
      const std::uint16_t key = static_cast<std::uint16_t>(r.address << 4 | r.endpoint);
      for (int d = 0; d < used && index < 0; ++d)
        if (dict[d] == key) index = d;
      if (index < 0 && used < 8) {
        dict[used] = key;
        index = used++;
      }
    }
    BYTE head = 0;
    // A gap code must go out before the record's own bytes, while a gap of one fits into the head
    // and costs nothing.
    if (gap >= 2) {
      PutGap(out, gap);
      running += gap;
    } else if (gap == 1) {
      head |= 0x20;
      running += 1;
    }
    if (r.flags & TRF_PREFIX) head |= r.prefixPid == 0x3C ? 0x08 : 0x10;
    if (r.flags & TRF_TOKEN) head |= TokenCode(r.tokenPid);
    BYTE tail = 0;
    if (r.flags & TRF_HANDSHAKE_PREFIX) tail |= 0x10;
    if (r.flags & TRF_HANDSHAKE) tail |= static_cast<BYTE>(HandshakeCode(r.handshakePid) << 1);
    tail |= r.crcError ? 1 : 0;
    const bool data = r.flags & TRF_DATA;
    const bool dataPrefix = r.flags & TRF_DATA_PREFIX;
    // An IN with 64 bytes and an ACK, using dictionary entry 0 and following without a gap,
    // becomes 02 07 02.
    if (index >= 0 && data) {
      out.push_back(head);
      out.push_back(static_cast<BYTE>((dataPrefix ? 0x80 : 0) | (r.dataLengthClass & 0x7F)));
      out.push_back(static_cast<BYTE>(index << 5 | tail));
    } else if (index >= 0) {
      out.push_back(static_cast<BYTE>(0x40 | head));
      out.push_back(static_cast<BYTE>(index << 5 | tail));
    } else {
      // Taken by records without a token and by those whose pair found no dictionary entry. The
      // address and endpoint travel in the bytes, so the tail's index bits stay 0.
      const bool token = r.flags & TRF_TOKEN;
      out.push_back(static_cast<BYTE>(0x80 | head));
      out.push_back(token ? r.address : 0);
      out.push_back(static_cast<BYTE>((token ? (r.endpoint << 4) : 0) | (dataPrefix ? 1 : 0)));
      out.push_back(data ? static_cast<BYTE>(0x80 | (r.dataLengthClass & 0x7F)) : 0);
      out.push_back(tail);
    }
    running += PacketsOf(r);
  }
  for (int d = 0; d < used; ++d) PutLE16(header + 8 + 2 * d, dict[d]);
}

// The caller's array must hold a full block of records. The count is set only on success, though a
// failure may leave some records already written.
HRESULT TransactionCache::Decode(const BYTE* header, const BYTE* bytes, ULONG size, TransactionRecord* records,
                                 ULONG* outCount) {
  const ULONG count = GetLE32(header + 4);
  // The count is read from storage and bounds the writes into the array, so it is checked before
  // the first one.
  if (count > kTransactionsPerBlock) return STG_E_INVALIDHEADER;
  ULONG running = GetLE32(header);
  ULONG pos = 0, k = 0;
  // Each advance of pos follows such a check, so pos never passes size and the unsigned difference
  // cannot wrap.
  auto need = [&](ULONG n) { return size - pos >= n; };
  while (k < count) {
    if (!need(1)) return STG_E_READFAULT;
    const BYTE b = bytes[pos];
    if (b >= 0xE0) {
      if (b == 0xFF) {
        if (!need(5)) return STG_E_READFAULT;
        running += GetBE32(bytes + pos + 1);
        pos += 5;
      } else {
        if (!need(2)) return STG_E_READFAULT;
        running += ULONG(b & 0x1F) << 8 | bytes[pos + 1];
        pos += 2;
      }
      // A gap code yields no record, so k stays and another code must follow.
      continue;
    }
    TransactionRecord r{};
    if (b >= 0xC0) {
      if (!need(2)) return STG_E_READFAULT;
      const BYTE lone = bytes[pos + 1];
      pos += 2;
      r.firstPacket = running;
      r.packetCount = 1;
      r.dataLengthClass = lone & 0x7F;
      if (lone & 0x80) {
        r.flags = TRF_LONE_PREFIX;
        // Bits 4-3 tell the prefixes apart: 0xC8 gives 0x08 for PRE, 0xD0 gives 0x10 for SPLIT.
        r.prefixPid = (b & 0x18) == 0x08 ? 0x3C : 0x78;
        r.dataLengthClass = 0;
      } else {
        r.flags = TRF_IRREGULAR;
      }
      running += 1;
      records[k++] = r;
      continue;
    }
    const BYTE form = b & 0xC0;
    const ULONG length = form == 0x00 ? 3 : form == 0x40 ? 2 : 5;
    if (!need(length)) return STG_E_READFAULT;
    const BYTE* p = bytes + pos;
    pos += length;
    // Must come before firstPacket is taken, as the skipped packet is not part of the record.
    if (b & 0x20) running += 1;
    r.firstPacket = running;
    const BYTE prefix = (b >> 3) & 3;
    if (prefix) {
      r.flags |= TRF_PREFIX;
      r.prefixPid = prefix == 1 ? 0x3C : 0x78;
    }
    if (b & 7) {
      r.flags |= TRF_TOKEN;
      r.tokenPid = kTokenPids[b & 7];
    }
    BYTE tail;
    if (form == 0x80) {
      if (r.flags & TRF_TOKEN) {
        r.address = p[1];
        r.endpoint = p[2] >> 4;
      }
      if (p[2] & 1) {
        r.flags |= TRF_DATA_PREFIX;
        r.dataPrefixPid = 0x3C;
      }
      if (p[3] & 0x80) {
        r.flags |= TRF_DATA;
        r.dataLengthClass = p[3] & 0x7F;
      }
      tail = p[4];
    } else {
      tail = p[length - 1];
      // Three bits choose among eight entries, so the read stays inside the 24-byte header.
      const std::uint16_t entry = GetLE16(header + 8 + 2 * (tail >> 5));
      if (r.flags & TRF_TOKEN) {
        r.address = static_cast<BYTE>(entry >> 4);
        r.endpoint = entry & 0xF;
      }
      if (form == 0x00) {
        r.flags |= TRF_DATA;
        r.dataLengthClass = p[1] & 0x7F;
        if (p[1] & 0x80) {
          r.flags |= TRF_DATA_PREFIX;
          r.dataPrefixPid = 0x3C;
        }
      }
    }
    if (tail & 0x10) {
      r.flags |= TRF_HANDSHAKE_PREFIX;
      r.handshakePrefixPid = 0x3C;
    }
    if ((tail >> 1) & 7) {
      r.flags |= TRF_HANDSHAKE;
      r.handshakePid = kHandshakePids[(tail >> 1) & 7];
    }
    r.crcError = tail & 1;
    // Not stored on disk but derived from the flags, which must therefore be complete by now.
    r.packetCount = static_cast<std::uint16_t>(PacketsOf(r));
    running += r.packetCount;
    records[k++] = r;
  }
  *outCount = k;
  return S_OK;
}

HRESULT TransactionCache::X_Cache::Append(const TransactionRecord* record, BOOL markModified) {
  if (!record) return E_POINTER;
  // A full block refuses the record; otherwise its slot is the old count.
  if (o_->count_ >= kTransactionsPerBlock) return E_INVALIDARG;
  o_->records_[o_->count_++] = *record;
  // Without the mark, SaveBlock skips the block unless another change has marked it.
  if (markModified) o_->modified_ = true;
  return S_OK;
}

HRESULT TransactionCache::X_Cache::Replace(ULONG slot, const TransactionRecord* record, BOOL markModified) {
  if (!record) return E_POINTER;
  // Only slots already filled can be replaced; new ones come from Append.
  if (slot >= o_->count_) return E_INVALIDARG;
  o_->records_[slot] = *record;
  if (markModified) o_->modified_ = true;
  return S_OK;
}

HRESULT TransactionCache::X_Cache::Get(ULONG slot, TransactionRecord* record) {
  if (!record) return E_POINTER;
  if (slot >= o_->count_) return E_INVALIDARG;
  *record = o_->records_[slot];
  return S_OK;
}

HRESULT TransactionCache::SaveBlock(BYTE* header, ULONG headerSize, IStream* stream, ULONG, ULONG* written) {
  if (!modified_) return S_FALSE;
  if (headerSize < kTransactionHeaderSize) return E_INVALIDARG;
  std::vector<BYTE> bytes;
  try {
    // Sized for the three-byte form. Gap codes and full forms can make the vector grow, so
    // encoding stays inside the try as well.
    bytes.reserve(count_ * 3 + 16);
    Encode(records_.data(), count_, header, bytes);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = WriteRecordBytes(stream, bytes.data(), static_cast<ULONG>(bytes.size()));
  if (FAILED(hr)) return hr;
  if (written) *written = static_cast<ULONG>(bytes.size());
  // Cleared only after a successful write, so a failed save leaves the block still due.
  modified_ = false;
  return S_OK;
}

HRESULT TransactionCache::LoadBlock(IStream* stream, ULONG size, const BYTE* header, ULONG headerSize) {
  ProfilerMark(10);
  // Decode writes straight into the records, so the count stays zero until it succeeds and a
  // failed load leaves the block empty instead of half filled.
  count_ = 0;
  ULONG count = 0;
  const HRESULT hr =
      LoadCodedRecords(stream, size, header, headerSize, kTransactionHeaderSize, kMaxTransactionBlockBytes, &Decode, records_.data(), &count);
  if (FAILED(hr)) return hr;
  count_ = count;
  modified_ = false;
  return S_OK;
}

}  // namespace UsbDB
