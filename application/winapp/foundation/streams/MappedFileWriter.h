// Writes a file through mapped views of at most 8 MiB. The caller creates the file and the
// mapping over its total size, then loops: GetWindow, write up to the answered length at the
// answered pointer, Advance by what it wrote. Used on one thread.
#pragma once

#include <cstdint>

#include "platform/win/file.h"

class MappedFileWriter {
 public:
  static constexpr std::uint32_t kViewSize = 0x800000;

  explicit MappedFileWriter(const pelmor::win::FileMapping& mapping) : mapping_(mapping), total_(mapping.size) {}
  ~MappedFileWriter() { Unmap(); }
  MappedFileWriter(const MappedFileWriter&) = delete;
  MappedFileWriter& operator=(const MappedFileWriter&) = delete;

  // The writable window at the current offset: its length (0 when nothing is left or a view
  // cannot be mapped), its start in *window.
  std::uint32_t GetWindow(void** window);
  // Marks n bytes of the window written; false only when unmapping a used-up view fails.
  bool Advance(std::uint32_t n);
  // Unmaps the current view, if any.
  void Unmap();

  std::uint64_t Offset() const { return offset_; }

 private:
  pelmor::win::FileMapping mapping_;
  std::uint64_t total_;
  std::uint64_t offset_ = 0;
  std::uint8_t* view_ = nullptr;
  std::uint32_t used_ = 0;
  std::uint32_t viewLength_ = 0;
};
