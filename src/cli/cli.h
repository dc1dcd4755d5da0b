// The argument scan and the fixed help and version texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"

namespace khprune {

// The outcome of the scan: `options` with a target when a run should start;
// otherwise the program is finished and `out`/`err` hold what it must write.
struct ParsedArguments {
  std::optional<Options> options;
  std::string out;
  std::string err;
};

// `args[0]` is the program's own name and is skipped.
ParsedArguments parse_arguments(const std::vector<std::string>& args);

std::string help_text();
std::string version_text();

}  // namespace khprune
