// Collects atoms in blocks and hands each full block to the recipient as a TempStream.
// A block holds only whole atoms; it is handed over when the next atom does not fit, and the
// block in hand at the end by Finish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/com/comptr.h"
#include "plugins/fileconv/TempStream.h"
#include "plugins/shared/sdk/PacketConverter.h"

namespace pelmor::fileconv {

inline constexpr std::size_t kOutputBlockSize = 0x1000000;  // 16 MiB
inline constexpr std::size_t kKeptBlocks = 2;               // let-go blocks kept for reuse

class BlockWriter {
 public:
  BlockWriter(ComPtr<sdk::IPacketStreamRecipient> recipient, std::size_t blockSize = kOutputBlockSize)
      : recipient_(std::move(recipient)), blockSize_(blockSize), pool_(std::make_shared<BlockPool>(kKeptBlocks)) {}

  // Room for an atom of n bytes (n <= block size); null when a hand-over or allocation failed,
  // after which the writer stays failed.
  std::uint8_t* Room(std::size_t n) {
    if (block_ && used_ + n <= blockSize_) return block_.get() + used_;
    return MakeRoom(n);
  }
  void Commit(std::size_t n) { used_ += n; }

  // Hands over the block in hand, if any. False when the hand-over failed or the writer had failed.
  bool Finish();

  bool Failed() const { return failed_; }
  std::uint64_t BlocksHandedOver() const { return blocks_; }
  // Blocks taken again from those a recipient let go.
  std::uint64_t BlocksReused() const { return reused_; }

  // Gives up the recipient (the writer can hand over nothing after this).
  void ReleaseRecipient() { recipient_ = nullptr; }

 private:
  std::uint8_t* MakeRoom(std::size_t n);
  bool HandOver();

  ComPtr<sdk::IPacketStreamRecipient> recipient_;
  std::size_t blockSize_;
  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t used_ = 0;
  std::uint64_t blocks_ = 0;
  std::uint64_t reused_ = 0;
  bool failed_ = false;
  // A recipient that copies a block and lets it go gets the same memory back next time.
  std::shared_ptr<BlockPool> pool_;
};

}  // namespace pelmor::fileconv
