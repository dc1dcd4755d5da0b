// Asking the user one question.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"
#include "result/result.h"

namespace khprune {

// Writes `question` (no line end), flushes standard output, reads one line
// and returns it trimmed of White_Space; end of input and an answer too long
// to read give "". A read
// error, a failed flush or an answer that is not valid UTF-8 is an error.
Result<std::string> prompt_line(const Console& console, std::string_view question);

}  // namespace khprune
