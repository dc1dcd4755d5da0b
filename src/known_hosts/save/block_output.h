// The new file's bytes, gathered and written in whole blocks at offsets
// that are multiples of the block: a disk's page cache takes whole,
// aligned pages without reading any back or splitting them into small
// ones (on ext4 a write that straddles pages costs several times as many),
// where a tmpfs does not care either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/read_write.h"
#include "result/result.h"

namespace khprune {

// What every write is aligned to, and what one write takes at most.
inline constexpr std::size_t k_output_block = std::size_t{1} << 16;
inline constexpr std::size_t k_output_bytes = k_output_block;

class BlockOutput {
 public:
  // Writes through `write_at` from `start`, a multiple of k_output_block.
  BlockOutput(const WriteAt& write_at, std::uint64_t start);

  // Reads `length` bytes of a file at `from` straight into the blocks; a
  // file that ends before them is copy_ended_early().
  Result<> copy(const ReadAt& read_at, std::uint64_t from, std::uint64_t length);
  // Takes bytes made elsewhere, which go on where the last ended.
  Result<> append(std::string_view bytes);
  // Writes what is gathered: the last write, which may be short.
  Result<> finish();

  // The offset just past the last byte taken.
  std::uint64_t end() const { return written_ + filled_; }

 private:
  Result<> write_if_full();
  Result<> write_gathered();

  const WriteAt& write_at_;
  std::uint64_t written_;  // where the gathered bytes go: a multiple of the block
  std::unique_ptr<char[]> buffer_;
  std::size_t filled_ = 0;
};

}  // namespace khprune
