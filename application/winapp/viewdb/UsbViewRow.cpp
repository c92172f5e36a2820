/*
 * Turns a block of view rows into a compact byte code and back. EncodeViewRows and DecodeViewRows
 * carry the same running state from row to row: the next item number, the last transaction
 * covered, and a SofExpectation for the coming SOF frame and bus time. Little more than the
 * departures from that state is written, so both directions must change it in the same way at each
 * code. The block header carries the starting state, which the encoder fills in and the decoder
 * loads first. CodeWriter and CodeReader buffer the stream and keep each code in one piece.
 */
#include "application/winapp/viewdb/UsbViewRow.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/win/report.h"

namespace UsbDB {
namespace {

// Reports of the row code name the view list as their source.
constexpr char kSource[] = "UsbViewList.cpp";

// The expectation both directions keep about the next SOF run and the bus time.
struct SofExpectation {
  std::uint16_t frame = 0;
  std::uint8_t highSpeed = 0;
  std::uint8_t microframe = 0;
  // The bus time a SOF row is expected to have. Transaction and event rows are expected at lastSof
  // instead, since they follow the latest SOF.
  std::uint32_t nextSof = 0;
  std::uint32_t lastSof = 0;

  // Moves past a run of `c` SOFs starting at the given frame and microframe.
  void Advance(std::uint16_t startFrame, std::uint8_t startMicroframe, std::uint32_t c) {
    if (highSpeed) {
      // Frame and microframe are joined into one number, so the carry and the wrap of the 11-bit
      // frame come out of the arithmetic. Frame 2047, microframe 6 and 3 SOFs give 16385, which is
      // frame 0, microframe 1.
      const std::uint32_t v = startMicroframe + 8u * startFrame + c;
      frame = static_cast<std::uint16_t>((v >> 3) & 0x7FF);
      microframe = static_cast<std::uint8_t>(v & 7);
      nextSof += c;
      lastSof = nextSof - 1;
    } else {
      frame = static_cast<std::uint16_t>((startFrame + c) & 0x7FF);
      microframe = startMicroframe;  // carried along, never compared at full speed
      // Times count microframes and a full-speed SOF comes once per frame, hence 8 for each SOF
      // and a last SOF 8 before the next.
      nextSof += 8 * c;
      lastSof = nextSof - 8;
    }
  }
};

class CodeWriter {
 public:
  CodeWriter(IStream* stream, std::size_t capacity) : stream_(stream), capacity_(capacity) {}

  // Appends one code; the buffer goes out first when the code does not fit.
  HRESULT Put(const BYTE* code, std::size_t n) {
    if (used_ + n > capacity_) {
      const HRESULT hr = Flush();
      if (FAILED(hr)) return hr;
    }
    std::memcpy(buffer_.data() + used_, code, n);
    used_ += n;
    return S_OK;
  }

  HRESULT Flush() {
    if (!used_) return S_OK;
    ULONG done = 0;
    const HRESULT hr = stream_->Write(buffer_.data(), static_cast<ULONG>(used_), &done);
    if (FAILED(hr)) return hr;
    // A short write is a failure even when the stream reports success. The buffer and the total
    // then stay as they were.
    if (done != used_) return STG_E_WRITEFAULT;
    total_ += done;
    used_ = 0;
    return S_OK;
  }

  ULONG Total() const { return total_; }

