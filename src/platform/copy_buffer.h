// What a copy through memory goes through, on both systems: made at the
// first such copy and kept for the thread, so that no copy allocates.
#pragma once

#include <span>

namespace khprune {

std::span<char> copy_buffer();

}  // namespace khprune
