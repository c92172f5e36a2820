// The database's own store for streams put into it from memory (a converter's output blocks).
// Each stream is copied to the end of one delete-on-release temporary file ("kva" prefix, in
// the capture temp folder) and the database links a read-only window over the copy instead of
// the stream itself, so the giver can reuse its memory at once: the atoms end up in the page
// cache and on disk, not in memory only the database holds.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/objidl.h"

namespace UsbDB {

class InputSpill {
 public:
  // A window over a copy of all of `chunk`'s bytes. False (and nothing changed) when the file
  // cannot be made, the chunk cannot be read, or the copy cannot be written in full: the caller
  // then keeps the chunk itself.
  bool Copy(IStream* chunk, IStream** window);
  // Gives back the room of the last copy when its window was not linked (the next copy
  // overwrites it); any other window is left alone.
  void TakeBack(IStream* window);
  // Lets go of the file; the windows handed out keep it until they are released, the next copy
  // starts a new one.
  void Reset();

 private:
  bool EnsureFile();

  std::mutex lock_;
  ComPtr<IStream> file_;
  std::uint64_t end_ = 0;
  std::uint64_t lastStart_ = 0;
  IStream* last_ = nullptr;  // the last window handed out, only compared
  std::vector<std::uint8_t> buffer_;
};

}  // namespace UsbDB
