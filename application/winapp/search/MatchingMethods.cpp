/*
 * Decides whether the place under a search cursor is a hit, judged by transaction PIDs, data
 * bytes, frame number or idle time. A method object gets its criteria at creation and then the
 * database and view through Setup, which must come before Match. Match gives S_OK with a highlight
 * set the caller owns, 1 for no hit, or a failure code; 1 also passes SUCCEEDED, so a caller has
 * to tell it from S_OK. The data byte methods can follow a pattern across several transactions and
 * keep bytes they read ahead for the row the search reaches next.
 */
#include "application/winapp/search/MatchingMethods.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/search/SearchRows.h"
#include "application/winapp/search/TransactionShape.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "platform/com/comptr.h"
#include "platform/win/report.h"

namespace search {
namespace {

using UsbDB::TransactionRecord;
using UsbDB::TRF_DATA;
using UsbDB::TRF_HANDSHAKE;
using UsbDB::TRF_TOKEN;
using UsbDB::ViewRowRecord;

// Whole PID bytes as USB sends them: the low nibble is the PID and the high nibble its complement,
// as 9 and 6 in 0x69.
constexpr BYTE kPidIn = 0x69, kPidAck = 0xD2, kPidNyet = 0x96;

// The token's address and endpoint are selected: in the IN mask for an IN token, in the OUT
// mask otherwise. Transactions without a token pass.
bool EndpointSelected(const AddrEndpBitmap& endpoints, const TransactionRecord& r) {
  if (!(r.flags & TRF_TOKEN)) return true;
  // The mask keeps the address within 0 to 127, the range of a USB address.
  return AddrEndpBitmap::TestEndpoint(endpoints, r.address & 0x7F, r.tokenPid == kPidIn, r.endpoint);
}

HRESULT NewSet(ComPtr<HilightItems>& out) {
  HilightItems* set = nullptr;
  if (!CreateHilightItems(&set)) return E_OUTOFMEMORY;
  // Attach takes over the one reference the creator gave, so an early return in a Match frees the
  // set.
  out = ComPtr<HilightItems>::Attach(set);
  return S_OK;
}

HRESULT HandOut(ComPtr<HilightItems>& set, IHilightItems** out) {
  *out = set.Detach();
  return S_OK;
}

// Holds the two references Setup gives.
class MethodBase : public RCObjectRootEx<RCObjectSingleThreadModel> {
 protected:
  HRESULT Keep(UsbDB::IUsbDataBase* database, UsbDB::IUsbViewDatabase* view) {
    database_ = database;
    view_ = view;
    // The reader has to follow the same view as view_, because the Match methods read their rows
    // through it.
    rows_.Reset(view);
    return S_OK;
  }
  ComPtr<UsbDB::IUsbDataBase> database_;
  ComPtr<UsbDB::IUsbViewDatabase> view_;
  ViewRowReader rows_;
};

// ---- transaction ----

class TransactionMatchingMethod : public MethodBase, public IUsbMatchingMethod {
 public:
  struct Param {
    // Bit 1 compares the token PID, bit 2 demands a data packet, bit 4 compares the handshake PID.
    DWORD flags;
    BYTE token, handshake;
    const AddrEndpBitmap* endpoints;
  };
  bool Setup(const Param& p) {
    flags_ = p.flags;
    token_ = p.token;
    handshake_ = p.handshake;
    endpoints_ = *p.endpoints;
    return true;
  }
  HRESULT Setup(UsbDB::IUsbDataBase* database, UsbDB::IUsbViewDatabase* view) override { return Keep(database, view); }
  HRESULT Match(IFindPtr* cursor, IStatusBar*, IHilightItems** out) override {
    ULONG row = 0;
    cursor->GetPosition(&row, nullptr);
    ViewRowRecord r{};
    HRESULT hr = rows_.Read(row, &r);
    if (FAILED(hr)) return hr;
    if (r.kind != UsbDB::kViewRowTransaction) return 1;
    TransactionRecord t{};
    hr = ReadTransaction(database_.Get(), r.first, &t);
    if (FAILED(hr)) return hr;
    if (!EndpointSelected(endpoints_, t)) return 1;
    // EndpointSelected lets a transaction without a token pass, so a compared token must be
    // checked for presence here. The handshake test below does the same.
    if ((flags_ & 1) && (!(t.flags & TRF_TOKEN) || t.tokenPid != token_)) return 1;
    if ((flags_ & 2) && !(t.flags & TRF_DATA)) return 1;
    if ((flags_ & 4) && (!(t.flags & TRF_HANDSHAKE) || t.handshakePid != handshake_)) return 1;
    ComPtr<HilightItems> set;
    hr = NewSet(set);
    if (FAILED(hr)) return hr;
    // Only compared packets are painted; with neither bit set the hit carries an empty set.
    if ((flags_ & 1) && !set->AddPacket(row, GetTransactionPacketIndex(t, TRF_TOKEN))) return E_FAIL;
    if ((flags_ & 4) && !set->AddPacket(row, GetTransactionPacketIndex(t, TRF_HANDSHAKE))) return E_FAIL;
    return HandOut(set, out);
  }

