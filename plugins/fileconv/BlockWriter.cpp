#include "plugins/fileconv/BlockWriter.h"

#include <new>

#include "plugins/fileconv/TempStream.h"

namespace pelmor::fileconv {

std::uint8_t* BlockWriter::MakeRoom(std::size_t n) {
  if (failed_ || n > blockSize_) {
    failed_ = true;
    return nullptr;
  }
  if (block_ && !HandOver()) return nullptr;
  block_ = pool_->Take();
  if (block_)
    ++reused_;
  else
    block_.reset(new (std::nothrow) std::uint8_t[blockSize_]);
  used_ = 0;
  if (!block_) {
    failed_ = true;
    return nullptr;
  }
  return block_.get();
}

bool BlockWriter::HandOver() {
  const std::size_t size = used_;
  used_ = 0;
  ComPtr<IStream> stream = ComPtr<IStream>::Attach(CreateTempStream(std::move(block_), size, pool_));
  if (!stream || !recipient_) {
    failed_ = true;
    return false;
  }
  // A recipient that refuses a block (a full disk) ends the conversion: what follows would be
  // stored with a hole before it.
  if (FAILED(recipient_->PutStream(stream.Get()))) {
    failed_ = true;
    return false;
  }
  ++blocks_;
  return true;
}

bool BlockWriter::Finish() {
  if (failed_) {
    block_.reset();
    return false;
  }
  if (!block_) return true;
  return HandOver();
}

}  // namespace pelmor::fileconv
