// Finding the lines that name a target, and their display line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "known_hosts/load.h"
#include "targets/target_list.h"

namespace khprune {

struct HostMatch {
  std::string host_field;    // the line's whole first field
  std::uint64_t line_number = 0;
  std::string key_type;      // the second field, or "unknown"

  bool operator==(const HostMatch&) const = default;
};

// One record per line (ascending) whose host field holds a comma-separated
// pattern equal, byte for byte, to a string of `targets`.
std::vector<HostMatch> find_matches(const TargetList& targets, const LineList& list);

// "{:>4}: {:<30} {}\n" of line number, host field and key type; widths count
// Unicode scalar values.
std::string format_match_line(const HostMatch& match);

}  // namespace khprune
