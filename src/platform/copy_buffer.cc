/*
 * Hands out one megabyte per thread, uninitialised at first; a copy nested inside another would
 * overwrite the outer one's bytes.
 */
#include "platform/copy_buffer.h"

#include <cstddef>
#include <memory>

namespace khprune {

std::span<char> copy_buffer() {
  constexpr std::size_t k_bytes = std::size_t{1} << 20;
  thread_local const std::unique_ptr<char[]> buffer =
      std::make_unique_for_overwrite<char[]>(k_bytes);
  return {buffer.get(), k_bytes};
}

}  // namespace khprune