 protected:
  ~TransactionMatchingMethod() = default;

 private:
  DWORD flags_ = 0;
  DWORD token_ = 0;
  DWORD handshake_ = 0;
  AddrEndpBitmap endpoints_{};
};

// ---- data bytes ----

class DataByteMatchingMethod2 : public MethodBase, public IUsbDataMatchingMethod {
 public:
  void* FindInterface(REFIID iid) {
    return InterfaceMap<DataByteMatchingMethod2, IUsbDataMatchingMethod, IUnknown>::Find(this, iid);
  }
  struct Param {
    DWORD flags;
    ULONG count;
    const BYTE* values;
    const BYTE* masks;
    const AddrEndpBitmap* endpoints;
    const char* shapeCodes;  // DataByteMatchingMethod3 only
  };
  bool Setup(const Param& p) {
    flags_ = p.flags;
    values_.assign(p.values, p.values + p.count);
    masks_.assign(p.masks, p.masks + p.count);
    endpoints_ = *p.endpoints;
    return true;
  }
  HRESULT Setup(UsbDB::IUsbDataBase* database, UsbDB::IUsbViewDatabase* view) override {
    // The caches and the continuation answers hold row numbers of one view and mean nothing for
    // another, so a new search starts without them.
    cache_.valid = false;
    lookahead_.valid = false;
    continuation_.clear();
    reportedEmpty_ = false;
    return Keep(database, view);
  }
  // Hook for a narrower choice of starting transactions; Fill asks it after its own tests.
  bool AcceptsTransaction(const TransactionRecord&) override { return true; }

  HRESULT Match(IFindPtr* cursor, IStatusBar*, IHilightItems** out) override {
    ULONG row = 0;
    WORD offset = 0;
    cursor->GetPosition(&row, &offset);
    const bool byteWise = !cursor->IsRepeatModeOff();
    const bool forward = cursor->IsForward();
    // The row is read once, and its further offsets are answered from cache_.
    HRESULT hr = Fill(row);
    if (FAILED(hr)) return hr;
    if (!cache_.accepted) {
      // No byte of the row can start a hit.
      if (byteWise) cursor->SkipTo(0, kUnknownByteCount);
      return 1;
    }
    const std::size_t size = cache_.data.size();
    const WORD count = static_cast<WORD>(size);
    // This covers a data packet without bytes as well, so cache_.data[offset] below is in range.
    if (offset >= size) return 1;
    // The position stays as it is; the call gives the cursor the byte count of the row.
    if (byteWise) cursor->SkipTo(offset, count);
    if (flags_ & kDataMatchAnchored) {
      // In a row of 8 bytes at offset 3, a forward search moves to 7, so its next step leaves the
      // row; a backward search moves to 1, so its next step reaches byte 0.
      if (offset != 0) {
        // Only the first byte of a row can start a hit.
        if (byteWise) cursor->SkipTo(forward ? static_cast<WORD>(size - 1) : WORD(1), count);
        return 1;
      }
    }
    // This test has to come before FirstByteMatches, which reads values_[0].
    if (values_.empty()) {
      // An empty pattern never matches; it is reported once per search, not at every byte.
      if (!reportedEmpty_) PELMOR_REPORT_INTERNAL_ERROR();
      reportedEmpty_ = true;
      if (byteWise) cursor->SkipTo(0, kUnknownByteCount);
      return 1;
    }
    // One byte decides before CompareFrom collects spans. An anchored search skips to no other
    // candidate, since no other byte of the row may start a hit.
    if (!FirstByteMatches(cache_.data[offset])) {
      if (byteWise && !(flags_ & kDataMatchAnchored)) SkipToNextCandidate(cursor, offset, forward);
      return 1;
    }
    return CompareFrom(row, offset, out);
  }

