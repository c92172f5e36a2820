#include "tests/support/usbdb/ReferenceModel.h"

#include <algorithm>

namespace usbdbtest {
namespace {

enum : std::uint8_t {
  kNone = 0, kEmpty = 1, kToken = 2, kSof = 3, kData = 4, kHandshake = 5, kSpecial = 6, kPing = 7, kNyet = 8,
  kBadLength = 9, kUnknownPid = 10,
};
enum : std::uint8_t {
  fPrefix = 0x01, fToken = 0x02, fDataPrefix = 0x04, fData = 0x08, fHsPrefix = 0x10, fHs = 0x20, fLone = 0x40,
  fIrregular = 0x80,
};

std::uint8_t Classify(const std::uint8_t* p, std::size_t n) {
  if (n == 0) return kEmpty;
  switch (p[0]) {
    case 0xA5: return n == 3 ? kSof : kBadLength;
    case 0x2D: case 0xE1: case 0x69: return n == 3 ? kToken : kBadLength;
    case 0xC3: case 0x4B: case 0x87: case 0x0F: return n >= 3 ? kData : kBadLength;
    case 0xD2: case 0x5A: case 0x1E: return n == 1 ? kHandshake : kBadLength;
    case 0x3C: return n == 1 ? kSpecial : kBadLength;
    case 0x78: return n == 4 ? kSpecial : kBadLength;
    case 0xB4: return n == 3 ? kPing : kBadLength;
    case 0x96: return n == 1 ? kNyet : kBadLength;
    default: return kUnknownPid;
  }
}

// Bit-serial residual checks: bytes shifted in least significant bit first.
bool ResidualOk(const std::uint8_t* p, std::size_t n, std::uint16_t start, std::uint16_t step, std::uint16_t residual) {
  std::uint16_t reg = start;
  for (std::size_t k = 0; k < n; ++k)
    for (int b = 0; b < 8; ++b) {
      const bool differ = ((reg ^ (p[k] >> b)) & 1) != 0;
      reg = static_cast<std::uint16_t>((reg >> 1) ^ (differ ? step : 0));
    }
  return reg == residual;
}

bool HasError(const std::uint8_t* p, std::size_t n, std::uint8_t cls) {
  switch (cls) {
    case kToken: case kSof: case kPing: return !ResidualOk(p + 1, 2, 0x1F, 0x14, 0x06);
    case kData: return !ResidualOk(p + 1, n - 1, 0xFFFF, 0xA001, 0xB001);
    case kHandshake: case kNyet: return false;
    case kSpecial: return p[0] == 0x78 ? !ResidualOk(p + 1, 3, 0x1F, 0x14, 0x06) : false;
    default: return true;
  }
}

std::uint8_t LengthClass(std::size_t n) {
  return n == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::size_t>((n + 7) / 8, 128) - 1);
}

struct Builder {
  std::vector<ModelTransaction>* out = nullptr;
  bool done = false, emit = false, append = false;
  std::uint32_t next = 0;
  ModelTransaction cur;
  bool held = false;
  std::uint8_t heldPid = 0;
  std::uint32_t heldIndex = 0;
  std::uint8_t heldCrc = 0;

