// The length of the run of ASCII bytes a text starts with: what the UTF-8
// check skips at once. SSE2 looks at 64 bytes at a time where the compiler
// offers it; the plain C++ form, eight bytes at a time, is what other
// compilers get and what the tests hold the SSE2 form to.
#pragma once

#include <cstddef>
#include <string_view>

namespace khprune {

std::size_t ascii_run(std::string_view text);
std::size_t ascii_run_portable(std::string_view text);

}  // namespace khprune