 protected:
  ~DataByteMatchingMethod2() = default;

 private:
  struct RowCache {
    bool valid = false;
    bool accepted = false;
    ULONG row = 0;
    ULONG transaction = 0;
    TransactionRecord record{};
    ULONG dataPacket = 0;
    std::vector<BYTE> data;
  };

  // Only bits set in the mask count: value 0x40 with mask 0xF0 accepts 0x40 to 0x4F.
  bool FirstByteMatches(BYTE d) const { return ((d ^ values_[0]) & masks_[0]) == 0; }
  bool ByteMatches(BYTE d, std::size_t i) const { return ((d ^ values_[i]) & masks_[i]) == 0; }

  // Loads a row into cache_ and decides whether it can start a hit. valid is set only at the end,
  // so a failed read is tried again, while a refused row stays cached with accepted false and is
  // not read again for its other offsets.
  HRESULT Fill(ULONG row) {
    if (cache_.valid && cache_.row == row) return S_OK;
    cache_.valid = false;
    cache_.accepted = false;
    cache_.data.clear();
    ViewRowRecord r{};
    HRESULT hr = rows_.Read(row, &r);
    if (FAILED(hr)) return hr;
    cache_.row = row;
    if (r.kind == UsbDB::kViewRowTransaction) {
      const bool ahead = lookahead_.valid && lookahead_.row == row;
      if (ahead) {
        cache_.record = lookahead_.record;
      } else {
        hr = ReadTransaction(database_.Get(), r.first, &cache_.record);
        if (FAILED(hr)) return hr;
      }
      const TransactionRecord& t = cache_.record;
      // Bytes read as a continuation must still pass these tests before they may start a hit of
      // their own. AcceptsTransaction comes last because it may have to build a shape code.
      if ((t.flags & TRF_DATA) && EndpointSelected(endpoints_, t) && AcceptsTransaction(t)) {
        if (ahead) {
          // A continuation has read this row's bytes already.
          cache_.data.swap(lookahead_.data);
          // The swap left the emptied cache vector in lookahead_, and CompareFrom must not take
          // that for the bytes of the row. The packet index is still intact and is read below.
          lookahead_.valid = false;
          cache_.transaction = r.first;
          cache_.dataPacket = lookahead_.dataPacket;
          cache_.accepted = true;
        } else {
          ComPtr<UsbDB::IUsbPacket2> packet;
          const BYTE* data = nullptr;
          WORD n = 0;
          // A data packet that cannot give its bytes is no hit.
          if (SUCCEEDED(ReadDataBytes(database_.Get(), t, packet, &data, &n))) {
            // The bytes are copied because the packet reference ends with this block.
            cache_.data.assign(data, data + n);
            cache_.transaction = r.first;
            cache_.dataPacket = GetTransactionPacketIndex(t, TRF_DATA);
            cache_.accepted = true;
          }
        }
      }
    }
    cache_.valid = true;
    return S_OK;
  }

