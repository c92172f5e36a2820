// The object tree a template file becomes: a list of groups, each group a list of patterns,
// each pattern a sequence of pattern units. Objects are used only through the interface they
// were made as (their QueryInterface answers no identifier).
#pragma once

#include <cstdint>

#include "application/winapp/usbdb/items/AddrEndpBitmap.h"
#include "platform/com/unknown.h"

namespace search {

// One compiled byte of a unit: bits 0-7 value, 8-15 mask (1: the data bit must equal the
// value bit), 16-23 wildcard mask (1: the user supplies the bit at search time).
using PatternEntry = std::uint32_t;

inline constexpr PatternEntry MakePatternEntry(unsigned value, unsigned mask, unsigned wildcard) {
  return (value & 0xFF) | (mask & 0xFF) << 8 | (wildcard & 0xFF) << 16;
}

enum FindPatternUnitKind : int {
  kUnitHex = 0,
  kUnitBin = 1,
  kUnitDec = 2,
  kUnitText = 3,
};

struct IFindPatternUnit : IUnknown {
  virtual bool HasWildcard() = 0;
  virtual int GetKind() = 0;
  // The label, or an empty text.
  virtual const char* GetLabel() = 0;
  // Writes the bit offset and the addresses of the value and mask bytes through the arguments
  // given; answers the bit count.
  virtual int GetBits(int* bitOffset, const std::uint8_t** values, const std::uint8_t** masks) = 0;

 protected:
  ~IFindPatternUnit() = default;
};

struct IString : IUnknown {
  virtual const char* GetText() = 0;

 protected:
  ~IString() = default;
};

struct IFindPattern : IUnknown {
  virtual const char* GetLabel() = 0;
  virtual int GetBitCount() = 0;
  // Composes the units' bits into (GetBitCount() + 7) / 8 value and mask bytes.
  virtual bool ComposeData(std::uint8_t* values, std::uint8_t* masks, std::uint8_t* anchored) = 0;
  // The label of the index-th unit that takes user input (null past the last one).
  virtual const char* GetWildcardUnit(unsigned index, int* kind, int* bitOffset, int* bitCount) = 0;
  // The shape-code list (each code ended by NUL, the list by an empty code) and the endpoint
  // set; false when the buffer cannot hold the list.
  virtual bool GetSearchCriteria(char* buffer, int bufferSize, AddrEndpBitmap* endpoints) = 0;

 protected:
  ~IFindPattern() = default;
};

struct IFindGroup : IUnknown {
  virtual const char* GetLabel() = 0;
  virtual bool GetPattern(unsigned index, IFindPattern** out) = 0;

 protected:
  ~IFindGroup() = default;
};

struct IFindTemplateList : IUnknown {
  virtual bool GetGroup(unsigned index, IFindGroup** out) = 0;
  // Appends the groups of another list (never the list itself).
  virtual bool AppendList(IFindTemplateList* other) = 0;

 protected:
  ~IFindTemplateList() = default;
};

}  // namespace search
