// The capture run's queue of captured data as the packet database sees it, and the notice the
// database gives the run when the document's byte limit is reached.
#pragma once

#include "platform/com/objidl.h"

struct IPacketStreamQueue : IUnknown {
  static constexpr IID iid = MakeGuid("C8A3E5B2-61F4-4D0B-9E27-3A5B8C1D7F40");
  // Appends a chunk and tells the consumer.
  virtual bool PushStream(IStream* chunk) = 0;
  // Takes up to `maxBytes` queued bytes from the head as one stream (splitting a queued chunk
  // when needed) and lowers the queued total by the count. Flag bit 0 lets the queue move its
  // cut to a capture-record boundary. True on success (`*stream` null when nothing was taken),
  // false on failure.
  virtual bool Pop(ULONG maxBytes, ULONG flags, ULONG* bytes, IStream** stream) = 0;
  // True after a pop with flag bit 0 that took nothing because the record boundary may lie in
  // bytes not yet queued: the consumer pops again once more bytes are queued.
  virtual bool BoundaryPending() { return false; }

 protected:
  ~IPacketStreamQueue() = default;
};

inline constexpr ULONG kPopToRecordBoundary = 1;

struct INotifyLimitation : IUnknown {
  static constexpr IID iid = MakeGuid("4F1B9D63-2C7E-48A5-B0D1-96E3A7C24B58");
  // The document's byte limit is reached: the run hands no further data to the queue.
  virtual bool LimitReached() = 0;

 protected:
  ~INotifyLimitation() = default;
};