  // Moves the cursor so that its next step reaches the next byte of the row that can start a
  // hit, or leaves the row.
  void SkipToNextCandidate(IFindPtr* cursor, WORD offset, bool forward) {
    const BYTE* d = cache_.data.data();
    const std::size_t size = cache_.data.size();
    if (forward) {
      // j becomes the next candidate, or size if there is none. From offset 2 with a candidate at
      // 6 the cursor goes to 5; with none in 10 bytes it goes to 9, and the next step leaves the
      // row.
      std::size_t j = offset + 1;
      // Under a full mask a match is plain equality, which memchr can search for. At the last byte
      // the length is 0 and the result null, so j becomes size.
      if (masks_[0] == 0xFF) {
        const void* p = std::memchr(d + j, values_[0], size - j);
        j = p ? static_cast<std::size_t>(static_cast<const BYTE*>(p) - d) : size;
      } else {
        while (j < size && !FirstByteMatches(d[j])) ++j;
      }
      cursor->SkipTo(static_cast<WORD>(j - 1), static_cast<WORD>(size));
    } else {
      // Here the candidate is j - 1: from offset 6 with a candidate at 2, j is 3 and the next step
      // back lands on 2. Without a candidate j is 0 and that step leaves the row.
      std::size_t j = offset;
      if (masks_[0] == 0xFF) {
        const void* p = j ? ::memrchr(d, values_[0], j) : nullptr;
        j = p ? static_cast<std::size_t>(static_cast<const BYTE*>(p) - d) + 1 : 0;
      } else {
        while (j > 0 && !FirstByteMatches(d[j - 1])) --j;
      }
      cursor->SkipTo(static_cast<WORD>(j), static_cast<WORD>(size));
    }
  }

  // The next row after `row` that continues the data of the starting transaction: the same token
  // PID, address and endpoint, an ACK or NYET handshake when the start had a handshake, and data.
  // The answer is remembered per endpoint for the rest of the search.
  HRESULT NextContinuation(ULONG row, const TransactionRecord& start, bool* found, ULONG* next) {
    const bool hadHandshake = (start.flags & TRF_HANDSHAKE) != 0;
    // The handshake bit belongs to the key because it changes which rows qualify in the scan
    // below.
    const std::uint32_t key = std::uint32_t(start.tokenPid) << 24 | std::uint32_t(start.address) << 16 |
                              std::uint32_t(start.endpoint) << 8 | (hadHandshake ? 1u : 0u);
    const ULONG rows = view_->GetRowCount();
    auto it = continuation_.find(key);
    if (it != continuation_.end()) {
      const Continuation& c = it->second;
      // A scan from row 10 that found row 25 also answers for rows 11 to 24, as nothing between
      // them qualified. A scan that found nothing holds only while the row count is the same,
      // since added rows could continue the data.
      if (row >= c.from && (c.found ? row < c.next : rows == c.rows)) {
        *found = c.found;
        *next = c.next;
        return S_OK;
      }
    }
    Continuation c{row, 0, rows, false};
    for (ULONG r = row + 1; r < rows; ++r) {
      ViewRowRecord v{};
      HRESULT hr = rows_.Read(r, &v);
      if (FAILED(hr)) return hr;
      if (v.kind != UsbDB::kViewRowTransaction) continue;
      TransactionRecord t{};
      hr = ReadTransaction(database_.Get(), v.first, &t);
      if (FAILED(hr)) return hr;
      if (!(t.flags & TRF_TOKEN) || t.tokenPid != start.tokenPid || t.address != start.address ||
          t.endpoint != start.endpoint)
        continue;
      // In USB an ACK or NYET says the data was taken. Data answered with NAK is sent again and
      // would otherwise appear twice in the joined bytes.
      if (hadHandshake && !((t.flags & TRF_HANDSHAKE) && (t.handshakePid == kPidAck || t.handshakePid == kPidNyet)))
        continue;
      if (!(t.flags & TRF_DATA)) continue;
      ComPtr<UsbDB::IUsbPacket2> packet;
      const BYTE* data = nullptr;
      WORD n = 0;
      hr = ReadDataBytes(database_.Get(), t, packet, &data, &n);
      if (FAILED(hr)) return hr;
      // An empty data packet adds nothing to the pattern and would only leave a span of no bytes.
      if (n == 0) continue;
      c.found = true;
      c.next = r;
      // CompareFrom needs these bytes next, and Fill can use them when the search reaches the row.
      KeepAhead(r, t, data, n);
      break;
    }
    // An unsuccessful scan is stored too, which saves repeating it at each later start. A read
    // failure has returned earlier and stores nothing.
    continuation_[key] = c;
    *found = c.found;
    *next = c.next;
    return S_OK;
  }

