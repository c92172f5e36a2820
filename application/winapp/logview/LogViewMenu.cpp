#include "application/winapp/logview/LogViewMenu.h"

UINT QuickFilterTextId(std::uint32_t code) {
  switch (code & kQfKindMask) {
    case kQfAddress: return 227;
    case kQfControlEndpoint: return 228;
    case kQfInEndpoint: return 229;
    case kQfOutEndpoint: return 230;
    case kQfEndpoint: return 231;
    case kQfPing: return 232;
    case kQfInNak: return 233;
    case kQfOutNak: return 234;
    case kQfIdle: return 235;
    case kQfOnlyAddress: return 248;
    case kQfOnlyControl: return 249;
    case kQfOnlyIn: return 251;
    case kQfOnlyOut: return 250;
    case kQfOnlyEndpoint: return 252;
    default: return 0;
  }
}

UINT QuickFilterHelpId(std::uint32_t code) {
  switch (code & kQfKindMask) {
    case kQfAddress: return 63380;
    case kQfControlEndpoint: return 63381;
    case kQfInEndpoint: return 63382;
    case kQfOutEndpoint: return 63383;
    case kQfEndpoint: return 63384;
    case kQfPing: return 63385;
    case kQfInNak: return 63386;
    case kQfOutNak: return 63387;
    case kQfIdle: return 63388;
    case kQfOnlyAddress: return 63389;
    case kQfOnlyControl: return 63390;
    case kQfOnlyIn: return 63391;
    case kQfOnlyOut: return 63392;
    case kQfOnlyEndpoint: return 63393;
    default: return 0;
  }
}

std::vector<std::uint32_t> TransactionQuickFilterCodes(BYTE tokenPid, BYTE address, BYTE endpoint, BYTE handshakePid) {
  constexpr BYTE kIn = 0x69, kOut = 0xE1, kPing = 0xB4, kNak = 0x5A;
  const std::uint32_t a = static_cast<std::uint32_t>(address & 0x7F) << 4;
  const std::uint32_t e = endpoint & 0xF;
  std::vector<std::uint32_t> codes;
  codes.push_back(kQfAddress | a);
  if (e != 0)
    codes.push_back((tokenPid == kIn ? kQfInEndpoint : tokenPid == kOut ? kQfOutEndpoint : kQfEndpoint) | a | e);
  else
    codes.push_back(kQfControlEndpoint | a);
  codes.push_back(kQfOnlyAddress | a);
  if (e != 0)
    codes.push_back((tokenPid == kIn ? kQfOnlyIn : tokenPid == kOut ? kQfOnlyOut : kQfOnlyEndpoint) | a | e);
  else
    codes.push_back(kQfOnlyControl | a);
  if (tokenPid == kPing) codes.push_back(kQfPing);
  if (handshakePid == kNak && tokenPid == kIn) codes.push_back(kQfInNak);
  if (handshakePid == kNak && tokenPid == kOut) codes.push_back(kQfOutNak);
  return codes;
}

QuickFilterCodeList& QuickFilterCodeList::Instance() {
  static QuickFilterCodeList list;
  return list;
}

UINT QuickFilterCodeList::Add(std::uint32_t code) {
  if (QuickFilterTextId(code) == 0 || kQuickFilterFirstId + codes_.size() > kQuickFilterLastId) return 0;
  codes_.push_back(code);
  return static_cast<UINT>(kQuickFilterFirstId + codes_.size() - 1);
}

bool QuickFilterCodeList::CodeOf(UINT id, std::uint32_t* code) const {
  if (id < kQuickFilterFirstId || id - kQuickFilterFirstId >= codes_.size()) return false;
  *code = codes_[id - kQuickFilterFirstId];
  return true;
}

QuickFilterAction QuickFilterActionOf(std::uint32_t code) {
  QuickFilterAction action;
  const std::uint32_t kind = code & kQfKindMask;
  const auto bit = static_cast<std::uint16_t>(1u << QuickFilterEndpoint(code));
  action.address = QuickFilterAddress(code);
  if (kind >= kQfAddress && kind <= kQfIdle) {
    action.kind = QuickFilterAction::kRequest;
  } else if (kind >= kQfOnlyAddress && kind <= kQfOnlyEndpoint) {
    action.kind = QuickFilterAction::kShowOnly;
    switch (kind) {
      case kQfOnlyAddress: action.inMask = action.outMask = 0xFFFF; break;
      case kQfOnlyIn: action.inMask = bit; break;
      case kQfOnlyOut: action.outMask = bit; break;
      default: action.inMask = action.outMask = bit; break;
    }
  }
  return action;
}

void ShowOnlyAddress(AddrEndpBitmap* bitmap, std::uint32_t address, std::uint16_t inMask, std::uint16_t outMask) {
  for (auto& e : bitmap->entries) e.in = e.out = 0;
  bitmap->entries[address & 0x7F] = AddrEndpBitmap::Masks{inMask, outMask};
}
