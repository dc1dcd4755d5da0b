#include "text/ascii_run.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace khprune {

namespace {

constexpr std::uint64_t k_highs = 0x8080808080808080ULL;

std::uint64_t load_word(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The place of the first byte whose high bit `flags` sets.
std::size_t first_flagged(std::uint64_t flags) {
  const int bit = std::endian::native == std::endian::little ? std::countr_zero(flags)
                                                             : std::countl_zero(flags);
  return static_cast<std::size_t>(bit) / 8;
}

#if defined(__SSE2__)
__m128i load_16(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

std::size_t first_bit(int mask) {
  return static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
}
#endif

}  // namespace

std::size_t ascii_run_portable(std::string_view text) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Eight words or-ed before one test.
  while (i + 64 <= n) {
    std::uint64_t any = 0;
    for (std::size_t k = 0; k < 64; k += 8) {
      any |= load_word(p + i + k);
    }
    if ((any & k_highs) != 0) {
      break;
    }
    i += 64;
  }
  for (; i + 8 <= n; i += 8) {
    if (const std::uint64_t highs = load_word(p + i) & k_highs; highs != 0) {
      return i + first_flagged(highs);
    }
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) {
    ++i;
  }
  return i;
}

std::size_t ascii_run(std::string_view text) {
#if defined(__SSE2__)
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  // 128 bytes a test: a sixth of an instruction a byte.
  while (i + 128 <= n) {
    const __m128i any = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(load_16(p + i), load_16(p + i + 16)),
                     _mm_or_si128(load_16(p + i + 32), load_16(p + i + 48))),
        _mm_or_si128(_mm_or_si128(load_16(p + i + 64), load_16(p + i + 80)),
                     _mm_or_si128(load_16(p + i + 96), load_16(p + i + 112))));
    if (_mm_movemask_epi8(any) != 0) {
      break;
    }
    i += 128;
  }
  for (; i + 16 <= n; i += 16) {
    if (const int highs = _mm_movemask_epi8(load_16(p + i)); highs != 0) {
      return i + first_bit(highs);
    }
  }
  return i + ascii_run_portable(text.substr(i));
#else
  return ascii_run_portable(text);
#endif
}

}  // namespace khprune
