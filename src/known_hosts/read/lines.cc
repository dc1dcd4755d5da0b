#include "known_hosts/read/lines.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace khprune {

std::size_t last_line_feed(std::string_view text) {
  constexpr std::uint64_t k_lows = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t k_feeds = 0x0A0A0A0A0A0A0A0AULL;
  std::size_t end = text.size();
  for (; end >= 8; end -= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + end - 8, sizeof word);
    // A byte of `word ^ k_feeds` is 0 exactly at a line feed; adding 0x7F
    // to its low seven bits sets its high bit for any other byte.
    const std::uint64_t others = word ^ k_feeds;
    const std::uint64_t feeds = ~(((others & k_lows) + k_lows) | others) & ~k_lows;
    if (feeds != 0) {
      const int last = std::endian::native == std::endian::little ? 63 - std::countl_zero(feeds)
                                                                  : std::countr_zero(feeds);
      return end - 8 +
             static_cast<std::size_t>(std::endian::native == std::endian::little ? last / 8
                                                                                 : 7 - last / 8);
    }
  }
  while (end > 0) {
    if (text[--end] == '\n') {
      return end;
    }
  }
  return std::string_view::npos;
}

Line next_line(std::string_view block, std::size_t& pos) {
  Line line;
  line.start = pos;
  const char* found = line_feed_from(block.data() + pos, block.data() + block.size());
  const std::size_t stop =
      found != nullptr ? static_cast<std::size_t>(found - block.data()) : block.size();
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
    std::memmove(buffer.get(), buffer.get() + whole, held - whole);
    held -= whole;
    offset += whole;
  }
}

}  // namespace khprune
