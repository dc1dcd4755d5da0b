#include "known_hosts/read/quick_look.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "known_hosts/read/lines.h"
#include "text/simd.h"
#include "text/unicode.h"

namespace khprune {

TargetPatterns::TargetPatterns(const TargetList& targets, bool hashed_names)
    : hashed_names(hashed_names) {
  static_assert(k_hashed_name_size < k_long);
  if (hashed_names) {
    lengths |= std::uint64_t{1} << k_hashed_name_size;
  }
  for (const std::string& target : targets) {
    texts.emplace_back(target);
    lengths |= std::uint64_t{1} << std::min(target.size(), k_long);
  }
}

// Each form reads a field a chunk at a time, with a mark for each byte
// below '-' (0x2D) or from 0x80 up: white space, a comma and every byte of
// a multi-byte character are among them, and the few ASCII marks below '-'
// ('!', '*', '+', ...) that a pattern may hold.
namespace quick_look {

// Eight bytes in one 64-bit word: what any processor runs.
namespace portable {

struct Chunk {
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
    return static_cast<unsigned>(std::countr_zero(marks)) / 8;
  }
};

#include "known_hosts/read/quick_look_form.inc"

}  // namespace portable

#if defined(__SSE2__)
// Two SSE2 loads make one mask: most host fields fit in 32 bytes.
namespace sse2 {

struct Chunk {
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
  // Unsigned, so that the place needs no sign extension.
  static std::size_t place(std::uint64_t marks) {
    return static_cast<unsigned>(std::countr_zero(marks));
  }
};

#include "known_hosts/read/quick_look_form.inc"

}  // namespace sse2
#endif

#if KHPRUNE_HAS_AVX2
// One AVX2 load a mask. Everything in this form is compiled for AVX2, and
// called only where the processor has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {

struct Chunk {
  static constexpr std::size_t k_size = 32;
  static std::uint64_t marks(const char* at) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const auto above_comma = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(0x2C))));
    return ~above_comma;
  }
  // Unsigned, so that the place needs no sign extension.
  static std::size_t place(std::uint64_t marks) {
    return static_cast<unsigned>(std::countr_zero(marks));
  }
};

#include "known_hosts/read/quick_look_form.inc"

}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

}  // namespace quick_look

namespace {

QuickLookForm widest_form() {
#if KHPRUNE_HAS_AVX2
  if (has_avx2()) {
    return {quick_look::avx2::look_for_target, quick_look::avx2::walk_lines};
  }
#endif
#if defined(__SSE2__)
  return {quick_look::sse2::look_for_target, quick_look::sse2::walk_lines};
#else
  return {quick_look::portable::look_for_target, quick_look::portable::walk_lines};
#endif
}

const QuickLookForm& widest() {
  static const QuickLookForm form = widest_form();
  return form;
}

}  // namespace

QuickLook look_for_target(const char* line, const char* end, const TargetPatterns& targets) {
  return widest().look(line, end, targets);
}

WalkedLines walk_lines(const StretchLines& lines, const TargetPatterns& targets, bool find_unkept,
                       std::uint16_t* candidates) {
  return widest().walk(lines, targets, find_unkept, candidates);
}

std::vector<QuickLookForm> quick_look_forms() {
  std::vector<QuickLookForm> forms = {
      {quick_look::portable::look_for_target, quick_look::portable::walk_lines}};
#if defined(__SSE2__)
  forms.push_back({quick_look::sse2::look_for_target, quick_look::sse2::walk_lines});
#endif
#if KHPRUNE_HAS_AVX2
  if (has_avx2()) {
    forms.push_back({quick_look::avx2::look_for_target, quick_look::avx2::walk_lines});
  }
#endif
  return forms;
}

}  // namespace khprune
