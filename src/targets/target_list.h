// The texts that host patterns are compared with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace khprune {

struct Platform;
struct Console;

// No duplicates, always holding the target: ascending by unsigned bytes as
// expanded, then each string followed by its lower-case spelling.
using TargetList = std::vector<std::string>;

// Sorts bytewise (shorter prefix first) and drops repeats.
void sort_and_dedupe(TargetList& list);

// The target, the text of every address it resolves to, and for each address
// with a reverse name that name and its part before the first '.'. Writes
// "Failed to resolve '...'" to standard error when the lookup fails, naming
// `shown` (the target itself, unless the caller looks up a host it names).
TargetList expand_target(const Platform& platform, const Console& console,
                         const std::string& target, std::string_view shown);
inline TargetList expand_target(const Platform& platform, const Console& console,
                                const std::string& target) {
  return expand_target(platform, console, target, target);
}

// `list` with each string followed by its spelling with A-Z lowered, where
// that differs and is not in the list already. ssh lower-cases a host name
// before it looks it up, stores it or hashes it, so for ssh both spellings
// name one host; nothing else is folded.
TargetList with_lower_case_spellings(const TargetList& list);

}  // namespace khprune
