#include "application/winapp/mainwnd/StatisticsModel.h"

#include <algorithm>
#include <cstdio>

#include "application/winapp/foundation/ui/Texts.h"
#include "application/winapp/usbdb/UsbDataBase.h"
#include "application/winapp/usbdb/items/UsbItemList.h"
#include "application/winapp/usbdb/packets/UsbPacket.h"
#include "application/winapp/usbdb/transactions/SofBlockCache.h"
#include "application/winapp/usbdb/transactions/TransactionPacketIndex.h"
#include "platform/win/profile/profile.h"

namespace statistics {

const char* const kColumnHeaders[kColumnKinds] = {
    "SETUP/*",     "OUT/*",      "IN/*",      "PING",       "*/ACK",     "*/NYET",      "*/NAK",     "*/STALL",
    "*/ERR",       "*/ACK+NYET", "SETUP/ACK", "SETUP/NYET", "SETUP/NAK", "SETUP/STALL", "SETUP/ERR", "OUT/ACK",
    "OUT/NYET",    "OUT/NAK",    "OUT/STALL", "OUT/ERR",    "IN/ACK",    "IN/NYET",     "IN/NAK",    "IN/STALL",
    "IN/ERR",      "PING/ACK",   "PING/NYET", "PING/NAK",   "PING/STALL", "PING/ERR",   "CRC-errors"};

const std::vector<std::uint32_t>& DefaultColumns() {
  static const std::vector<std::uint32_t> kinds = {0, 1, 2, 3, 9, 6, 7, 8};
  return kinds;
}

std::optional<std::uint64_t> ColumnValue(const StatisticByTransaction& node, std::uint32_t kind, int mode) {
  const bool bytes = mode != kModeCount;
  const auto pair = [&](const StatisticByHSType& hs, int h) { return bytes ? hs.Pair(h).bytes : hs.Pair(h).count; };
  if (kind <= 2) {
    const StatisticByTokenType& t = node.TokenNode(static_cast<int>(kind));
    return bytes ? t.Bytes() : t.Count();
  }
  if (kind == 3) {
    if (bytes) return std::nullopt;
    return node.TokenNode(kTokenPing).Count();
  }
  if (kind <= 8) return pair(node.Handshakes(), static_cast<int>(kind - 4));
  if (kind == 9) return pair(node.Handshakes(), kHsAck) + pair(node.Handshakes(), kHsNyet);
  if (kind <= 29) {
    const int token = static_cast<int>((kind - 10) / 5), hs = static_cast<int>((kind - 10) % 5);
    return pair(node.TokenNode(token).Handshakes(), hs);
  }
  if (kind == 30) {
    if (bytes) return std::nullopt;
    return node.Errors();
  }
  return std::nullopt;
}

std::string CellText(std::optional<std::uint64_t> value, int mode, std::uint64_t span, std::uint64_t* data) {
  *data = 0;
  if (!value) return {};
  std::uint64_t shown = *value;
  if (mode == kModeRate) {
    if (span == 0) return {};
    shown = static_cast<std::uint64_t>(static_cast<unsigned __int128>(*value) * 1'000'000'000u / span);
  }
  *data = shown;
  return std::to_string(shown);
}

std::uint32_t AddressRowKey(unsigned address) { return address * 256u; }
std::uint32_t EndpointRowKey(unsigned address, unsigned endpoint) {
  // Endpoints are 0 to 15, 32 without a token, 0xFF when the token could not be read.
  return address * 256u + 128u + std::min(endpoint, 127u);
}

std::string AddressRowText(unsigned address) {
  if (address == kNoTokenAddress) return "ADR ---";
  return "ADR " + std::to_string(address);
}

std::string EndpointRowText(unsigned address, unsigned endpoint) {
  const std::string a = address == kNoTokenAddress ? "---" : std::to_string(address);
  const std::string e = endpoint == kNoTokenEndpoint ? "---" : std::to_string(endpoint);
  return " ADR " + a + "/ENP " + e;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A string-table text, or the fallback when the table has none.
std::string TextOr(UINT id, const char* fallback) {
  std::string s = FormatResourceString(id);
  return s.empty() ? fallback : s;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadProfileBinary(const char* section, const char* key) {
  static const char kAbsent[] = "\x01";
  const std::string text = pelmor::win::GetProfileString(section, key, kAbsent);
  if (text == kAbsent || text.size() % 2) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return bytes;
}

void WriteProfileBinary(const char* section, const char* key, const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  pelmor::win::WriteProfileString(section, key, text);
}

std::vector<std::uint32_t> ParseColumnKinds(const std::optional<std::vector<std::uint8_t>>& entry) {
  if (!entry || entry->size() % 4) return DefaultColumns();
  std::vector<std::uint32_t> kinds;
  for (std::size_t i = 0; i < entry->size(); i += 4) {
    const auto& b = *entry;
    const std::uint32_t v = b[i] | b[i + 1] << 8 | b[i + 2] << 16 | std::uint32_t(b[i + 3]) << 24;
    if (v < kColumnKinds) kinds.push_back(v);
  }
  return kinds;
}

std::vector<std::uint32_t> LoadColumnKinds() { return ParseColumnKinds(ReadProfileBinary(kStatisticSection, kItemsKey)); }

void SaveColumnKinds(const std::vector<std::uint32_t>& kinds) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t k : kinds)
    for (int s = 0; s < 32; s += 8) bytes.push_back(static_cast<std::uint8_t>(k >> s));
  WriteProfileBinary(kStatisticSection, kItemsKey, bytes);
}

std::vector<ScopeEntry> BuildScopeList(bool hasSelection, const std::function<bool(unsigned index)>& markHasRow) {
  std::vector<ScopeEntry> list;
  list.push_back({TextOr(62569, "Within the whole transactions/packets"), kScopeWhole});
  if (hasSelection) list.push_back({TextOr(62570, "Within the selected transactions/packets"), kScopeSelection});
  bool has[100] = {};
  for (unsigned n = 1; n <= 99; ++n) has[n] = markHasRow(n - 1);
  char text[64];
  for (unsigned j = 1; j <= 98; ++j) {
    if (!has[j]) continue;
    for (unsigned k = j + 1; k <= 99; ++k) {
      if (!has[k]) continue;
      std::snprintf(text, sizeof text, "Mark %u - %u", j, k);
      list.push_back({text, MarkPairKey(j, k)});
    }
  }
  return list;
}

namespace {

// Where the first `count` characters of a UTF-8 text end (its size when it is not longer).
std::size_t EndOfCharacters(const std::string& text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) return i;
  return text.size();
}

}  // namespace

std::string ScopeTipText(std::uint32_t key, const std::function<std::string(unsigned index)>& comment) {
  if (key == kScopeWhole) return TextOr(62782, "Whole");
  if (key == kScopeSelection) return TextOr(62783, "Selection");
  const unsigned j = key >> 16, k = key & 0xFFFF;
  std::string text = "Mark" + std::to_string(j) + " comment [" + comment(j - 1) + "]";
  if (EndOfCharacters(text, 99) < text.size()) text += "\r\n";  // 100 characters or more
  text += " - Mark" + std::to_string(k) + " comment [" + comment(k - 1) + "]";
  return text;
}

std::string CutTipText(const std::string& text) { return text.substr(0, EndOfCharacters(text, 79)); }

bool ResolveScopeRows(std::uint32_t key, ULONG rowCount, const std::optional<ScopeRows>& selection,
                      const std::function<bool(unsigned index, ULONG* row)>& markRow, ScopeRows* out) {
  ScopeRows r;
  if (key == kScopeWhole) {
    if (rowCount == 0) return false;
    r = {0, rowCount - 1};
  } else if (key == kScopeSelection) {
    if (!selection) return false;
    r = *selection;
  } else {
    const unsigned j = key >> 16, k = key & 0xFFFF;
    if (j < 1 || k < 1 || !markRow(j - 1, &r.first) || !markRow(k - 1, &r.last)) return false;
  }
  if (r.last < r.first) std::swap(r.first, r.last);
  *out = r;
  return true;
}

namespace {

enum class Found { kPacket, kEvent, kFailed };

// The packet of a row: a SOF row's SOF packet, a transaction row's first (or last) present
// phase; kEvent for a bus-event row.
Found RowPacket(UsbDB::IUsbViewDatabase* view, UsbDB::IUsbDataBase* db, ULONG row, bool last, ULONG* packet) {
  ComPtr<UsbDB::IUsbViewItem> v;
  UsbDB::ViewRowRecord info{};
  if (view->GetItem(row, &v, TRUE) != S_OK || !v || FAILED(v->GetRecord(&info))) return Found::kFailed;
  ComPtr<UsbDB::IUsbItem> item;
  ULONG kind = 0;
  if (db->GetItem(info.itemNumber, &item) != S_OK || !item || FAILED(item->GetKind(&kind))) return Found::kFailed;
  if (kind == UsbDB::kItemSof) {
    ULONG sof = 0;
    UsbDB::SofFrameRecord f{};
    if (FAILED(item->GetSofIndex(&sof)) || db->GetSofRecord(sof, &f) != S_OK) return Found::kFailed;
    *packet = f.firstPacket;
    return Found::kPacket;
  }
  if (kind != UsbDB::kItemTransaction) return Found::kEvent;
  ULONG t = 0;
  ComPtr<UsbDB::IUsbTransaction> tx;
  UsbDB::TransactionRecord rec{};
  if (FAILED(item->GetTransactionIndex(&t)) || db->GetTransaction(t, &tx) != S_OK || !tx || FAILED(tx->GetRecord(&rec)))
    return Found::kFailed;
  static constexpr BYTE kForward[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
  static constexpr BYTE kBackward[] = {0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x40, 0x80};
  for (BYTE bit : last ? kBackward : kForward) {
    if (rec.flags & bit) {
      *packet = GetTransactionPacketIndex(rec, bit);
      return Found::kPacket;
    }
  }
  return Found::kFailed;
}

// The start time of the packet in ns; false without one.
bool PacketTime(UsbDB::IUsbDataBase* db, ULONG packet, std::uint64_t* ns) {
  ComPtr<UsbDB::IUsbPacket2> p;
  ULONG startAtom = 0, endAtom = 0;
  ULONGLONG start = 0, end = 0;
  if (db->GetPacket(packet, &p) != S_OK || !p || FAILED(p->GetTimes(&startAtom, &start, &endAtom, &end)) ||
      startAtom == UsbDB::kNoAtomIndex)
    return false;
  *ns = static_cast<std::uint64_t>(static_cast<unsigned __int128>(start) * 1000 / 60);
  return true;
}

}  // namespace

bool ScopeTimeSpan(UsbDB::IUsbViewDatabase* view, UsbDB::IUsbDataBase* db, const ScopeRows& rows, std::uint64_t* span) {
  ULONG firstPacket = 0, lastPacket = 0;
  bool found = false;
  for (std::uint64_t r = rows.first; r <= rows.last && !found; ++r) {
    const Found f = RowPacket(view, db, static_cast<ULONG>(r), false, &firstPacket);
    if (f == Found::kFailed) return false;
    found = f == Found::kPacket;
  }
  if (!found) return false;
  found = false;
  for (std::int64_t r = rows.last; r >= static_cast<std::int64_t>(rows.first) && !found; --r) {
    const Found f = RowPacket(view, db, static_cast<ULONG>(r), true, &lastPacket);
    if (f == Found::kFailed) return false;
    found = f == Found::kPacket;
  }
  if (!found) return false;
  std::uint64_t t0 = 0, t1 = 0;
  *span = PacketTime(db, firstPacket, &t0) && PacketTime(db, lastPacket, &t1) && t1 > t0 ? t1 - t0 : 0;
  return true;
}

int GridRowIndex::Find(std::uint32_t key) const {
  auto it = rows_.find(key);
  return it == rows_.end() ? -1 : it->second;
}

int GridRowIndex::Insert(std::uint32_t key) {
  int at = static_cast<int>(keys_.size());
  if (!sorted_) at = static_cast<int>(std::upper_bound(keys_.begin(), keys_.end(), key) - keys_.begin());
  keys_.insert(keys_.begin() + at, key);
  for (std::size_t r = at; r < keys_.size(); ++r) rows_[keys_[r]] = static_cast<int>(r);
  return at;
}

void GridRowIndex::Reorder(const std::vector<std::uint32_t>& keys) {
  keys_ = keys;
  rows_.clear();
  for (std::size_t r = 0; r < keys_.size(); ++r) rows_[keys_[r]] = static_cast<int>(r);
  sorted_ = true;
}

void GridRowIndex::Clear() {
  keys_.clear();
  rows_.clear();
  sorted_ = false;
}

}  // namespace statistics
