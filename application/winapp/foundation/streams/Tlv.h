// Tagged records: a 3-byte tag (first byte never 0), a 24-bit little-endian data length and the
// data, back to back without padding. A list of records ends with a zero byte where the next
// tag would begin; the owner of the list writes that byte.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kMaxTlvLength = 0xFFFFFF;

// Writes one record at out (with measure false) and answers the pointer just past it
// (out + 6 + n). With measure true nothing is written: run a list through with out = null to
// learn its length. A length above kMaxTlvLength does not fit the field: nothing is written
// and the answer is null.
std::uint8_t* PutTlvRecord(std::uint8_t* out, const char* tag, const void* data, std::uint32_t n, bool measure);
// The same for a zero-terminated text, its terminator included in the data.
std::uint8_t* PutTlvString(std::uint8_t* out, const char* tag, const char* text, bool measure);

enum class TlvWalk {
  kRecord,   // a record was read; the answer points at the next one
  kEnd,      // the zero byte that ends the list
  kCorrupt,  // the buffer ends inside a record or before the end byte
};

// Reads the record at p inside a buffer that ends at `end`. On kRecord: tag gets the three tag
// characters and a terminating zero, *data and *length the record's data, *next the following
// record. On kEnd and kCorrupt the outputs are left untouched.
TlvWalk GetTlvRecord(const std::uint8_t* p, const std::uint8_t* end, char tag[4], const std::uint8_t** data,
                     std::uint32_t* length, const std::uint8_t** next);
