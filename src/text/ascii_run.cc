/*
 * Counts the bytes below 0x80 at the start of a text by testing the high bits of many bytes at
 * once. Each form ors a large block together and tests the result; a hit only says that the block
 * holds a high byte, so a narrower loop rescans it for the place. What is too short for a vector
 * goes to the portable form, which ends byte by byte. ascii_run picks the form at run time for
 * AVX2 and at compile time for the rest.
 */
#include "text/ascii_run.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "text/simd.h"

namespace khprune {

namespace {

constexpr std::uint64_t k_highs = 0x8080808080808080ULL;

// Copied with memcpy because `at` may have any alignment; eight bytes must be readable there.
std::uint64_t load_word(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The place of the first byte whose high bit `flags` sets.
std::size_t first_flagged(std::uint64_t flags) {
  // `flags` must not be 0, or the result would be 8, past the word. The first byte in memory is
  // the lowest on little-endian and the highest on big-endian: a flag in the third byte gives 23 /
  // 8 = 2 or 16 / 8 = 2.
  const int bit = std::endian::native == std::endian::little ? std::countr_zero(flags)
                                                             : std::countl_zero(flags);
  return static_cast<std::size_t>(bit) / 8;
}

#if defined(__SSE2__)
__m128i load_16(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// `mask` must not be 0. Bit k stands for byte k, and the cast is needed because countr_zero takes
// unsigned types only.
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
    // `i` stays at the start of the block, so the loop below finds the exact byte within its eight
    // words.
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

#if defined(__SSE2__)
std::size_t ascii_run_sse2(std::string_view text) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  // 128 bytes a test: a sixth of an instruction a byte.
  while (i + 128 <= n) {
    const __m128i any =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(load_16(p + i), load_16(p + i + 16)),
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
  // Fewer than 16 bytes are left; with none left, substr gives an empty view and the portable form
  // adds 0.
  return i + ascii_run_portable(text.substr(i));
}
#endif

#if KHPRUNE_HAS_AVX2
// Compiled for AVX2 alone, and called only where the processor has it.
__attribute__((target("avx2"))) std::size_t ascii_run_avx2(std::string_view text) {
  const char* const p = text.data();
  const char* const end = p + text.size();
  const char* at = p;
  // Comparing the distance left avoids forming a pointer past the end. For 300 ASCII bytes, two
  // steps reach 256, one 32-byte step reaches 288, and the portable form takes the last 12.
  while (end - at >= 128) {
    const auto* v = reinterpret_cast<const __m256i*>(at);
    const __m256i any =
        _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1)),
                        _mm256_or_si256(_mm256_loadu_si256(v + 2), _mm256_loadu_si256(v + 3)));
    if (_mm256_movemask_epi8(any) != 0) {
      break;
    }
    at += 128;
  }
  for (; end - at >= 32; at += 32) {
    const int highs =
        _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
    if (highs != 0) {
      return static_cast<std::size_t>(at - p) + first_bit(highs);
    }
  }
  const auto done = static_cast<std::size_t>(at - p);
  return done + ascii_run_portable(text.substr(done));
}
#endif

std::size_t ascii_run(std::string_view text) {
#if KHPRUNE_HAS_AVX2
  if (has_avx2()) {
    return ascii_run_avx2(text);
  }
#endif
#if defined(__SSE2__)
  return ascii_run_sse2(text);
#else
  return ascii_run_portable(text);
#endif
}

std::vector<std::size_t (*)(std::string_view)> ascii_run_forms() {
  std::vector<std::size_t (*)(std::string_view)> forms = {ascii_run_portable};
#if defined(__SSE2__)
  forms.push_back(ascii_run_sse2);
#endif
#if KHPRUNE_HAS_AVX2
  // Listed only after the check, since a caller runs each form and AVX2 instructions fault on a
  // processor without them.
  if (has_avx2()) {
    forms.push_back(ascii_run_avx2);
  }
#endif
  return forms;
}

}  // namespace khprune
