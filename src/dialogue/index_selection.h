// The --index dialogue: the user picks lines by number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "known_hosts/scan.h"
#include "known_hosts/match.h"
#include "console/console.h"
#include "platform/platform.h"

namespace khprune {

// The numbers of an answer: comma-separated pieces, each trimmed, taken when
// it is an optional '+' and ASCII digits worth at most 2^64 - 1; in order,
// repeats kept; every other piece is dropped.
std::vector<std::uint64_t> parse_line_numbers(std::string_view answer);

// Lists the matches of `scanned` (non-empty), asks for line numbers and removes the lines
// of listed matches among them. The error that ended it.
Result<> select_by_index(const Platform& platform, const Console& console, const Options& options,
                         const ScannedFile& scanned, const std::filesystem::path& path);

}  // namespace khprune
