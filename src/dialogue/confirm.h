// The default dialogue: list the matches, ask once, remove them all.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "cli/options.h"
#include "known_hosts/scan.h"
#include "known_hosts/match.h"
#include "console/console.h"
#include "platform/platform.h"

namespace khprune {

// Lists the matches of `scanned` (non-empty), then stops (dry run), asks (unless force) and
// on a yes removes them, backs up and rewrites. The error that ended it.
Result<> confirm_and_remove(const Platform& platform, const Console& console,
                            const Options& options, const ScannedFile& scanned,
                            const std::filesystem::path& path);

}  // namespace khprune