 private:
  IStream* stream_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  ULONG total_ = 0;
  std::array<BYTE, kViewEncodeBufferSize> buffer_;
};

inline void PutBE32(BYTE* p, std::uint32_t v) {
  p[0] = static_cast<BYTE>(v >> 24);
  p[1] = static_cast<BYTE>(v >> 16);
  p[2] = static_cast<BYTE>(v >> 8);
  p[3] = static_cast<BYTE>(v);
}

inline std::uint32_t GetBE32(const BYTE* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// An extension code of `value` (two bytes below 0x3F00, else five).
std::size_t Extension(BYTE* code, std::uint32_t value) {
  // Below 0x3F00 the high byte is at most 0x3E, so the lead ends at BE and BF stays free to mark
  // the five-byte form. A value of 300 becomes 81 2C.
  if (value < 0x3F00) {
    code[0] = static_cast<BYTE>(0x80 | (value >> 8));
    code[1] = static_cast<BYTE>(value);
    return 2;
  }
  code[0] = 0xBF;
  PutBE32(code + 1, value);
  return 5;
}

}  // namespace

HRESULT EncodeViewRows(const ViewRowRecord* rows, ULONG count, BYTE* header, IStream* stream, ULONG* written,
                       std::size_t bufferSize) {
  // The longest single Put is 10 bytes, a five-byte transaction lead with a five-byte extension,
  // so a buffer of 16 can hold any code after a flush.
  bufferSize = std::clamp<std::size_t>(bufferSize, 16, kViewEncodeBufferSize);
  ViewBlockHeader h;
  // Starts from the caller's header: fields that no row sets, such as transactionBase in a block
  // without transaction rows, keep the values they came with.
  std::memcpy(&h, header, sizeof h);
  h.rowCount = count;
  h.firstItem = count ? rows[0].itemNumber : 0;
  h.firstBusTime = count ? rows[0].busTime : 0;

  std::uint32_t counter = h.firstItem;
  std::uint32_t base = 0;
  bool hadTransaction = false, hadSof = false;
  SofExpectation e;
  e.nextSof = e.lastSof = h.firstBusTime;

  CodeWriter out(stream, bufferSize);
  BYTE code[16];
  for (ULONG i = 0; i < count; ++i) {
    const ViewRowRecord& r = rows[i];
    HRESULT hr = S_OK;
    if (r.itemNumber > counter) {
      // Item numbers must rise from row to row. The gap is stored less one because a skip of 0
      // would be pointless: with the counter at 10 and a row at 15, u is 4 and the decoder adds 5.
      const std::uint32_t u = r.itemNumber - counter - 1;
      std::size_t n;
      if (u <= 0x1EFF) {
        code[0] = static_cast<BYTE>(0xC0 | (u >> 8));
        code[1] = static_cast<BYTE>(u);
        n = 2;
      } else {
        code[0] = 0xDF;
        PutBE32(code + 1, u);
        n = 5;
      }
      if (FAILED(hr = out.Put(code, n))) return hr;
      counter = r.itemNumber;
    }
    const std::uint32_t expectedTime = r.kind == kViewRowSof ? e.nextSof : e.lastSof;
    if (r.busTime != expectedTime) {
      // The difference is taken from nextSof for every kind of row, because the decoder adds it to
      // nextSof. It is unsigned, so a time 8 before nextSof becomes 0xFFFFFFF8 and takes the
      // five-byte form.
      const std::uint32_t d = r.busTime - e.nextSof;
      std::size_t n;
      if (d <= 30) {
        code[0] = static_cast<BYTE>(0xE0 | d);
        n = 1;
      } else {
        code[0] = 0xFF;
        PutBE32(code + 1, d);
        n = 5;
      }
      if (FAILED(hr = out.Put(code, n))) return hr;
      // Mirrors the decoder, which sets both times to the new value after a time code.
      e.nextSof = e.lastSof = r.busTime;
    }
    const BYTE x = r.expanded ? 0x40 : 0;
    std::size_t n = 0;
    switch (r.kind) {
      case kViewRowTransaction: {
        if (!hadTransaction) {
          hadTransaction = true;
          // The first transaction goes to the header as the base, so its own delta is 0 and fits
          // in one byte.
          base = r.first;
          h.transactionBase = r.first;
        }
        const std::uint32_t delta = r.first - base;
        if (delta < 16) {
          code[n++] = static_cast<BYTE>(x | delta);
        } else if (delta < 0xF00) {
          // Deltas below 0xF00 put at most 0x0E in the low nibble, which keeps 1F for the
          // five-byte form.
          code[n++] = static_cast<BYTE>(x | 0x10 | (delta >> 8));
          code[n++] = static_cast<BYTE>(delta);
        } else {
          code[n++] = static_cast<BYTE>(x | 0x1F);
          PutBE32(code + n, delta);
          n += 4;
        }
        if (r.count > 1) n += Extension(code + n, r.count);
        // The base is the last transaction the row stands for. After a row with first 100 and
        // count 3 it is 102, so a row starting at 103 has delta 1.
        base = r.first + r.count - 1;
        break;
      }
      case kViewRowSof: {
        const std::uint16_t frame = r.Frame();
        const std::uint8_t hs = r.HighSpeed() ? 1 : 0;
        const std::uint8_t mf = r.microframe & 7;
        if (!hadSof) {
          // The first run seeds the expectation and the header alike, so it can use the short form
          // unless it has a CRC error.
          hadSof = true;
          e.frame = frame;
          e.highSpeed = hs;
          e.microframe = mf;
          h.frame = frame;
          h.highSpeed = hs;
          h.microframe = mf;
        }
        const std::uint32_t c = r.sofCount;
        // The short form has no room for the CRC flag, so a run with an error needs the full form
        // even when its frame is the expected one.
        const bool continues =
            frame == e.frame && hs == e.highSpeed && !r.CrcError() && (!hs || mf == e.microframe);
        if (continues) {
          if (c <= 15) {
            code[n++] = static_cast<BYTE>(x | 0x20 | c);
          } else {
            code[n++] = static_cast<BYTE>(x | 0x2F);
            // Lead 2F already stands for 15 SOFs and the extension adds the rest: a run of 20 is
            // written as 2F 80 05.
            n += Extension(code + n, c - 15);
          }
        } else {
          code[n++] = static_cast<BYTE>(x | 0x20);
          code[n++] = static_cast<BYTE>((r.CrcError() ? 0x80 : 0) | (mf << 4) | (hs ? 0x08 : 0) | ((frame >> 8) & 7));
          code[n++] = static_cast<BYTE>(frame);
          // The full form by itself means one SOF, so only the others go into the extension.
          if (c >= 2) n += Extension(code + n, c - 1);
        }
        // Must come before Advance, which picks its arithmetic by this speed.
        e.highSpeed = hs;
        e.Advance(frame, mf, c);
        break;
      }
      case kViewRowEvent:
        code[n++] = static_cast<BYTE>(x | 0x30);
        PutBE32(code + n, r.first);
        n += 4;
        break;
      default:
        ReportInternalError(kSource, __LINE__);
        return E_FAIL;
    }
    if (FAILED(hr = out.Put(code, n))) return hr;
    ++counter;
  }
  const HRESULT hr = out.Flush();
  if (FAILED(hr)) return hr;
  h.lastItem = count ? rows[count - 1].itemNumber : 0;
  h.nextSofTime = e.nextSof;
  h.lastSofTime = e.lastSof;
  // The caller's header changes only once all the code has gone out; on an earlier error it is
  // untouched, though part of the code may be in the stream.
  std::memcpy(header, &h, sizeof h);
  if (written) *written = out.Total();
  return S_OK;
}

namespace {

// Hands out the record through a sliding buffer. Call Need first, then use Data and Consume; a
// pointer from Data holds until the next Need that has to refill.
class CodeReader {
 public:
  CodeReader(IStream* stream, ULONG size, std::size_t capacity)
      : stream_(stream), remaining_(size), capacity_(capacity) {}

