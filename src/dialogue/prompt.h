// Asking the user one question.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "platform/platform.h"

namespace khprune {

// Writes `question` (no line end), flushes standard output, reads one line
// and returns it trimmed of White_Space; end of input and an answer too long
// to read give "". A read
// error, a failed flush or an answer that is not valid UTF-8 is an error.
std::variant<std::string, IoError> prompt_line(const Platform& platform, std::string_view question);

}  // namespace khprune
