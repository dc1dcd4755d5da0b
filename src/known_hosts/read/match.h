// Finding the lines that name a target, and their display line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "targets/target_list.h"

namespace khprune {

struct HostMatch {
  std::string host_field;  // the line's whole first field
  std::uint64_t line_number = 0;
  std::string key_type;      // the second field, or "unknown"
  std::uint64_t offset = 0;  // where the line starts in the file

  bool operator==(const HostMatch&) const = default;
};

// The first field of a (trimmed) line.
std::string_view host_field_of(std::string_view line);

struct HashedNameCheck;

// The host field and key type of a (trimmed) line whose host field holds a
// comma-separated pattern equal, byte for byte, to a string of `targets`,
// or, through `hashed` where there is one, a hashed name of one of them;
// the caller adds where the line is.
std::optional<HostMatch> match_line(std::string_view line, const TargetList& targets,
                                    HashedNameCheck* hashed);

// "{:>4}: {:<30} {}\n" of line number, host field and key type; widths count
// Unicode scalar values, and a byte that is not UTF-8 is shown as U+FFFD.
std::string format_match_line(const HostMatch& match);
// The same with `label` ("2:14", say) in place of the line number.
std::string format_match_line(const HostMatch& match, std::string_view label);

}  // namespace khprune