  void AfterStep() {
    if (emit) {
      if (append)
        out->push_back(cur);
      else
        out->back() = cur;
    }
    if (done) {
      if (held) next = heldIndex + 1;
      cur.flags = 0;
      cur.count = 0;
      cur.crcError = 0;
      done = emit = append = false;
    }
  }
  bool Close() {
    done = true;
    emit = append = false;
    return false;
  }
  bool Lone() {
    cur.flags = fLone;
    cur.prefixPid = heldPid;
    cur.lengthClass = 0;
    cur.crcError = heldCrc;
    cur.count = 1;
    held = false;
    done = emit = append = true;
    return false;
  }
  bool Handshake(std::uint32_t i, const std::uint8_t* p, std::uint8_t cls, std::uint8_t prev) {
    const bool open = cur.flags != 0;
    if (cur.flags & (fHs | fLone | fIrregular)) return Close();
    if (held && (heldPid != 0x3C || cls == kNyet)) return open ? Close() : Lone();
    if (held) {
      cur.flags |= fHsPrefix;
      cur.handshakePrefixPid = 0x3C;
      ++cur.count;
      held = false;
    }
    cur.flags |= fHs;
    cur.handshakePid = p[0];
    ++cur.count;
    done = emit = true;
    append = prev == 0;
    next = i + 1;
    return true;
  }
  bool Step(std::uint32_t i, const std::uint8_t* p, std::size_t n, std::uint8_t cls) {
    const std::uint8_t prev = cur.flags;
    bool open = cur.flags != 0;
    if (open && i > next) return Close();
    if (!open) {
      cur.firstPacket = held ? heldIndex : i;
      cur.count = 0;
    }
    switch (cls) {
      case kToken:
      case kPing:
        if (open) return Close();
        if (held) {
          cur.flags |= fPrefix;
          cur.prefixPid = heldPid;
          cur.crcError |= heldCrc;
          ++cur.count;
          held = false;
        }
        cur.flags |= fToken;
        cur.tokenPid = p[0];
        cur.address = p[1] & 0x7F;
        cur.endpoint = static_cast<std::uint8_t>(((p[2] & 0x07) << 1) | (p[1] >> 7));
        cur.crcError |= HasError(p, n, cls);
        ++cur.count;
        done = false;
        emit = append = true;
        next = i + 1;
        return true;
      case kData:
        if (cur.flags & (fData | fHs | fLone | fIrregular)) return Close();
        if (held && heldPid != 0x3C) return open ? Close() : Lone();
        if (held) {
          cur.flags |= fDataPrefix;
          cur.dataPrefixPid = 0x3C;
          ++cur.count;
          held = false;
        }
        cur.flags |= fData;
        cur.lengthClass = LengthClass(n - 3);
        cur.crcError |= HasError(p, n, cls);
        ++cur.count;
        done = false;
        emit = true;
        append = prev == 0;
        next = i + 1;
        return true;
      case kHandshake:
      case kNyet:
        return Handshake(i, p, cls, prev);
      case kSpecial:
        if (held) return open ? Close() : Lone();
        if (p[0] == 0x3C && (cur.flags & fPrefix) && cur.prefixPid == 0x78 && !(cur.flags & fData))
          return Handshake(i, p, kHandshake, prev);
        held = true;
        heldPid = p[0];
        heldIndex = i;
        heldCrc = p[0] == 0x78 ? HasError(p, n, cls) : 0;
        done = emit = append = false;
        next = i + 1;
        return true;
      default:  // irregular
        if (open) return Close();
        if (held) return Lone();
        cur.flags = fIrregular;
        cur.lengthClass = LengthClass(n);
        cur.count = 1;
        done = emit = append = true;
        next = i + 1;
        return true;
    }
  }
  void AddPacket(std::uint32_t i, const std::uint8_t* p, std::size_t n, std::uint8_t cls) {
    for (;;) {
      const bool taken = Step(i, p, n, cls);
      AfterStep();
      if (taken) return;
    }
  }
  void FlushPending() {
    for (;;) {
      if (cur.flags != 0) {
        Close();
        AfterStep();
        continue;
      }
      if (held) {
        cur.firstPacket = heldIndex;
        Lone();
        AfterStep();
      }
      return;
    }
  }
};

struct SofModel {
  std::vector<ModelSofRun>* out = nullptr;
  bool microframeMode = false, frameChangeSeen = false;
  std::uint32_t count = 0;
  std::uint32_t last = 0xFFF0;
  std::uint32_t microframe = 0;
  bool breakRun = false;

