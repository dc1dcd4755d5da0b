// Asking the user one question.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "known_hosts/match.h"

namespace khprune {

// Writes `question` (no line end), flushes standard output, reads one line
// and returns it trimmed of White_Space; end of input and an answer too long
// to read give "". A read
// error, a failed flush or an answer that is not valid UTF-8 is an error.
Result<std::string> prompt_line(const Console& console, std::string_view question);

// Writes `heading` and then one line per match, as the listing, the
// confirmation and the choice by number all show them.
void list_matches(const Console& console, std::string_view heading,
                  const std::vector<HostMatch>& matches);

}  // namespace khprune
