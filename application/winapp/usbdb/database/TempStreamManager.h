// Temporary streams for captured data. A temp stream is an IStream over a chained stream that
// starts without segments; whenever a write finds no room it asks its manager for a new
// segment, a delete-on-release temporary file ("kvt" prefix) in the manager's folder. A segment
// nobody uses any more goes back to the manager's pool, which releases (and so deletes) what it
// holds the next time it makes a segment, so the thread dropping a chunk never deletes files.
// The manager also watches the free space of the temporary folder's volume.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "application/winapp/foundation/RCObject.h"
#include "application/winapp/foundation/streams/ChainedStream.h"
#include "application/winapp/foundation/streams/Defragmenter.h"
#include "platform/com/comptr.h"
#include "platform/win/sync.h"

namespace UsbDB {

// Asked of a stream to learn that its bytes already live in temporary files: a manager's temp
// stream answers it with its IStream.
inline constexpr IID IID_TempFileBackedStream = MakeGuid("5B2E9A71-0C4D-4F38-A6E1-93D7C2B8F045");

// One segment in a manager's pool.
struct ITempStreamEntry : IUnknown {
  static constexpr IID iid = MakeGuid("8E1B6F3D-29A4-4C07-B5D8-61E0F3A9C2B7");
  // Keeps the return path and hands out the segment's stream part.
  virtual bool Attach(struct IReturnStream* returnPath, IStream** out) = 0;
  virtual bool Recycle() = 0;

 protected:
  ~ITempStreamEntry() = default;
};

// Where a segment goes when its stream's last user lets go.
struct IReturnStream : IUnknown {
  static constexpr IID iid = MakeGuid("C47A0E92-5D13-4B8F-9A26-F08B3D51E6C4");
  virtual bool ReturnStream(ITempStreamEntry* entry) = 0;

 protected:
  ~IReturnStream() = default;
};

// The manager as its temp streams see it.
struct ITemporaryStreamManagerInternal : IUnknown {
  static constexpr IID iid = MakeGuid("1F6D8C47-B3E2-4A95-8D10-7C2E5B9A4F63");
  virtual bool GetSegmentStream(IStream** out) = 0;

 protected:
  ~ITemporaryStreamManagerInternal() = default;
};

// Free space of the volume holding a folder, in bytes; false when it cannot be queried.
using FreeSpaceProbe = std::function<bool(const std::string& folder, std::uint64_t* freeBytes)>;
// Test hook: replaces the statvfs probe of every manager (an empty function restores it).
void SetFreeSpaceProbeForTest(FreeSpaceProbe probe);

// Makes the manager with `memoryCount` memory segments of `memorySize` bytes made in advance
// (the application passes 0 and 0), the folder for temporary files and the low-space threshold
// in bytes (high << 32 | low). False when a memory segment cannot be made.
bool CreateTempStreamManager(ULONG memorySize, ULONG memoryCount, const char* folder, ULONG thresholdLow,
                             ULONG thresholdHigh, ITemporaryStreamManager** out);

// The manager of the application: files in the capture temp folder (the system temp folder
// when that is unknown), the threshold lowSpaceSizeMB (the temporary settings' LowSpaceSize)
// times 0x100000 bytes, no memory segments.
bool CreateApplicationTempStreamManager(ULONG lowSpaceSizeMB, ITemporaryStreamManager** out);

}  // namespace UsbDB