  enum Verdict { New, TooMany, NextFrame, NextMicroframe, Detected, PartialFirstFrame };
  Verdict StartOver(std::uint16_t f, Verdict v) {
    microframeMode = frameChangeSeen = false;
    count = 1;
    last = f;
    microframe = 0;
    return v;
  }
  Verdict Track(std::uint16_t f) {
    if (f == last) {
      if (!microframeMode) {
        if (count >= 3) return StartOver(f, New);
        count = count == 1 ? 2 : 3;
        microframeMode = true;
        microframe = 1;
        return Detected;
      }
      if (microframe >= 7) return StartOver(f, TooMany);
      ++count;
      ++microframe;
      return NextMicroframe;
    }
    if (((f ^ (last + 1)) & 0xF7FF) == 0) {
      if (!microframeMode) {
        ++count;
        last = f;
        return NextFrame;
      }
      if (microframe >= 7) {
        frameChangeSeen = true;
        ++count;
        last = f;
        microframe = 0;
        return NextMicroframe;
      }
      if (count < 8 && !frameChangeSeen) {
        frameChangeSeen = true;
        ++count;
        last = f;
        microframe = 0;
        return PartialFirstFrame;
      }
    }
    return StartOver(f, New);
  }
  void Add(std::uint32_t packet, std::uint16_t f, bool crc) {
    const Verdict v = Track(f);
    const bool brk = breakRun;
    breakRun = false;
    if (v != New && v != TooMany && !out->empty()) {
      ModelSofRun& r = out->back();
      if (packet == r.firstPacket + r.count && !crc && !r.crcError && !brk) {
        ++r.count;
        return;
      }
    }
    out->push_back(ModelSofRun{packet, 1, f, static_cast<std::uint8_t>(crc)});
  }
};

}  // namespace

ModelResult RunReferenceModel(std::span<const std::uint8_t> bytes) {
  ModelResult r;
  Builder builder;
  builder.out = &r.transactions;
  SofModel sof;
  sof.out = &r.sofRuns;
  std::int64_t heldStart = -1, heldEnd = -1;
  std::uint32_t transactionItems = 0;
  auto itemiseTransactions = [&] {
    for (; transactionItems < r.transactions.size(); ++transactionItems) r.items.push_back({0, transactionItems});
  };

  std::size_t at = 0;
  for (std::uint32_t atom = 0;; ++atom) {
    if (at >= bytes.size()) break;
    const std::uint8_t b = bytes[at];
    std::size_t header = 1, n = b & 0x7F;
    if ((b & 0x70) == 0x70) {
      if (at + 1 >= bytes.size()) break;
      header = 2;
      n = static_cast<std::size_t>(b & 0x0F) << 8 | bytes[at + 1];
    }
    if (at + header + n > bytes.size()) break;
    const std::uint8_t* p = bytes.data() + at + header;
    at += header + n;
    r.atoms = atom + 1;
    if (n == 0) continue;
    if (b & 0x80) {  // a packet
      const std::uint32_t index = static_cast<std::uint32_t>(r.packets.size());
      ModelPacket mp{atom, 0, p[0], Classify(p, n)};
      if (heldStart >= 0) {
        mp.timeFlags |= 1;
        mp.firstAtom = static_cast<std::uint32_t>(heldStart);
      }
      if (heldEnd >= 0) {
        mp.timeFlags |= 2;
        if (heldStart < 0) mp.firstAtom = static_cast<std::uint32_t>(heldEnd);
      }
      r.packets.push_back(mp);
      if (mp.cls == kSof) {
        builder.FlushPending();
        itemiseTransactions();
        const std::uint16_t frame = static_cast<std::uint16_t>((p[1] | p[2] << 8) & 0x7FF);
        const std::size_t before = r.sofRuns.size();
        sof.Add(index, frame, HasError(p, n, kSof));
        if (r.sofRuns.size() > before) r.items.push_back({1, static_cast<std::uint32_t>(before)});
      } else {
        builder.AddPacket(index, p, n, mp.cls);
        itemiseTransactions();
      }
      heldStart = heldEnd = -1;
      continue;
    }
    const std::uint16_t code = p[0];
    if (code == 208) {
      heldStart = atom;
      continue;
    }
    if (code == 209) {
      heldEnd = atom;
      continue;
    }
    if (code == 201) ++r.vbusSamples;
    heldStart = heldEnd = -1;
    const std::uint32_t eventIndex = static_cast<std::uint32_t>(r.events.size());
    r.events.push_back(atom);
    r.eventCodes.push_back(code);
    if (code >= 192 && code <= 196) sof.last = 0xEFFF;
    r.items.push_back({2, eventIndex});
    if (code == 216 || code == 217 || code == 197 || code == 201) sof.breakRun = true;
  }
  return r;
}

}  // namespace usbdbtest