  // Compares the pattern from the given byte on and moves to continuation rows while pattern bytes
  // remain. The first mismatch ends the attempt; the highlight set is made only after the last
  // byte has matched.
  HRESULT CompareFrom(ULONG row, WORD offset, IHilightItems** out) {
    const TransactionRecord start = cache_.record;
    // A start with another handshake, such as NAK, can still match, but only within its own row.
    const bool mayContinue = (start.flags & TRF_TOKEN) &&
                             (!(start.flags & TRF_HANDSHAKE) || start.handshakePid == kPidAck ||
                              start.handshakePid == kPidNyet);
    struct Span {
      ULONG row, packet;
      WORD first, count;
    };
    std::vector<Span> spans;
    std::size_t p = 0;  // pattern bytes compared so far
    // The starting row's bytes come from the cache.
    const BYTE* data = cache_.data.data();
    std::size_t size = cache_.data.size();
    std::size_t at = offset;
    ULONG packetIndex = cache_.dataPacket;
    ULONG currentRow = row;
    ComPtr<UsbDB::IUsbPacket2> holder;
    for (;;) {
      // A pattern of 6 bytes at offset 5 of an 8-byte row compares 3 bytes here, as span 5 with
      // count 3, and the other 3 from byte 0 of the continuation row.
      const std::size_t n = std::min(values_.size() - p, size - at);
      for (std::size_t i = 0; i < n; ++i)
        if (!ByteMatches(data[at + i], p + i)) return 1;
      spans.push_back({currentRow, packetIndex, static_cast<WORD>(at), static_cast<WORD>(n)});
      p += n;
      if (p == values_.size()) break;
      if (!mayContinue) return 1;
      bool found = false;
      ULONG next = 0;
      HRESULT hr = NextContinuation(currentRow, start, &found, &next);
      if (FAILED(hr)) return hr;
      if (!found) return 1;
      // A remembered answer from NextContinuation names only the row. Its bytes may have been
      // replaced by another row or swapped into cache_, and are then read again.
      if (!lookahead_.valid || lookahead_.row != next) {
        ViewRowRecord v{};
        hr = rows_.Read(next, &v);
        if (FAILED(hr)) return hr;
        TransactionRecord t{};
        hr = ReadTransaction(database_.Get(), v.first, &t);
        if (FAILED(hr)) return hr;
        const BYTE* d = nullptr;
        WORD count = 0;
        hr = ReadDataBytes(database_.Get(), t, holder, &d, &count);
        if (FAILED(hr)) return hr;
        KeepAhead(next, t, d, count);
      }
      // data points into lookahead_, which the next NextContinuation may refill; by then these
      // bytes have been compared.
      data = lookahead_.data.data();
      size = lookahead_.data.size();
      at = 0;
      packetIndex = lookahead_.dataPacket;
      currentRow = next;
    }
    ComPtr<HilightItems> set;
    HRESULT hr = NewSet(set);
    if (FAILED(hr)) return hr;
    for (const Span& s : spans)
      if (!set->AddDataSpan(s.row, s.packet, s.first, s.count)) return E_FAIL;
    return HandOut(set, out);
  }

  // The bytes of a row a continuation read, for the Match that reaches the row next.
  struct Lookahead {
    bool valid = false;
    ULONG row = 0;
    TransactionRecord record{};
    ULONG dataPacket = 0;
    std::vector<BYTE> data;
  };
  void KeepAhead(ULONG row, const TransactionRecord& t, const BYTE* data, WORD n) {
    lookahead_.valid = true;
    lookahead_.row = row;
    lookahead_.record = t;
    lookahead_.dataPacket = GetTransactionPacketIndex(t, TRF_DATA);
    lookahead_.data.assign(data, data + n);
  }

  struct Continuation {
    ULONG from;
    // Has a meaning only when found is true.
    ULONG next;
    ULONG rows;  // row count when the scan ran
    bool found;
  };

