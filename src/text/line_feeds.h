// One pass over a stretch of text that finds every line feed and tells
// whether every byte is ASCII: the scan then steps from line to line by
// the places found, where a search per line would cost its call on every
// line. It is the widest form this processor runs (AVX2, else SSE2 where
// the compiler offers it, else the plain form); the tests hold every form
// to the plain one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace khprune {

// The longest stretch one pass takes: each place fits in 16 bits, and the
// places of one stretch take at most 32 KiB (as many as the lines).
inline constexpr std::size_t k_line_feed_stretch = 16384;

struct LineFeeds {
  std::size_t count = 0;  // places written
  bool ascii = false;     // no byte from 0x80 up
};

// Writes the place in `text` of each of its line feeds to `places`, in
// order; `text` is at most k_line_feed_stretch bytes, and `places` has room
// for as many.
LineFeeds find_line_feeds(std::string_view text, std::uint16_t* places);
LineFeeds find_line_feeds_portable(std::string_view text, std::uint16_t* places);

using FindLineFeeds = LineFeeds (*)(std::string_view, std::uint16_t*);

// Every form this build has and this processor runs, the plain one first.
std::vector<FindLineFeeds> find_line_feeds_forms();

// The place of the last line feed in `text`, or npos: eight bytes a step,
// since the end of each block of whole lines is searched so.
std::size_t last_line_feed(std::string_view text);

}  // namespace khprune
