// The quick-filter part of the log view's context menu, apart from any window: the codes the
// transaction under the mouse offers (kind | address << 4 | endpoint), the list that maps menu
// ids 47104 + i to them, and the endpoint masks of "show only this address".
#pragma once

#include <cstdint>
#include <vector>

#include "application/winapp/usbdb/items/AddrEndpBitmap.h"
#include "platform/com/types.h"

inline constexpr UINT kQuickFilterFirstId = 47104;
inline constexpr UINT kQuickFilterLastId = 47359;

enum QuickFilterKind : std::uint32_t {
  kQfAddress = 0x10000,
  kQfControlEndpoint = 0x20000,
  kQfInEndpoint = 0x30000,
  kQfOutEndpoint = 0x40000,
  kQfEndpoint = 0x50000,
  kQfPing = 0x60000,
  kQfInNak = 0x70000,
  kQfOutNak = 0x80000,
  kQfIdle = 0x90000,
  kQfOnlyAddress = 0x100000,
  kQfOnlyControl = 0x110000,
  kQfOnlyIn = 0x120000,
  kQfOnlyOut = 0x130000,
  kQfOnlyEndpoint = 0x140000,
};
inline constexpr std::uint32_t kQfKindMask = 0xFFFF0000;

inline std::uint32_t QuickFilterAddress(std::uint32_t code) { return (code >> 4) & 0x7F; }
inline std::uint32_t QuickFilterEndpoint(std::uint32_t code) { return code & 0xF; }

// The string of a code's menu text (227-235, 248-252); 0 for a code outside the table.
UINT QuickFilterTextId(std::uint32_t code);
// The string of a code's help text, shown while its menu item is highlighted (63380-63393); 0 for a
// code outside the table.
UINT QuickFilterHelpId(std::uint32_t code);

// The codes a transaction row offers, in menu order: its token (PID, address, endpoint) and its
// handshake PID (0 for none).
std::vector<std::uint32_t> TransactionQuickFilterCodes(BYTE tokenPid, BYTE address, BYTE endpoint, BYTE handshakePid);

// The codes of the menu being shown, process-wide: the item with id 47104 + i stands for code i.
class QuickFilterCodeList {
 public:
  static QuickFilterCodeList& Instance();
  void Clear() { codes_.clear(); }
  // The id the code gets; 0 when the list is full or the code is not in the table.
  UINT Add(std::uint32_t code);
  // The code of a menu id; false for an id beyond the list.
  bool CodeOf(UINT id, std::uint32_t* code) const;
  std::size_t Size() const { return codes_.size(); }

 private:
  std::vector<std::uint32_t> codes_;
};

// What a chosen code does: a request for the quick-filter popup (kinds 0x10000-0x90000), or
// "show only" an address with its IN and OUT masks (kinds 0x100000-0x140000), or nothing.
struct QuickFilterAction {
  enum Kind { kNone, kRequest, kShowOnly } kind = kNone;
  std::uint32_t address = 0;
  std::uint16_t inMask = 0;
  std::uint16_t outMask = 0;
};
QuickFilterAction QuickFilterActionOf(std::uint32_t code);

// Every address hidden but `address`, which gets the two masks.
void ShowOnlyAddress(AddrEndpBitmap* bitmap, std::uint32_t address, std::uint16_t inMask, std::uint16_t outMask);