  DWORD flags_ = 0;
  std::vector<BYTE> values_;
  // As long as values_; both are filled from the same count at creation.
  std::vector<BYTE> masks_;
  AddrEndpBitmap endpoints_{};
  RowCache cache_;
  Lookahead lookahead_;
  bool reportedEmpty_ = false;
  std::unordered_map<std::uint32_t, Continuation> continuation_;
};

class DataByteMatchingMethod3 : public DataByteMatchingMethod2 {
 public:
  // Declaring this Setup hides both inherited ones, so the using line below brings back the
  // overload that takes the database and view.
  bool Setup(const Param& p) {
    shapes_ = ShapeSet(p.shapeCodes ? p.shapeCodes : "");
    return DataByteMatchingMethod2::Setup(p);
  }
  using DataByteMatchingMethod2::Setup;
  // A transaction whose shape cannot be read (its SPLIT packet) is refused.
  bool AcceptsTransaction(const TransactionRecord& record) override {
    std::string code;
    // Needs database_, so the Setup with database and view must have run. Fill calls this once per
    // cached row and not for each byte.
    if (FAILED(BuildShapeCode(database_.Get(), record, &code))) return false;
    return shapes_.Contains(code);
  }

 protected:
  ~DataByteMatchingMethod3() = default;

 private:
  ShapeSet shapes_;
};

// ---- frame number ----

class FrameNoMatchingMethod : public MethodBase, public IUsbMatchingMethod {
 public:
  bool Setup(WORD frame) {
    // Frame numbers in USB have 11 bits, so 2048 becomes 0.
    frame_ = frame & 0x7FF;
    return true;
  }
  HRESULT Setup(UsbDB::IUsbDataBase* database, UsbDB::IUsbViewDatabase* view) override { return Keep(database, view); }
  HRESULT Match(IFindPtr* cursor, IStatusBar* status, IHilightItems** out) override {
    ULONG row = 0;
    cursor->GetPosition(&row, nullptr);
    ViewRowRecord r{};
    if (FAILED(rows_.Read(row, &r))) return E_FAIL;
    // A count of 0 has to leave here, because the end is computed with sofCount - 1.
    if (r.kind != UsbDB::kViewRowSof || r.sofCount == 0) return 1;
    const std::uint64_t first = r.Frame() & 0x7FF;
    std::uint64_t last = 0, wraps = 0;
    if (r.HighSpeed()) {
      // High speed has 8 microframes per frame, so the end is counted in microframes. From frame
      // 2046, microframe 0, with 32 SOFs: 16368 + 31 = 16399, and 16399 / 8 = 2049, which gives
      // last = 1 and wraps = 1.
      const std::uint64_t end = first * 8 + r.microframe + r.sofCount - 1;
      last = (end / 8) & 0x7FF;
      wraps = ((end / 8) - last) / 2048;
    } else {
      const std::uint64_t end = first + r.sofCount - 1;
      last = end & 0x7FF;
      wraps = (end - last) / 2048;
    }
    bool hit = false;
    // After one wrap the row covers first to 2047 and 0 to last, so 2046 to 1 contains 2047 but
    // not 5. If first is not above last after a wrap, or there were more wraps, every number is
    // covered.
    if (wraps == 0) hit = first <= frame_ && frame_ <= last;
    else if (wraps == 1) hit = first <= last || frame_ >= first || frame_ <= last;
    else hit = true;
    if (!hit) return 1;
    ComPtr<HilightItems> set;
    HRESULT hr = NewSet(set);
    if (FAILED(hr)) return hr;
    if (!set->AddRow(row)) return E_FAIL;
    if (status) status->SetText(kStatusFrameNumberFound, frame_);
    return HandOut(set, out);
  }

 protected:
  ~FrameNoMatchingMethod() = default;

