// The marks of a log document: 99 numbered entries, each with the key of the marked item and a
// comment, an index from key to number and the observers told of every change; and the mapper a
// log view keeps from its rows to the mark numbers on them.
#pragma once

#include <cstdint>

#include "application/winapp/foundation/ui/Texts.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

namespace UsbDB {
struct IUsbDataBase;
}

inline constexpr ULONG kMarkCount = 99;

// Told of every mark set or removed (a log view implements it).
struct IMarkChangeCallback : IUnknown {
  virtual void SetMark(ULONG number, ULONG key) = 0;
  virtual void RemoveMark(ULONG number) = 0;

 protected:
  ~IMarkChangeCallback() = default;
};

// Numbers are 0..98 (kMarkCount - 1); a number outside that range is refused with E_INVALIDARG
// (false for IsMarkFree) and changes nothing.
struct IMarkingList : IUnknown {
  // Adds the observer (once) or removes it.
  virtual void Advise(IMarkChangeCallback* observer, bool add) = 0;
  // Frees every entry without telling the observers.
  virtual void RemoveAll() = 0;
  // The lowest free number at or above `first` (0..99): S_OK, or S_FALSE when none is free.
  virtual HRESULT FindFreeMark(ULONG* number, ULONG first) = 0;
  // Sets entry `number` to {key, comment (the shared empty text when null)}. The entry's earlier
  // key is dropped from the index, and another entry that held `key` is freed (its observers
  // told), so one key maps to one mark.
  virtual HRESULT SetMark(ULONG number, ULONG key, IStringEx* comment) = 0;
  // S_FALSE for a free entry (nothing written); S_OK with the key and a new comment reference.
  virtual HRESULT GetMark(ULONG number, ULONG* key, IStringEx** comment) = 0;
  virtual HRESULT FindMarkByKey(ULONG key, ULONG* number, IStringEx** comment) = 0;
  virtual bool IsMarkFree(ULONG number) = 0;
  // S_FALSE for a free entry; else frees it and tells the observers.
  virtual HRESULT RemoveMark(ULONG number) = 0;
  virtual int GetMarkCount() = 0;
  // A copy of the used entries over the same database, without observers.
  virtual HRESULT Clone(IMarkingList** out) = 0;

 protected:
  ~IMarkingList() = default;
};

// A new empty list keeping `database` (may be null) for its life and its clones.
bool CreateMarkingList(UsbDB::IUsbDataBase* database, IMarkingList** out);

// A view's index from rows (keys) to the mark numbers (values) on them.
struct IMarkingMapper : IUnknown {
  virtual int GetCount() = 0;
  virtual void Clear() = 0;
  virtual bool Add(LONG value, ULONG key) = 0;
  virtual bool FindKeyOf(LONG value, ULONG* key) = 0;
  // The values of the node with `key` or, when not exact, of the first node with a greater key.
  // The pointer and count stay valid until the mapper next changes.
  virtual bool Lookup(ULONG key, const LONG** values, ULONG* count, bool exact) = 0;
  virtual bool Remove(LONG value) = 0;

 protected:
  ~IMarkingMapper() = default;
};

bool CreateMarkingMapper(IMarkingMapper** out);
