// The texts that host patterns are compared with.
#pragma once

#include <string>
#include <vector>

namespace khprune {

struct Platform;
struct Console;

// Ascending by unsigned bytes, no duplicates, always holding the target.
using TargetList = std::vector<std::string>;

// Sorts bytewise (shorter prefix first) and drops repeats.
void sort_and_dedupe(TargetList& list);

// The target, the text of every address it resolves to, and for each address
// with a reverse name that name and its part before the first '.'. Writes
// "Failed to resolve '...'" to standard error when the lookup fails.
TargetList expand_target(const Platform& platform, const Console& console,
                         const std::string& target);

}  // namespace khprune
