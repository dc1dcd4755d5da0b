// How many times the test program has allocated with operator new: the
// test program replaces it with one that counts, so a test can show that a
// loop allocates nothing per pass.
#pragma once

#include <cstdint>

namespace khprune {

std::uint64_t allocations_so_far();

}  // namespace khprune
