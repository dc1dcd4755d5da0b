// One run of the program, and the entry point's mapping to an exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "console/console.h"
#include "platform/platform.h"

namespace khprune {

// The fixed sequence: targets, load, scan, then list or a dialogue. The
// input/output error that ended it, if any.
Result<> run(const Platform& platform, const Console& console, const Options& options);

// Scans the arguments, runs, reports a failure as "Error: ..."; the exit status.
int run_program(const Platform& platform, const Console& console,
                const std::vector<std::string>& args);

}  // namespace khprune
