/*
 * Keeps found rows, packets and data spans in three lists and answers lookups on them. Add only
 * appends and marks the lists as unsorted; the next lookup by row or packet sorts all three, so a
 * run of adds costs one sort. The binary searches depend on that order.
 */
#include "application/winapp/search/HilightItems.h"

#include <algorithm>
#include <new>

namespace search {

bool HilightItems::GetRowRange(std::uint32_t* lowest, std::uint32_t* highest) {
  if (lowest) *lowest = lowest_;
  if (highest) *highest = highest_;
  return true;
}

void HilightItems::Sort() {
  if (!unsorted_) return;
  auto byRow = [](const HilightItem& a, const HilightItem& b) { return a.row < b.row; };
  std::sort(rows_.begin(), rows_.end(), byRow);
  std::sort(packets_.begin(), packets_.end(),
            [](const HilightItem& a, const HilightItem& b) { return a.packet < b.packet; });
  std::sort(spans_.begin(), spans_.end(), byRow);
  unsorted_ = false;
}

// Only whole-row items count; a row with just a packet or a span gives false.
bool HilightItems::HasRow(std::uint32_t row) {
  Sort();
  return std::binary_search(rows_.begin(), rows_.end(), HilightItem{kHilightRow, row, 0, 0, 0},
                            [](const HilightItem& a, const HilightItem& b) { return a.row < b.row; });
}

bool HilightItems::HasPacket(std::uint32_t packet) {
  Sort();
  return std::binary_search(packets_.begin(), packets_.end(), HilightItem{kHilightPacket, 0, packet, 0, 0},
                            [](const HilightItem& a, const HilightItem& b) { return a.packet < b.packet; });
}

bool HilightItems::FindDataSpan(std::uint32_t row, std::uint16_t* firstByte, std::uint16_t* count) {
  Sort();
  const auto it = std::lower_bound(spans_.begin(), spans_.end(), row,
                                   [](const HilightItem& a, std::uint32_t r) { return a.row < r; });
  // lower_bound stops at the first span whose row is not smaller, which can be a later row: with
  // rows 3 and 7, a search for 5 lands on 7.
  if (it == spans_.end() || it->row != row) return false;
  if (firstByte) *firstByte = it->firstByte;
  if (count) *count = it->count;
  return true;
}

bool HilightItems::GetDataSpan(std::uint32_t i, std::uint32_t* row, std::uint32_t* packet, std::uint16_t* firstByte,
                               std::uint16_t* count) {
  // An index is steady only between sorts, as a lookup after an Add can move the spans.
  if (i >= spans_.size()) return false;
  const HilightItem& s = spans_[i];
  if (row) *row = s.row;
  if (packet) *packet = s.packet;
  if (firstByte) *firstByte = s.firstByte;
  if (count) *count = s.count;
  return true;
}

bool HilightItems::Add(const HilightItem& item) {
  std::vector<HilightItem>* list = nullptr;
  switch (item.kind) {
    case kHilightRow: list = &rows_; break;
    case kHilightPacket: list = &packets_; break;
    case kHilightDataSpan: list = &spans_; break;
    default: PELMOR_REPORT_INTERNAL_ERROR(); return false;
  }
  try {
    list->push_back(item);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Packets and spans widen the range too. A failed push_back has returned by now and leaves it
  // unchanged.
  lowest_ = std::min(lowest_, item.row);
  highest_ = std::max(highest_, item.row);
  unsorted_ = true;
  return true;
}

bool CreateHilightItems(HilightItems** out) { return RCObject2<HilightItems>::Create(out); }

}  // namespace search
