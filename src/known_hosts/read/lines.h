// The file in blocks of whole lines, and the one rule of where a line ends
// and whether its bytes are kept as written: the scan and the rewrite both
// walk the file so, and neither holds more than the longest line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>

#include "platform/read_write.h"
#include "result/result.h"
#include "text/unicode.h"

namespace khprune {

struct Line {
  std::string_view text;    // trimmed of White_Space
  std::size_t start = 0;    // where its bytes start in the block
  std::size_t end = 0;      // just past its line feed (the block's end for a last line without one)
  bool as_written = false;  // kept_as_written
};

// The line feed that ends the line going on at `from`, or null for a last
// line without one (which ends at `end`).
inline const char* line_feed_from(const char* from, const char* end) {
  return static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
}

// True when the rewrite can keep the line's bytes as they are: it is ended
// by a bare line feed and has no White_Space to trim at either end. (A CR
// before the LF is part of the terminator, and trimming drops it, so such a
// line is rewritten.) Inline: the scan asks it of every line.
inline bool kept_as_written(std::string_view raw, bool ended_by_feed) {
  if (raw.empty() || !ended_by_feed) {
    return ended_by_feed;
  }
  const auto first = static_cast<unsigned char>(raw.front());
  const auto last = static_cast<unsigned char>(raw.back());
  if ((first | last) < 0x80) {
    return !is_ascii_space(first) && !is_ascii_space(last);
  }
  return trim_white_space(raw).size() == raw.size();
}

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
