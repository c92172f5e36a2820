// Background consolidation of chained streams. One process-wide manager with one
// lowest-priority worker thread takes chained streams from a queue (each Append of a chained
// stream queues its segment list) and runs one step at a time on each, moving at most 2 MiB
// from the second segment to a writable temporary stream placed in front, until the content
// lives in that one stream. Streams take turns, so a long capture is consolidated while it is
// still being written and read.
#pragma once

#include "application/winapp/foundation/streams/ChainedStream.h"
#include "platform/com/objidl.h"

// The process-wide source of temporary streams (chunks of captured data and the
// defragmenter's front segments), watching the free space of the temporary folder.
struct ITemporaryStreamManager : IUnknown {
  static constexpr IID iid = MakeGuid("A3F04C2E-7B19-4D5A-9E61-2C8B0D47F1A5");
  // A new temporary stream that owns no file until its first write.
  virtual bool CreateTempStream(IStream** out) = 0;
  // 1 once per fall of the free space below the threshold, 0 otherwise, E_FAIL when the
  // volume cannot be queried.
  virtual HRESULT CheckFreeSpace() = 0;
  // New temporary files are made in this folder from now on (UTF-8).
  virtual HRESULT SetFolder(const char* folder) = 0;
  // The threshold in bytes becomes high << 32 | low.
  virtual HRESULT SetThreshold(ULONG low, ULONG high) = 0;
  // Forgets the low-space state.
  virtual HRESULT ResetLowSpace() = 0;

 protected:
  ~ITemporaryStreamManager() = default;
};

// String-table number of the text reported when a step fails.
inline constexpr UINT kDefragFailureStringId = 236;

// Makes the process-wide manager over temps (taking a reference) unless it exists. True.
bool StartDefragManager(ITemporaryStreamManager* temps);
// Drops the process-wide manager; its worker stops and queued lists are released. True.
bool StopDefragManager();

// Receives a failed step's result, the string number 236 and the list's DefragMeasure; the
// application routes it to its error-report queue. Null: failures are not reported.
using DefragFailureReporter = void (*)(HRESULT result, UINT stringId, DWORD measure);
void SetDefragFailureReporter(DefragFailureReporter reporter);

// Waits until the queue is empty and no step runs (tests); false after timeoutMs.
bool WaitDefragIdle(DWORD timeoutMs);
