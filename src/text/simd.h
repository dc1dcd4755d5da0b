// What the wider forms of the byte searches need: AVX2 is compiled per
// function with the compiler's target and used only where the processor
// reports it.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define KHPRUNE_HAS_AVX2 1
#include <immintrin.h>
#else
#define KHPRUNE_HAS_AVX2 0
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace khprune {

#if KHPRUNE_HAS_AVX2
inline bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace khprune
