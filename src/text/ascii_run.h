// The length of the run of ASCII bytes a text starts with: what the UTF-8
// check skips at once. It is the widest form this processor runs: AVX2
// where the processor has it, else SSE2 where the compiler offers it, else
// the plain C++ form, eight bytes at a time. The tests hold every form to
// the plain one.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace khprune {

std::size_t ascii_run(std::string_view text);
std::size_t ascii_run_portable(std::string_view text);

// Every form this build has and this processor runs, the plain one first.
std::vector<std::size_t (*)(std::string_view)> ascii_run_forms();

}  // namespace khprune