 private:
  std::uint64_t frame_ = 0;
};

// ---- long idle ----

class LongIdleMatchingMethod : public MethodBase, public IUsbMatchingMethod {
 public:
  bool Setup(ULONG threshold) {
    threshold_ = threshold;
    return true;
  }
  HRESULT Setup(UsbDB::IUsbDataBase* database, UsbDB::IUsbViewDatabase* view) override { return Keep(database, view); }
  HRESULT Match(IFindPtr* cursor, IStatusBar* status, IHilightItems** out) override {
    ULONG row = 0;
    cursor->GetPosition(&row, nullptr);
    ViewRowRecord r{};
    if (FAILED(rows_.Read(row, &r))) return E_FAIL;
    std::uint64_t idle = 0;
    if (r.kind == UsbDB::kViewRowSof) {
      // Counted in microframes at both speeds: 10 full-speed SOFs count as 80, the same as 80
      // high-speed ones.
      idle = r.HighSpeed() ? std::uint64_t(r.sofCount) : std::uint64_t(r.sofCount) * 8;
    } else {
      // The first row has no predecessor to measure from, and a bus time of 0 gives no hit.
      if (row == 0 || r.busTime == 0) return 1;
      ViewRowRecord previous{};
      if (FAILED(rows_.Read(row - 1, &previous))) return E_FAIL;
      // Behind a SOF row no gap is measured; that row is judged by its own SOF count.
      if (previous.kind == UsbDB::kViewRowSof) return 1;
      // The 32-bit difference survives a wrap of the time: from 0xFFFFFFF0 to 0x10 it is 32.
      idle = static_cast<std::uint32_t>(r.busTime - previous.busTime);
    }
    // An idle time equal to the threshold is a hit.
    if (idle < threshold_) return 1;
    ComPtr<HilightItems> set;
    HRESULT hr = NewSet(set);
    if (FAILED(hr)) return hr;
    if (!set->AddRow(row)) return E_FAIL;
    if (status) status->SetText(kStatusLongIdle, 0);
    return HandOut(set, out);
  }

 protected:
  ~LongIdleMatchingMethod() = default;

 private:
  ULONG threshold_ = 0;
};

}  // namespace

bool CreateTransactionMatchingMethod(bool compareToken, BYTE tokenPid, bool needData, bool compareHandshake,
                                     BYTE handshakePid, const AddrEndpBitmap& endpoints, IUsbMatchingMethod** out) {
  // Comparing token and handshake without demanding data gives 1 | 4 = 5, the bits that Match
  // tests.
  const DWORD flags = (compareToken ? 1u : 0u) | (needData ? 2u : 0u) | (compareHandshake ? 4u : 0u);
  return RCObject2<TransactionMatchingMethod, TransactionMatchingMethod::Param>::Create(
      out, {flags, tokenPid, handshakePid, &endpoints});
}

bool CreateDataByteMatchingMethod2(DWORD flags, ULONG count, const BYTE* values, const BYTE* masks,
                                   const AddrEndpBitmap& endpoints, IUsbMatchingMethod** out) {
  // The object is made through the derived interface pointer and then handed out as its base. The
  // caller takes over the one reference, and out is written only on success.
  IUsbDataMatchingMethod* m = nullptr;
  if (!RCObject2<DataByteMatchingMethod2, DataByteMatchingMethod2::Param>::Create(
          &m, {flags, count, values, masks, &endpoints, nullptr}))
    return false;
  *out = m;
  return true;
}

bool CreateDataByteMatchingMethod3(bool anchored, ULONG count, const BYTE* values, const BYTE* masks,
                                   const AddrEndpBitmap& endpoints, const char* shapeCodes, IUsbMatchingMethod** out) {
  // Works as in CreateDataByteMatchingMethod2, but the flags can hold only the anchor bit, and the
  // shape codes are read during creation.
  IUsbDataMatchingMethod* m = nullptr;
  if (!RCObject2<DataByteMatchingMethod3, DataByteMatchingMethod2::Param>::Create(
          &m, {anchored ? kDataMatchAnchored : 0u, count, values, masks, &endpoints, shapeCodes}))
    return false;
  *out = m;
  return true;
}

bool CreateFrameNoMatchingMethod(WORD frame, IUsbMatchingMethod** out) {
  return RCObject2<FrameNoMatchingMethod, WORD>::Create(out, frame);
}

bool CreateLongIdleMatchingMethod(ULONG threshold, IUsbMatchingMethod** out) {
  return RCObject2<LongIdleMatchingMethod, ULONG>::Create(out, threshold);
}

}  // namespace search
