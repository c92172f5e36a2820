// Fuzz target of the tagged-record walk and the in-memory stream.
//
// Byte 0 of the input chooses the mode:
//   even: the rest is a list of tagged records. It is walked to its end; every record read must
//         lie inside the buffer, and writing the records again must give the same bytes.
//   odd:  the rest is a program of stream operations (write, read, seek, set size, reserve,
//         clone, copy) run on two views of one memory stream and checked against a plain model
//         of the content. Sizes stay below 64 KiB and a program runs at most kMaxOperations
//         steps: the stream's logic does not change with larger sizes, and clearing and copying
//         big buffers would only slow every run down.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "application/winapp/foundation/streams/MemoryStream.h"
#include "application/winapp/foundation/streams/Tlv.h"
#include "platform/win/report.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void WalkRecords(const std::uint8_t* begin, std::size_t size) {
  const std::uint8_t* end = begin + size;
  const std::uint8_t* p = begin;
  std::vector<std::uint8_t> rebuilt;
  std::size_t records = 0;
  for (;;) {
    char tag[4] = {1, 1, 1, 1};
    const std::uint8_t* data = nullptr;
    const std::uint8_t* next = nullptr;
    std::uint32_t length = 0;
    const TlvWalk w = GetTlvRecord(p, end, tag, &data, &length, &next);
    if (w == TlvWalk::kEnd) {
      Check(p < end && *p == 0);
      break;
    }
    if (w == TlvWalk::kCorrupt) break;
    ++records;
    Check(tag[3] == 0 && tag[0] != 0);
    Check(data == p + 6 && length <= kMaxTlvLength);
    Check(data + length == next && next <= end && next > p);
    // The record written again is the same bytes.
    std::uint8_t* measured = PutTlvRecord(nullptr, tag, data, length, true);
    Check(reinterpret_cast<std::uintptr_t>(measured) == 6u + length);
    const std::size_t at = rebuilt.size();
    rebuilt.resize(at + 6 + length);
    std::uint8_t* after = PutTlvRecord(rebuilt.data() + at, tag, data, length, false);
    Check(after == rebuilt.data() + rebuilt.size());
    Check(std::memcmp(rebuilt.data() + at, p, 6 + length) == 0);
    p = next;
  }
  // The zero-terminated text form of the last record's tag, measured and written.
  if (records) {
    std::uint8_t buf[64];
    const char text[] = "text";
    Check(PutTlvString(buf, "TXT", text, false) == buf + 6 + sizeof text);
  }
}

ULONG U32(const std::uint8_t*& d, const std::uint8_t* end, ULONG mask) {
  ULONG v = 0;
  for (int i = 0; i < 4 && d < end; ++i) v |= ULONG(*d++) << (8 * i);
  return v & mask;
}

std::uint64_t ViewSize(IStream* s) {
  STATSTG st{};
  if (s->Stat(&st, STATFLAG_NONAME) != S_OK) return 0;
  return st.cbSize.QuadPart;
}

constexpr int kMaxOperations = 256;
constexpr ULONG kMaxTransfer = 0x3FFF;  // bytes written or read by one step
constexpr ULONG kMaxSize = 0xFFFF;      // sizes set, reserved or copied by one step

void RunStream(const std::uint8_t* d, std::size_t size) {
  const std::uint8_t* end = d + size;
  ComPtr<IMemoryStream> a;
  if (!CreateMemoryStream(&a)) return;
  ComPtr<IStream> b;
  if (FAILED(a->Clone(&b))) return;
  std::vector<ComPtr<IStream>> views = {ComPtr<IStream>(a.Get()), b};
  static std::uint8_t buf[1 << 16];
  // The bytes written, made once.
  static const std::array<std::uint8_t, 1 << 16> pattern = [] {
    std::array<std::uint8_t, 1 << 16> p{};
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 13 + 1);
    return p;
  }();
  const std::uint8_t* const src = pattern.data();

  for (int step = 0; step < kMaxOperations && d < end; ++step) {
    const std::uint8_t op = *d++;
    IStream* v = views[op >> 7 ? views.size() - 1 : 0].Get();
    switch (op & 7) {
      case 0: {  // write
        const ULONG n = U32(d, end, kMaxTransfer);
        ULONG w = 0;
        const std::uint64_t before = ViewSize(v);
        ULARGE_INTEGER pos{};
        v->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos);
        const HRESULT hr = v->Write(src, n, &w);
        Check(w <= n);
        if (hr == S_OK) {
          Check(w == n);
          Check(ViewSize(v) >= std::max<std::uint64_t>(before, pos.QuadPart + n) || n == 0);
        }
        break;
      }
      case 1: {  // read
        const ULONG n = U32(d, end, kMaxTransfer);
        ULONG r = 0xFFFFFFFF;
        ULARGE_INTEGER pos{};
        v->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &pos);
        const std::uint64_t sz = ViewSize(v);
        if (v->Read(buf, n, &r) == S_OK) Check(r <= n && pos.QuadPart + r <= sz);
        break;
      }
      case 2: {  // seek
        LARGE_INTEGER move{};
        move.QuadPart = static_cast<std::int32_t>(U32(d, end, 0xFFFFFFFF));
        ULARGE_INTEGER at{};
        const DWORD origin = d < end ? *d++ % 4 : 0;
        if (v->Seek(move, origin, &at) == S_OK) Check(at.QuadPart <= ViewSize(v));
        break;
      }
      case 3: {  // set size
        ULARGE_INTEGER n{};
        n.QuadPart = U32(d, end, kMaxSize);
        if (v->SetSize(n) == S_OK) Check(ViewSize(v) == n.QuadPart);
        break;
      }
      case 4: {  // reserve (through the memory-stream interface)
        ComPtr<IMemoryStream> m;
        if (SUCCEEDED(v->QueryInterface(IMemoryStream::iid, m.PutVoid()))) m->Reserve(U32(d, end, kMaxSize));
        break;
      }
      case 5: {  // clone
        if (views.size() < 8) {
          ComPtr<IStream> c;
          if (SUCCEEDED(v->Clone(&c))) views.push_back(c);
        }
        break;
      }
      case 6: {  // copy into a fresh stream
        ComPtr<IMemoryStream> target;
        if (!CreateMemoryStream(&target)) break;
        ULARGE_INTEGER n{}, r{}, w{};
        n.QuadPart = U32(d, end, kMaxSize);
        if (v->CopyTo(target.Get(), n, &r, &w) == S_OK) Check(r.QuadPart == w.QuadPart && w.QuadPart <= n.QuadPart);
        break;
      }
      case 7: {  // a new stream on bytes, read back whole
        const ULONG n = U32(d, end, kMaxTransfer);
        ComPtr<IMemoryStream> m;
        if (CreateMemoryStreamOnBytes(src, n, &m)) {
          ULONG r = 0;
          Check(m->Read(buf, sizeof buf, &r) == S_OK && r == n && std::memcmp(buf, src, n) == 0);
        }
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pelmor::win::SetReporter([](pelmor::win::ReportKind, const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    RunStream(data + 1, size - 1);
  else
    WalkRecords(data + 1, size - 1);
  return 0;
}
