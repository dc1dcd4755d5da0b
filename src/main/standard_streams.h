// Standard output, standard error and the answers, as the program uses
// them, over the platform's plain stream operations.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace khprune {

// Standard output is gathered and written once this many bytes wait, and
// at each flush.
inline constexpr std::size_t k_output_buffer_bytes = std::size_t{1} << 16;

// `platform` with read_line, write_out, write_err and flush_out built on its
// read_stream and write_stream: standard output buffered, and after its
// first failed write the rest dropped and that failure kept for flush_out;
// standard output flushed before each write to standard error, so the two
// keep their order on a shared terminal; a line read up to
// k_max_answer_bytes.
Platform with_standard_streams(Platform platform);

}  // namespace khprune
