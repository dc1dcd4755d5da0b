/*
 * Walks a file as blocks of whole lines, and a block as single lines. for_each_block reads into
 * one buffer, hands out everything up to the last line feed and carries the rest over to the next
 * read. The taker can then step through its block with next_line until the position reaches the
 * block's end.
 */
#include "known_hosts/read/lines.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "text/line_feeds.h"

namespace khprune {

Line next_line(std::string_view block, std::size_t& pos) {
  Line line;
  line.start = pos;
  const char* found = line_feed_from(block.data() + pos, block.data() + block.size());
  const std::size_t stop =
      found != nullptr ? static_cast<std::size_t>(found - block.data()) : block.size();
  // For "a\r\nb" the first raw line is "a\r", its text "a" and its end 3.
  const std::string_view raw = block.substr(pos, stop - pos);
  line.text = trim_white_space(raw);
  line.as_written = kept_as_written(raw, found != nullptr);
  line.end = found != nullptr ? stop + 1 : stop;
  pos = line.end;
  return line;
}

Result<> for_each_block(const ReadAt& read_at, std::uint64_t offset, const BlockTaker& take,
                        std::size_t block_bytes) {
  std::size_t capacity = std::max<std::size_t>(block_bytes, 1);
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(capacity);
  std::size_t held = 0;  // bytes at the front: the start of a line not yet whole
  for (;;) {
    if (held == capacity) {
      std::unique_ptr<char[]> grown = std::make_unique_for_overwrite<char[]>(capacity * 2);
      std::memcpy(grown.get(), buffer.get(), held);
      buffer = std::move(grown);
      capacity *= 2;
    }
    Result<std::size_t> read = read_at(offset + held, {buffer.get() + held, capacity - held});
    if (!read.ok()) {
      return std::move(read).error();
    }
    const std::size_t got = read.value();
    if (got == 0) {
      // The end: what is held is a last line without a line feed.
      return held > 0 ? take({buffer.get(), held}, offset) : Result<>();
    }
    // Only the new bytes are searched, since the held ones have no line feed. With a buffer of 4,
    // "ab\ncdefg\n" gives "ab\n" at offset 0, then "cdefg\n" at offset 3 once the buffer has grown
    // to 8.
    const std::string_view fresh(buffer.get() + held, got);
    held += got;
    const std::size_t last_feed = last_line_feed(fresh);
    if (last_feed == std::string_view::npos) {
      continue;  // the line goes on
    }
    const std::size_t whole = static_cast<std::size_t>(fresh.data() - buffer.get()) + last_feed + 1;
    if (Result<> taken = take({buffer.get(), whole}, offset); !taken.ok()) {
      return taken;
    }
    // The two ranges can overlap, which memcpy does not allow.
    std::memmove(buffer.get(), buffer.get() + whole, held - whole);
    held -= whole;
    offset += whole;
  }
}

}  // namespace khprune