  // Bytes of the record not yet consumed.
  bool AtEnd() const { return pos_ == end_ && remaining_ == 0; }

  // Makes n bytes available at Data(); S_FALSE when the record ends first.
  HRESULT Need(std::size_t n) {
    if (end_ - pos_ >= n) return S_OK;
    const std::size_t unread = end_ - pos_;
    // The unread tail moves to the front, so a code that straddles two reads becomes contiguous. n
    // must not exceed the capacity.
    std::memmove(buffer_.data(), buffer_.data() + pos_, unread);
    pos_ = 0;
    end_ = unread;
    const ULONG want = static_cast<ULONG>(std::min<std::size_t>(capacity_ - end_, remaining_));
    if (want) {
      ULONG got = 0;
      const HRESULT hr = stream_->Read(buffer_.data() + end_, want, &got);
      // The record size promised these bytes, so fewer than asked for is a read fault and not an
      // end of record.
      if (FAILED(hr) || got != want) {
        ReportInternalError(kSource, __LINE__);
        return STG_E_READFAULT;
      }
      end_ += got;
      remaining_ -= got;
    }
    return end_ - pos_ >= n ? S_OK : S_FALSE;
  }

  const BYTE* Data() const { return buffer_.data() + pos_; }
  void Consume(std::size_t n) { pos_ += n; }

 private:
  IStream* stream_;
  ULONG remaining_;
  std::size_t capacity_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::array<BYTE, kViewDecodeBufferSize> buffer_;
};

}  // namespace

HRESULT DecodeViewRows(IStream* stream, ULONG size, const BYTE* header, ULONG key, ViewRowRecord* rows,
                       ULONG* count, std::size_t bufferSize) {
  // The longest code is read in pieces of at most 5 bytes, so 8 is enough for the smallest buffer.
  bufferSize = std::clamp<std::size_t>(bufferSize, 8, kViewDecodeBufferSize);
  ViewBlockHeader h;
  std::memcpy(&h, header, sizeof h);
  std::uint32_t counter = h.firstItem;
  std::uint32_t base = h.transactionBase;
  SofExpectation e;
  e.frame = h.frame & 0x7FF;
  e.highSpeed = h.highSpeed ? 1 : 0;
  e.microframe = h.microframe & 7;
  e.nextSof = e.lastSof = h.firstBusTime;

  ULONG n = 0;
  *count = 0;
  CodeReader in(stream, size, bufferSize);
  while (!in.AtEnd()) {
    HRESULT hr = in.Need(1);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) break;
    const BYTE lead = in.Data()[0];
    // Code length from the lead byte.
    std::size_t len = 1;
    if (lead < 0x80) {
      // Drops the expanded flag, so a row code has the same length with and without it.
      const BYTE k = lead & 0x3F;
      if (k >= 0x10 && k <= 0x1E) len = 2;
      else if (k == 0x1F || (k & 0x30) == 0x30) len = 5;
      else if (k == 0x20) len = 3;
    } else if (lead == 0xBF || lead == 0xDF || lead == 0xFF) {
      len = 5;
    } else if (lead < 0xE0) {
      len = 2;
    }
    hr = in.Need(len);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) return STG_E_INVALIDHEADER;  // a code cut by the end of the record
    const BYTE* p = in.Data();
    // Consume moves only the position, so p stays valid for the rest of this pass.
    in.Consume(len);

