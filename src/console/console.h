// The console as the program uses it: buffered output, the first failure
// kept, answers one line at a time. src/main builds the real one over the
// platform's plain stream operations; tests build one over strings.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "result/result.h"

namespace khprune {

// One line of standard input, as far as it was read.
struct AnswerLine {
  std::string line;           // without its line feed
  bool end_of_input = false;  // true when nothing at all was read
  bool too_long = false;      // stopped at the answer cap without a line end
};

struct Console {
  // One line of standard input without its line feed.
  std::function<Result<AnswerLine>()> read_line;
  // Buffered writes to standard output; after a failed one, later ones are
  // dropped and flush_out reports that first failure.
  std::function<void(std::string_view)> write_out;
  // Unbuffered writes to standard error.
  std::function<void(std::string_view)> write_err;
  // The flush of standard output.
  std::function<Result<>()> flush_out;
};

}  // namespace khprune
