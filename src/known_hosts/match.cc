/*
 * Finds the lines of a loaded known_hosts file whose first field names a target, and turns such a
 * match into a line of text. find_matches splits a line with next_field, which takes its position
 * by reference so that a second call goes on where the first stopped. The first field is then cut
 * at its commas and its patterns are compared with the targets as raw bytes. format_match_line
 * needs only the resulting record.
 */
#include "known_hosts/match.h"

#include <string_view>

#include "text/unicode.h"

namespace khprune {

namespace {

// Length of the White_Space character at line[pos], or 0; ASCII, which is
// nearly every byte of a known_hosts file, is decided here without a call.
std::size_t space_at(std::string_view line, std::size_t pos) {
  const auto c = static_cast<unsigned char>(line[pos]);
  if (c < 0x80) {
    return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  }
  return white_space_length_at(line.substr(pos));
}

// The field starting at or after `pos`; `pos` is moved past it.
std::string_view next_field(std::string_view line, std::size_t& pos) {
  while (pos < line.size()) {
    const std::size_t ws = space_at(line, pos);
    if (ws == 0) {
      break;
    }
    pos += ws;
  }
  const std::size_t start = pos;
  while (pos < line.size() && space_at(line, pos) == 0) {
    ++pos;
  }
  return line.substr(start, pos - start);
}

bool names_a_target(std::string_view host_field, const TargetList& targets) {
  std::size_t start = 0;
  for (;;) {
    // An empty pattern is compared like any other: "a,,b" gives "a", "" and "b", so an empty
    // target matches it.
    const std::size_t comma = host_field.find(',', start);
    const std::string_view pattern =
        host_field.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                 : comma - start);
    for (const std::string& target : targets) {
      if (pattern == target) {
        return true;
      }
    }
    if (comma == std::string_view::npos) {
      return false;
    }
    start = comma + 1;
  }
}

std::string padded_left(std::string text, std::size_t width) {
  const std::size_t length = count_scalars(text);
  if (length < width) {
    text.insert(0, width - length, ' ');
  }
  return text;
}

}  // namespace

std::vector<HostMatch> find_matches(const TargetList& targets, const LineList& list) {
  std::vector<HostMatch> matches;
  if (targets.empty()) {
    return matches;
  }
  std::uint64_t number = 0;
  for (const std::string_view line : list.lines) {
    // Counted before a line can be skipped, so that blank and unmatched lines keep their numbers:
    // a match after two blank lines is number 3.
    ++number;
    std::size_t pos = 0;
    const std::string_view host_field = next_field(line, pos);
    // Without the test for an empty field, a blank line would yield one empty pattern and match an
    // empty target.
    if (host_field.empty() || !names_a_target(host_field, targets)) {
      continue;
    }
    const std::string_view key_type = next_field(line, pos);
    matches.push_back(HostMatch{std::string(host_field), number,
                                key_type.empty() ? std::string("unknown") : std::string(key_type)});
  }
  return matches;
}

std::string format_match_line(const HostMatch& match) {
  std::string out = padded_left(std::to_string(match.line_number), 4);
  out += ": ";
  out += match.host_field;
  const std::size_t length = count_scalars(match.host_field);
  // A longer field is written whole; one of 4 scalars gets 26 spaces, then the separating one.
  if (length < 30) {
    out.append(30 - length, ' ');
  }
  out += ' ';
  out += match.key_type;
  out += '\n';
  return out;
}

}  // namespace khprune