    if (lead < 0x80) {
      // Checked before the row is touched, so nothing is written past the block's 4096 entries.
      if (n == kViewRowsPerBlock) return STG_E_INVALIDHEADER;
      ViewRowRecord& r = rows[n];
      // Heights are not part of the code: the row comes back with heightKnown 0.
      std::memset(&r, 0, sizeof r);
      r.itemNumber = counter++;
      // Slot 5 of block 2 is row 2 * 4096 + 5 = 8197.
      r.rowIndex = key * kViewRowsPerBlock + n;
      r.expanded = (lead & 0x40) ? 1 : 0;
      const BYTE k = lead & 0x3F;
      if (k < 0x20) {
        std::uint32_t delta;
        if (k < 0x10) delta = k;
        else if (k < 0x1F) delta = (std::uint32_t(k & 0x0F) << 8) + p[1];
        else delta = GetBE32(p + 1);
        r.kind = kViewRowTransaction;
        r.first = base + delta;
        r.count = 1;
        r.busTime = e.lastSof;
        base = r.first;
      } else if (k < 0x30) {
        r.kind = kViewRowSof;
        std::uint32_t c;
        if (k == 0x20) {
          // With b1 = 3A and b2 = 10 this gives frame 0x210, high speed, microframe 3 and no CRC
          // error.
          const std::uint16_t frame = static_cast<std::uint16_t>(((p[1] & 7) << 8) | p[2]);
          r.SetSofFields(frame, (p[1] & 0x08) ? 1 : 0, (p[1] & 0x80) ? 1 : 0);
          r.microframe = (p[1] >> 4) & 7;
          c = 1;
        } else {
          r.SetSofFields(e.frame, e.highSpeed, 0);
          r.microframe = e.microframe;
          c = k & 0x0F;
        }
        r.sofCount = c;
        r.busTime = e.nextSof;
        r.first = r.HighSpeed() ? c : 8 * c;
        e.highSpeed = r.HighSpeed();
        e.Advance(r.Frame(), r.microframe, c);
      } else {
        r.kind = kViewRowEvent;
        r.first = GetBE32(p + 1);
        r.busTime = e.lastSof;
      }
      ++n;
    } else if (lead < 0xC0) {
      const std::uint32_t value = lead == 0xBF ? GetBE32(p + 1) : (std::uint32_t(lead & 0x3F) << 8) + p[1];
      // An extension belongs to the latest decoded row. For a transaction row it replaces the
      // count of 1, while for a SOF run it adds to the count so far.
      ViewRowRecord* r = n ? &rows[n - 1] : nullptr;
      if (r && r->kind == kViewRowTransaction) {
        r->count = value;
        base = r->first + value - 1;
      } else if (r && r->kind == kViewRowSof) {
        // The run grows: the expectation moves on from where the run's SOFs so far ended.
        const std::uint32_t before = r->sofCount;
        r->sofCount += value;
        r->first += r->HighSpeed() ? value : 8 * value;
        const std::uint32_t end = r->microframe + 8u * r->Frame() + before;
        if (r->HighSpeed()) e.Advance(static_cast<std::uint16_t>((end >> 3) & 0x7FF), end & 7, value);
        else e.Advance(static_cast<std::uint16_t>((r->Frame() + before) & 0x7FF), e.microframe, value);
      } else {
        ReportInternalError(kSource, __LINE__);
        return E_FAIL;
      }
    } else if (lead < 0xE0) {
      const std::uint32_t value = lead == 0xDF ? GetBE32(p + 1) : (std::uint32_t(lead & 0x1F) << 8) + p[1];
      counter += value + 1;
    } else {
      const std::uint32_t value = lead == 0xFF ? GetBE32(p + 1) : (lead & 0x1F);
      // Unsigned wrap lets this step back as well as forward. With both times equal, the next row
      // gets the new time whatever its kind.
      e.nextSof += value;
      e.lastSof = e.nextSof;
    }
  }
  *count = n;
  return S_OK;
}

}  // namespace UsbDB
