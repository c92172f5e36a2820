// The VBUS sample list of a capture: the 4-byte raw values of the VBUS sample events, kept in
// order in a temporary file that is deleted when the list goes.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"

struct IVBusList : IUnknown {
  static constexpr IID iid = MakeGuid("6A2D91C4-F3B8-4E17-8C05-B94E2A7D13F0");
  // Appends one sample (4 bytes); true when appended (the count then grows by one).
  virtual bool Append(const BYTE* record) = 0;
  virtual ULONG GetCount() = 0;
  // Copies sample i (4 bytes); false for an index at or past the count or a failed read.
  virtual bool GetSample(ULONG index, BYTE* record) = 0;

 protected:
  ~IVBusList() = default;
};

inline constexpr ULONG kVBusRecordSize = 4;

// An empty list over a new delete-on-close temporary file in the capture temp folder; false
// when the file cannot be made.
bool CreateVBusTempList(IVBusList** out);
