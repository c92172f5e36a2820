/*
 * Computes a digest from input that may arrive in pieces. Sha1Init must come first; Sha1Update
 * then gathers bytes in the context and runs Sha1Transform for each full block, and Sha1Final
 * sends the padding and the length through Sha1Update too. Sha1Final does not reset the context,
 * so another message needs a new Sha1Init.
 */
#include "application/winapp/foundation/Sha1.h"

#include <cstring>

namespace {
constexpr std::uint32_t Rol(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
}  // namespace

void Sha1Init(Sha1Context* ctx) {
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xEFCDAB89;
  ctx->state[2] = 0x98BADCFE;
  ctx->state[3] = 0x10325476;
  ctx->state[4] = 0xC3D2E1F0;
}

void Sha1Transform(Sha1Context* ctx, const std::uint8_t block[64]) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = (std::uint32_t(block[4 * i]) << 24) | (std::uint32_t(block[4 * i + 1]) << 16) |
           (std::uint32_t(block[4 * i + 2]) << 8) | block[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

  std::uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3], e = ctx->state[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const std::uint32_t t = Rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = t;
  }
  ctx->state[0] += a;
  ctx->state[1] += b;
  ctx->state[2] += c;
  ctx->state[3] += d;
  ctx->state[4] += e;
}

void Sha1Update(Sha1Context* ctx, const void* bytes, std::uint32_t length) {
  if (length == 0) return;
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  const std::uint32_t k = ctx->count[0] & 63;
  ctx->count[0] += length;
  // A sum smaller than what was added has wrapped, so one is carried into the high word.
  if (ctx->count[0] < length) ++ctx->count[1];

  std::uint32_t i = 0;
  // With 60 bytes waiting and 70 added, 4 complete the waiting block, the next 64 are read
  // straight from the input, and the last 2 are kept.
  if (k + length >= 64) {
    if (k > 0) {
      i = 64 - k;
      std::memcpy(ctx->block + k, in, i);
      Sha1Transform(ctx, ctx->block);
    }
    for (; i + 64 <= length; i += 64) Sha1Transform(ctx, in + i);
    std::memcpy(ctx->block, in + i, length - i);
  } else {
    std::memcpy(ctx->block + k, in, length);
  }
}

void Sha1Final(Sha1Context* ctx, std::uint8_t digest[20]) {
  // Taken before the padding, which Sha1Update also counts.
  const std::uint64_t bits = ((std::uint64_t(ctx->count[1]) << 32) | ctx->count[0]) << 3;
  std::uint8_t countBytes[8];
  for (int i = 0; i < 8; ++i) countBytes[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  static const std::uint8_t kPad[64] = {0x80};
  const std::uint32_t k = ctx->count[0] & 63;
  // Fills up to byte 56 of a block, leaving 8 for the length: 55 waiting bytes take 1 of padding,
  // while 56 take 64 and spill into a second block.
  Sha1Update(ctx, kPad, k < 56 ? 56 - k : 120 - k);
  Sha1Update(ctx, countBytes, 8);
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<std::uint8_t>(ctx->state[i / 4] >> (24 - 8 * (i % 4)));
}
