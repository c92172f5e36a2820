/*
 * Walks a file mapping front to back: GetWindow maps a view only when none is held, and Advance
 * drops it once used up.
 */
#include "application/winapp/foundation/streams/MappedFileWriter.h"

#include <algorithm>

std::uint32_t MappedFileWriter::GetWindow(void** window) {
  *window = nullptr;
  if (!view_) {
    if (offset_ >= total_) return 0;
    // The last view may be shorter: a 20 MiB total gives 8, 8 and 4 MiB.
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(total_ - offset_, kViewSize));
    void* p = pelmor::win::MapViewOfFile(mapping_, offset_, length);
    if (!p) return 0;
    view_ = static_cast<std::uint8_t*>(p);
    viewLength_ = length;
    used_ = 0;
  }
  *window = view_ + used_;
  return viewLength_ - used_;
}

bool MappedFileWriter::Advance(std::uint32_t n) {
  if (!view_) return true;
  n = std::min(n, viewLength_ - used_);  // never past the window handed out
  offset_ += n;
  used_ += n;
  // A partly used view stays mapped; the next GetWindow returns its remainder.
  if (used_ < viewLength_) return true;
  const bool ok = pelmor::win::UnmapViewOfFile(view_, viewLength_);
  view_ = nullptr;
  used_ = viewLength_ = 0;
  return ok;
}

// Keeps offset_, so Offset() still tells the progress.
void MappedFileWriter::Unmap() {
  if (!view_) return;
  pelmor::win::UnmapViewOfFile(view_, viewLength_);
  view_ = nullptr;
  used_ = viewLength_ = 0;
}
