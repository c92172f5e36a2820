// SHA-1 (FIPS 180-1) in the usual three steps.
#pragma once

#include <cstdint>

struct Sha1Context {
  std::uint32_t count[2];  // bytes added so far, low word first
  std::uint32_t state[5];  // chaining words
  std::uint8_t block[64];  // bytes of the current, incomplete block
};

void Sha1Init(Sha1Context* ctx);
// Adds `length` bytes; a length of 0 does nothing.
void Sha1Update(Sha1Context* ctx, const void* bytes, std::uint32_t length);
// Pads, and writes the digest (the chaining words, most significant byte first).
void Sha1Final(Sha1Context* ctx, std::uint8_t digest[20]);
// The compression step over one 64-byte block.
void Sha1Transform(Sha1Context* ctx, const std::uint8_t block[64]);
