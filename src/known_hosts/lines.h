// The file in blocks of whole lines: the scan and the rewrite both walk it
// so (each finds the line ends in its blocks itself), so neither holds more
// than the longest line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/read_write.h"
#include "result/result.h"

namespace khprune {

struct Line {
  std::string_view text;  // trimmed of White_Space
  std::size_t start = 0;  // where its bytes start in the block
  std::size_t end = 0;    // just past its line feed (the block's end for a last line without one)
  // Untrimmed and ended by a bare line feed: the rewrite keeps its bytes as
  // they are. (A CR before the LF is part of the terminator, and trimming
  // drops it, so such a line is rewritten.)
  bool as_written = false;
};

// The line that starts at `pos` in a block of whole lines; `pos` moves past it.
Line next_line(std::string_view block, std::size_t& pos);

// Receives a block of whole lines and the file offset of its first byte; it
// may change the block's bytes. Its error stops the walk.
using BlockTaker = std::function<Result<>(std::span<char> block, std::uint64_t offset)>;

// Bytes asked for per read: few calls, and little memory.
inline constexpr std::size_t k_block_bytes = std::size_t{1} << 16;

// Hands the file from `offset` to its end to `take` in blocks that end at a
// line feed, but for a last line without one. The buffer of `block_bytes`
// grows only to hold a longer line (std::bad_alloc when it cannot). The
// read's or `take`'s error.
Result<> for_each_block(const ReadAt& read_at, std::uint64_t offset, const BlockTaker& take,
                        std::size_t block_bytes = k_block_bytes);

}  // namespace khprune
