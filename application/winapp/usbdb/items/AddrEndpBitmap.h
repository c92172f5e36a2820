// Which endpoints of which device addresses a view shows: for each address 0..127 an IN mask and
// an OUT mask (in this order), bit n selecting endpoint n (512 bytes in all).
#pragma once

#include <cstdint>

struct AddrEndpBitmap {
  struct Masks {
    std::uint16_t in;
    std::uint16_t out;
  };
  Masks entries[128];

  // Every endpoint of every address selected.
  void SelectAll() {
    for (auto& e : entries) e.in = e.out = 0xFFFF;
  }
  bool AllSelected() const {
    for (const auto& e : entries)
      if (e.in != 0xFFFF || e.out != 0xFFFF) return false;
    return true;
  }

  // True when the endpoint (its low four bits: 0xFF from an unreadable token tests endpoint
  // 15) is selected in the address's IN mask (in) or OUT mask. The caller passes an address
  // below 128.
  static bool TestEndpoint(const AddrEndpBitmap& bitmap, std::uint8_t address, bool in, std::uint8_t endpoint) {
    const Masks& m = bitmap.entries[address & 0x7F];
    return (((in ? m.in : m.out) >> (endpoint & 0x0F)) & 1) != 0;
  }
};
static_assert(sizeof(AddrEndpBitmap) == 512);
