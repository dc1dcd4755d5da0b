// The default dialogue: list the matches, ask once, remove them all.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "cli/options.h"
#include <span>

#include "known_hosts/searched_file.h"
#include "known_hosts/read/match.h"
#include "console/console.h"
#include "platform/platform.h"

namespace khprune {

// Lists the matches of `files` (at least one), then stops (dry run), asks
// (unless force) and on a yes removes them, backs up and rewrites each
// file (but those left alone). The error that ended it.
Result<> confirm_and_remove(const Platform& platform, const Console& console,
                            const Options& options, std::span<const SearchedFile> files);

}  // namespace khprune
