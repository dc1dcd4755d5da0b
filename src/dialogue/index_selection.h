// The --index dialogue: the user picks lines by number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include <span>

#include "known_hosts/searched_file.h"
#include "known_hosts/read/match.h"
#include "console/console.h"
#include "platform/platform.h"

namespace khprune {

// The numbers of an answer: comma-separated pieces, each trimmed, taken when
// it is an optional '+' and ASCII digits worth at most 2^64 - 1; in order,
// repeats kept; every other piece is dropped.
std::vector<std::uint64_t> parse_line_numbers(std::string_view answer);

// A line picked in a run over several files: "14" (the first file's line
// 14) or "2:14" (the second's), each number as parse_line_numbers takes it.
struct Pick {
  std::uint64_t file = 1;
  std::uint64_t line = 0;
  bool operator==(const Pick&) const = default;
};
std::vector<Pick> parse_picks(std::string_view answer);

// Lists the matches of `files` (at least one), asks for line numbers and
// removes the lines of listed matches among them (in a file not left
// alone). The error that ended it.
Result<> select_by_index(const Platform& platform, const Console& console, const Options& options,
                         std::span<const SearchedFile> files);

}  // namespace khprune
