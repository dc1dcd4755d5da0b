/*
 * Searches text for line feeds in two directions. Forward, the wide forms turn each 64 bytes into
 * a mask with one bit a byte, write_places turns the mask into offsets, and find_from handles the
 * tail and completes the result. Along the way every byte is or-ed into `highs`, so one test at
 * the end tells whether the text was ASCII. Backward, last_line_feed tests eight bytes at a time
 * with plain integer arithmetic and stops at the first hit.
 */
#include "text/line_feeds.h"

#include <bit>
#include <cstring>

#include "text/simd.h"

namespace khprune {

namespace {

// The line feeds that `feeds` marks (bit k for the byte at `at` + k), from
// `out` on; where the next one goes.
std::uint16_t* write_places(std::uint64_t feeds, std::size_t at, std::uint16_t* out) {
  // `feeds & (feeds - 1)` clears the lowest set bit, so the loop runs once per line feed, in
  // ascending order. With `at` 64 and bits 2 and 4 set, it writes 66, then 68.
  for (; feeds != 0; feeds &= feeds - 1) {
    *out++ = static_cast<std::uint16_t>(at + static_cast<std::size_t>(std::countr_zero(feeds)));
  }
  return out;
}

// The bytes from `at` on, one at a time.
LineFeeds find_from(std::string_view text, std::size_t at, std::uint16_t* places, LineFeeds found) {
  // `found` carries the count and the ASCII verdict of the bytes before `at`. `places` is still
  // the start of the whole array, so new entries follow the ones already written.
  unsigned char highs = 0;
  for (; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\n') {
      places[found.count++] = static_cast<std::uint16_t>(at);
    }
    highs |= byte;
  }
  found.ascii = found.ascii && highs < 0x80;
  return found;
}

#if defined(__SSE2__)
std::uint64_t feeds_16(const char* at, __m128i& highs) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  highs = _mm_or_si128(highs, bytes);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
}

LineFeeds find_line_feeds_sse2(std::string_view text, std::uint16_t* places) {
  const char* const p = text.data();
  const std::size_t whole = text.size() / 64 * 64;
  std::uint16_t* out = places;
  __m128i highs = _mm_setzero_si128();
  for (std::size_t at = 0; at != whole; at += 64) {
    // The four calls may run in any order: each only ors into `highs`, and the shifts put each
    // 16-bit mask at its own offset.
    const std::uint64_t feeds = feeds_16(p + at, highs) | feeds_16(p + at + 16, highs) << 16 |
                                feeds_16(p + at + 32, highs) << 32 |
                                feeds_16(p + at + 48, highs) << 48;
    out = write_places(feeds, at, out);
  }
  return find_from(text, whole, places,
                   {static_cast<std::size_t>(out - places), _mm_movemask_epi8(highs) == 0});
}
#endif

#if KHPRUNE_HAS_AVX2
// Compiled for AVX2 alone, and called only where the processor has it.
__attribute__((target("avx2"))) std::uint64_t feeds_64(const char* at, __m256i& highs) {
  const __m256i feed = _mm256_set1_epi8('\n');
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
  highs = _mm256_or_si256(highs, _mm256_or_si256(low, high));
  // Cast to unsigned before widening: a line feed in byte 31 makes the int negative, and sign
  // extension would mark all of the upper 32 bytes as line feeds.
  const auto low_feeds = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, feed)));
  const auto high_feeds =
      static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, feed)));
  return low_feeds | std::uint64_t{high_feeds} << 32;
}

__attribute__((target("avx2"))) LineFeeds find_line_feeds_avx2(std::string_view text,
                                                               std::uint16_t* places) {
  const char* const p = text.data();
  std::size_t at = 0;
  std::uint16_t* out = places;
  __m256i highs = _mm256_setzero_si256();
  // 128 bytes a step: most steps hold no line feed or one.
  for (const std::size_t pairs = text.size() / 128 * 128; at != pairs; at += 128) {
    const std::uint64_t first = feeds_64(p + at, highs);
    const std::uint64_t second = feeds_64(p + at + 64, highs);
    if ((first | second) != 0) {
      // The inner call runs first, so the places of the first half come before those of the
      // second.
      out = write_places(second, at + 64, write_places(first, at, out));
    }
  }
  // Up to 127 bytes are left, so one more 64-byte step may fit. For 200 bytes, the pairs end at
  // 128, this step reaches 192, and find_from takes 8.
  if (text.size() - at >= 64) {
    out = write_places(feeds_64(p + at, highs), at, out);
    at += 64;
  }
  return find_from(text, at, places,
                   {static_cast<std::size_t>(out - places), _mm256_movemask_epi8(highs) == 0});
}
#endif

}  // namespace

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
    // No sum carries into the next byte, since 0x7F + 0x7F is 0xFE, so each flag is exact. A line
    // feed gives 0, then 0x7F, and inverted keeps 0x80. For 0x8A the xor leaves 0x80, which only
    // the `| others` rules out.
    const std::uint64_t feeds = ~(((others & k_lows) + k_lows) | others) & ~k_lows;
    if (feeds != 0) {
      // The last byte in memory is the highest on little-endian, the lowest on big-endian. A last
      // line feed in byte 5 gives 63 - 16 = 47 and 47 / 8 = 5, or bit 23 and 7 - 2 = 5.
      const int last = std::endian::native == std::endian::little ? 63 - std::countl_zero(feeds)
                                                                  : std::countr_zero(feeds);
      return end - 8 +
             static_cast<std::size_t>(std::endian::native == std::endian::little ? last / 8
                                                                                 : 7 - last / 8);
    }
  }
  // Fewer than eight bytes remain, all at the front of the text.
  while (end > 0) {
    if (text[--end] == '\n') {
      return end;
    }
  }
  return std::string_view::npos;
}

LineFeeds find_line_feeds_portable(std::string_view text, std::uint16_t* places) {
  // Starts from true, so an empty text counts as ASCII with no places.
  return find_from(text, 0, places, {0, true});
}

LineFeeds find_line_feeds(std::string_view text, std::uint16_t* places) {
#if KHPRUNE_HAS_AVX2
  if (has_avx2()) {
    return find_line_feeds_avx2(text, places);
  }
#endif
#if defined(__SSE2__)
  return find_line_feeds_sse2(text, places);
#else
  return find_line_feeds_portable(text, places);
#endif
}

std::vector<FindLineFeeds> find_line_feeds_forms() {
  std::vector<FindLineFeeds> forms = {find_line_feeds_portable};
#if defined(__SSE2__)
  forms.push_back(find_line_feeds_sse2);
#endif
#if KHPRUNE_HAS_AVX2
  if (has_avx2()) {
    forms.push_back(find_line_feeds_avx2);
  }
#endif
  return forms;
}

}  // namespace khprune
