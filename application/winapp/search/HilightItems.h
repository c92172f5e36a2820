// Highlight sets: what of the log view is painted as found (whole rows, single packets, spans
// of data bytes in a packet). Producers fill a set through the class; the view only reads it.
#pragma once

#include <cstdint>
#include <vector>

#include "application/winapp/foundation/RCObject.h"
#include "platform/com/unknown.h"

namespace search {

enum HilightItemKind : std::int32_t {
  kHilightRow = 0,
  kHilightPacket = 1,
  kHilightDataSpan = 2,
};

struct HilightItem {
  std::int32_t kind;
  std::uint32_t row;
  std::uint32_t packet;     // kinds 1 and 2
  std::uint16_t firstByte;  // kind 2
  std::uint16_t count;      // kind 2
};

struct IHilightItems : IUnknown {
  static constexpr IID iid = MakeGuid("53B13F16-A890-4AA3-90B4-2FA67EFA100A");
  // An empty set gives 0xFFFFFFFF and 0.
  virtual bool GetRowRange(std::uint32_t* lowest, std::uint32_t* highest) = 0;
  virtual bool HasRow(std::uint32_t row) = 0;
  virtual bool HasPacket(std::uint32_t packet) = 0;
  // The first data span of the row in list order.
  virtual bool FindDataSpan(std::uint32_t row, std::uint16_t* firstByte, std::uint16_t* count) = 0;
  // The i-th data span in the list's present order (no sorting).
  virtual bool GetDataSpan(std::uint32_t i, std::uint32_t* row, std::uint32_t* packet, std::uint16_t* firstByte,
                           std::uint16_t* count) = 0;

 protected:
  ~IHilightItems() = default;
};

class HilightItems : public RCObjectRootEx<RCObjectSingleThreadModel>, public IHilightItems {
 public:
  static constexpr bool kUseBlockPool = true;
  void* FindInterface(REFIID iid) { return InterfaceMap<HilightItems, IHilightItems, IUnknown>::Find(this, iid); }
  static void OnUnknownInterface() { PELMOR_REPORT_INTERNAL_ERROR(); }

  bool GetRowRange(std::uint32_t* lowest, std::uint32_t* highest) override;
  bool HasRow(std::uint32_t row) override;
  bool HasPacket(std::uint32_t packet) override;
  bool FindDataSpan(std::uint32_t row, std::uint16_t* firstByte, std::uint16_t* count) override;
  bool GetDataSpan(std::uint32_t i, std::uint32_t* row, std::uint32_t* packet, std::uint16_t* firstByte,
                   std::uint16_t* count) override;

  // Appends a copy to the list of its kind and widens the row range; an item of another kind
  // is an internal error (false).
  bool Add(const HilightItem& item);
  bool AddRow(std::uint32_t row) { return Add({kHilightRow, row, 0, 0, 0}); }
  bool AddPacket(std::uint32_t row, std::uint32_t packet) { return Add({kHilightPacket, row, packet, 0, 0}); }
  bool AddDataSpan(std::uint32_t row, std::uint32_t packet, std::uint16_t firstByte, std::uint16_t count) {
    return Add({kHilightDataSpan, row, packet, firstByte, count});
  }
  bool IsEmpty() const { return rows_.empty() && packets_.empty() && spans_.empty(); }

 protected:
  HilightItems() = default;
  ~HilightItems() = default;

 private:
  void Sort();

  bool unsorted_ = false;
  std::uint32_t lowest_ = 0xFFFFFFFF;
  std::uint32_t highest_ = 0;
  std::vector<HilightItem> rows_;
  std::vector<HilightItem> packets_;
  std::vector<HilightItem> spans_;
};

// A new empty set with one reference; false when it cannot be had.
bool CreateHilightItems(HilightItems** out);

}  // namespace search
