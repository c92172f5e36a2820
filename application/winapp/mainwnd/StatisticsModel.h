// What the statistics dialog shows, without a window: the column kinds and their values per
// display mode, the row keys and texts of the grid, the scope list with its tips, the column list
// kept in the profile, and the map that finds a grid row by its key whatever order the rows are
// sorted in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "application/winapp/mainwnd/UsbStatistics.h"

namespace statistics {

inline constexpr int kColumnKinds = 31;
// The header text of each column kind.
extern const char* const kColumnHeaders[kColumnKinds];
// Kinds 0, 1, 2, 3, 9, 6, 7, 8.
const std::vector<std::uint32_t>& DefaultColumns();

enum DisplayMode { kModeCount = 0, kModeBytes = 1, kModeRate = 2 };

// The value of a column kind for a node: a count in mode 0, bytes in modes 1 and 2; none for a
// kind without a value in that mode (PING and CRC errors have no bytes) or a kind out of range.
std::optional<std::uint64_t> ColumnValue(const StatisticByTransaction& node, std::uint32_t kind, int mode);

// The text of a cell and its sort value: counts and bytes as they stand, the rate as bytes per
// second over the span (ns); an empty text (value 0) without a value or, in rate mode, without a
// span.
std::string CellText(std::optional<std::uint64_t> value, int mode, std::uint64_t span, std::uint64_t* data);

// Grid row keys: address rows address x 256, endpoint rows address x 256 + 128 + endpoint, so
// each address row is followed by its endpoint rows and "no token" (128) comes last.
std::uint32_t AddressRowKey(unsigned address);
std::uint32_t EndpointRowKey(unsigned address, unsigned endpoint);
std::string AddressRowText(unsigned address);
std::string EndpointRowText(unsigned address, unsigned endpoint);

// Profile section "Statistic", binary entry "Items": the column kinds as u32 values. Kinds above
// 30 are dropped; an entry whose size is not a multiple of 4 counts as absent (default list).
inline constexpr const char* kStatisticSection = "Statistic";
inline constexpr const char* kItemsKey = "Items";
std::vector<std::uint32_t> ParseColumnKinds(const std::optional<std::vector<std::uint8_t>>& entry);
std::vector<std::uint32_t> LoadColumnKinds();
void SaveColumnKinds(const std::vector<std::uint32_t>& kinds);
// The binary entry as the profile keeps it (two hexadecimal digits a byte); none when absent or
// not hexadecimal.
std::optional<std::vector<std::uint8_t>> ReadProfileBinary(const char* section, const char* key);
void WriteProfileBinary(const char* section, const char* key, const std::vector<std::uint8_t>& bytes);

// Scope keys.
inline constexpr std::uint32_t kScopeWhole = 0xFFFFFFFF;
inline constexpr std::uint32_t kScopeSelection = 0;
inline constexpr std::uint32_t MarkPairKey(unsigned j, unsigned k) { return (j << 16) | k; }

struct ScopeEntry {
  std::string text;
  std::uint32_t key;
  friend bool operator==(const ScopeEntry&, const ScopeEntry&) = default;
};
// The whole log; the selection when there is one; then every pair of marks j < k (numbers 1 to
// 99) that both have a row (`markHasRow` takes the mark index, number - 1).
std::vector<ScopeEntry> BuildScopeList(bool hasSelection, const std::function<bool(unsigned index)>& markHasRow);
// The tip of a scope; `comment` gives the comment of a mark index.
std::string ScopeTipText(std::uint32_t key, const std::function<std::string(unsigned index)>& comment);
// Cut to the 79 characters the tip buffer holds.
std::string CutTipText(const std::string& text);

// The rows a scope stands for, in order (a selection or a mark pair may be given backwards);
// false for an empty view, no selection, or a mark without a row. `selection` holds the first
// selection range; `markRow` gives the row of a mark index.
struct ScopeRows {
  ULONG first = 0, last = 0;
};
bool ResolveScopeRows(std::uint32_t key, ULONG rowCount, const std::optional<ScopeRows>& selection,
                      const std::function<bool(unsigned index, ULONG* row)>& markRow, ScopeRows* out);
// The time from the first packet of the rows to the last (ns, unit ticks x 1000 / 60): forward
// from `first` to the first row that is not a bus event, backward from `last` likewise. False
// when only bus events are found; a span of 0 when a packet has no start time.
bool ScopeTimeSpan(UsbDB::IUsbViewDatabase* view, UsbDB::IUsbDataBase* db, const ScopeRows& rows, std::uint64_t* span);

// The grid rows by key. New rows go in key order while the rows have not been sorted; after a
// sort by a column they are appended. Row 0 of the grid is the first data row.
class GridRowIndex {
 public:
  // The row of the key, or -1.
  int Find(std::uint32_t key) const;
  // Where a new row with this key goes; the rows at and after it move down one.
  int Insert(std::uint32_t key);
  // After the rows were reordered: `keys` in their new row order.
  void Reorder(const std::vector<std::uint32_t>& keys);
  void Clear();
  const std::vector<std::uint32_t>& Keys() const { return keys_; }
  bool Sorted() const { return sorted_; }

 private:
  std::vector<std::uint32_t> keys_;
  std::unordered_map<std::uint32_t, int> rows_;
  bool sorted_ = false;
};

}  // namespace statistics
