/*
 * Packs and walks length-prefixed records in a flat byte buffer. Each writer returns the advanced
 * position, so calls chain into a list, and the same chain can run twice: once measuring to size
 * the buffer, once writing to fill it. The reader checks a record against the buffer's end before
 * handing out pointers, which point into that buffer and are not copies.
 */
#include "application/winapp/foundation/streams/Tlv.h"

#include <cstdint>
#include <cstring>

namespace {
std::uint8_t* Advance(std::uint8_t* p, std::uint64_t n) {
  // Measuring runs from a null start, so the sum is made on the address value.
  return reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(p) + n);
}
}  // namespace

std::uint8_t* PutTlvRecord(std::uint8_t* out, const char* tag, const void* data, std::uint32_t n, bool measure) {
  if (n > kMaxTlvLength) return nullptr;
  if (!measure) {
    std::memcpy(out, tag, 3);
    out[3] = static_cast<std::uint8_t>(n & 0xFF);
    out[4] = static_cast<std::uint8_t>((n >> 8) & 0xFF);
    out[5] = static_cast<std::uint8_t>((n >> 16) & 0xFF);
    if (n) std::memcpy(out + 6, data, n);
  }
  return Advance(out, 6 + std::uint64_t(n));
}

std::uint8_t* PutTlvString(std::uint8_t* out, const char* tag, const char* text, bool measure) {
  const std::size_t len = std::strlen(text) + 1;
  if (len > kMaxTlvLength) return nullptr;
  return PutTlvRecord(out, tag, text, static_cast<std::uint32_t>(len), measure);
}

TlvWalk GetTlvRecord(const std::uint8_t* p, const std::uint8_t* end, char tag[4], const std::uint8_t** data,
                     std::uint32_t* length, const std::uint8_t** next) {
  if (!p || !end || p >= end) return TlvWalk::kCorrupt;
  // Tested before the six-byte header check, because the end byte may be the buffer's last byte.
  if (p[0] == 0) return TlvWalk::kEnd;
  if (end - p < 6) return TlvWalk::kCorrupt;
  // Low byte first: 0x2C 0x01 0x00 gives 0x2C + 0x100 = 300, so the next record starts 306 bytes
  // on.
  const std::uint32_t n = p[3] | (std::uint32_t(p[4]) << 8) | (std::uint32_t(p[5]) << 16);
  if (static_cast<std::uint64_t>(end - p - 6) < n) return TlvWalk::kCorrupt;
  tag[0] = static_cast<char>(p[0]);
  tag[1] = static_cast<char>(p[1]);
  tag[2] = static_cast<char>(p[2]);
  tag[3] = '\0';
  *data = p + 6;
  *length = n;
  *next = p + 6 + n;
  return TlvWalk::kRecord;
}
