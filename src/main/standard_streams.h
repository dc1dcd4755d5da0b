// Standard output, standard error and the answers, as the program uses
// them, over the platform's plain stream operations.
#pragma once

#include <cstddef>

#include "console/console.h"
#include "platform/platform.h"

namespace khprune {

// Standard output is gathered and written once this many bytes wait, and
// at each flush.
inline constexpr std::size_t k_output_buffer_bytes = std::size_t{1} << 16;

// An answer longer than this is not read further: ample for 100,000 line
// numbers of twenty digits with their separators, and a bound on what an
// endless input can cost.
inline constexpr std::size_t k_max_answer_bytes = std::size_t{4} << 20;

// The console over `platform`'s read_stream and write_stream: standard
// output buffered, and after its first failed write the rest dropped and
// that failure kept for flush_out; standard output flushed before each
// write to standard error, so the two keep their order on a shared
// terminal; a line read up to k_max_answer_bytes.
Console standard_console(const Platform& platform);

}  // namespace khprune
