// What every dialogue writes about the entries: the listing, and how many
// were removed.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "known_hosts/read/match.h"

namespace khprune {

// Writes `heading` and then one line per match, as the listing, the
// confirmation and the choice by number all show them.
void list_matches(const Console& console, std::string_view heading,
                  const std::vector<HostMatch>& matches);

// "Removed N entries from known_hosts.", the last line of a removal.
void report_removed(const Console& console, std::size_t count);

}  // namespace khprune
