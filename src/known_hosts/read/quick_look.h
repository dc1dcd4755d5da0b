// The scan's first look at a line: whether its host field may name a
// target, decided without building a string or splitting the line. It runs
// on every line, so it is inline, and it reads the field 32 bytes at a time
// (SSE2) or 8 (one 64-bit word, what other targets get and what the tests
// hold the SSE2 form to), stopping only at the bytes that may end a pattern.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "known_hosts/read/hashed_name.h"
#include "targets/target_list.h"
#include "text/unicode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace khprune {

// The targets as every line's patterns are compared with them: most
// patterns have the length of no target and are passed at that. With
// `hashed_names`, a pattern that may be a hashed name is taken too, for
// match_line to decide. It views the texts of `targets`, which must outlive
// it.
struct TargetPatterns {
  TargetPatterns(const TargetList& targets, bool hashed_names);

  std::vector<std::string_view> texts;
  std::uint64_t short_lengths = 0;  // bit n set: a target (or a hashed name) of n bytes, n < 64
  bool any_long = false;            // a target of 64 bytes or more
  bool hashed_names = false;

  bool has(const char* begin, const char* end) const {
    const auto length = static_cast<std::size_t>(end - begin);
    if (length < 64 ? ((short_lengths >> length) & 1) == 0 : !any_long) {
      return false;
    }
    if (hashed_names && may_be_hashed_name(begin, length)) {
      return true;
    }
    for (const std::string_view target : texts) {
      if (target == std::string_view(begin, length)) {
        return true;
      }
    }
    return false;
  }
};

// What a look at the host field of the untrimmed line at `line` found:
// `may_match` is false only when the line surely names no target (match_line
// decides the others), and `stop` is where the look ended, never past the
// line's line feed nor `end`.
struct QuickLook {
  const char* stop = nullptr;
  bool may_match = false;
};

namespace quick_look {

// A mark for each byte below '-' (0x2D) or from 0x80 up: white space, a
// comma and every byte of a multi-byte character are among them, and the
// few ASCII marks below '-' ('!', '*', '+', ...) that a pattern may hold.
// `bit` gives the place of a mark, `rest` drops the first one.
struct EightBytes {
  static constexpr std::size_t k_size = 8;
  static std::uint64_t marks(const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    // (b & 0x7F) + 0x53 carries into the high bit exactly when b & 0x7F is
    // at least 0x2D, and never into the next byte.
    const std::uint64_t at_least_dash = (word & 0x7F7F7F7F7F7F7F7FULL) + 0x5353535353535353ULL;
    std::uint64_t marks = (~at_least_dash | word) & 0x8080808080808080ULL;
    if constexpr (std::endian::native == std::endian::big) {
      marks = __builtin_bswap64(marks);
    }
    return marks;
  }
  static std::size_t place(std::uint64_t marks) {
    return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
  }
};

#if defined(__SSE2__)
// Two SSE2 loads make one mask: most host fields fit in 32 bytes.
struct ThirtyTwoBytes {
  static constexpr std::size_t k_size = 32;
  static std::uint64_t marks(const char* at) {
    // The bytes above ','; signed, those from 0x80 up are not among them.
    const __m128i comma = _mm_set1_epi8(0x2C);
    const auto half = [&](const char* from) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      return static_cast<std::uint64_t>(
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, comma))));
    };
    return ~(half(at) | half(at + 16) << 16) & 0xFFFFFFFFULL;
  }
  static std::size_t place(std::uint64_t marks) {
    return static_cast<std::size_t>(std::countr_zero(marks));
  }
};
using Widest = ThirtyTwoBytes;
#else
using Widest = EightBytes;
#endif

#if defined(__GNUC__)
#define KHPRUNE_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define KHPRUNE_ALWAYS_INLINE inline
#endif

template <class Chunk>
KHPRUNE_ALWAYS_INLINE QuickLook look(const char* line, const char* end,
                                     const TargetPatterns& targets) {
  const char* p = line;
  // Most lines start with their host field.
  if (p < end && static_cast<unsigned char>(*p) <= ' ') {
    while (p < end && is_ascii_space(static_cast<unsigned char>(*p))) {
      if (*p == '\n') {
        return {p, false};  // a blank line
      }
      ++p;
    }
  }
  const char* pattern = p;
  for (;;) {
    // The next marked byte; the look starts again after it.
    const char* marked = p;
    if (static_cast<std::size_t>(end - p) >= Chunk::k_size) {
      const std::uint64_t marks = Chunk::marks(p);
      if (marks == 0) {
        p += Chunk::k_size;
        continue;
      }
      marked += Chunk::place(marks);
    } else {
      while (marked < end && static_cast<unsigned char>(*marked) >= 0x2D &&
             static_cast<unsigned char>(*marked) < 0x80) {
        ++marked;
      }
      if (marked == end) {
        return {end, targets.has(pattern, end)};
      }
    }
    const auto byte = static_cast<unsigned char>(*marked);
    if (is_ascii_space(byte)) {
      return {marked, targets.has(pattern, marked)};
    }
    if (byte == ',') {
      if (targets.has(pattern, marked)) {
        return {marked, true};
      }
      pattern = marked + 1;
    } else if (byte >= 0x80) {
      return {marked, true};  // white space or part of a pattern: match_line tells
    }
    // Else a control byte or a mark from '!' to '+': part of the pattern.
    p = marked + 1;
  }
}

}  // namespace quick_look

KHPRUNE_ALWAYS_INLINE QuickLook look_for_target(const char* line, const char* end,
                                                const TargetPatterns& targets) {
  return quick_look::look<quick_look::Widest>(line, end, targets);
}

inline QuickLook look_for_target_portable(const char* line, const char* end,
                                          const TargetPatterns& targets) {
  return quick_look::look<quick_look::EightBytes>(line, end, targets);
}

}  // namespace khprune

#undef KHPRUNE_ALWAYS_INLINE
