#include "known_hosts/read/match.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "known_hosts/read/hashed_name.h"
#include "text/unicode.h"

namespace khprune {

namespace {

// Bytes that are part of a field whatever follows: everything ASCII but the
// six White_Space characters. Bytes from 0x80 up may start white space and
// are decided by white_space_length_at (a byte that is not UTF-8 never does).
constexpr std::array<bool, 256> k_field_byte = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x80; ++c) {
    table[static_cast<std::size_t>(c)] = !is_ascii_space(static_cast<unsigned char>(c));
  }
  return table;
}();

// The field starting at or after `pos`; `pos` is moved past it.
std::string_view next_field(std::string_view line, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(line[i]); };
  while (pos < line.size()) {
    const std::size_t ws = byte(pos) < 0x80 ? (k_field_byte[byte(pos)] ? 0 : 1)
                                            : white_space_length_at(line.substr(pos));
    if (ws == 0) {
      break;
    }
    pos += ws;
  }
  const std::size_t start = pos;
  for (;;) {
    // Eight bytes at a time while none is below 0x21 or from 0x80 up. (A
    // borrow in the subtraction starts only at such a byte, so the test is
    // exact for "any".) Halved the instructions of the scan.
    constexpr std::uint64_t k_ones = 0x0101010101010101ULL;
    constexpr std::uint64_t k_highs = 0x8080808080808080ULL;
    while (pos + 8 <= line.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, line.data() + pos, sizeof word);
      if ((((word - k_ones * 0x21) | word) & k_highs) != 0) {
        break;
      }
      pos += 8;
    }
    while (pos < line.size() && k_field_byte[byte(pos)]) {
      ++pos;
    }
    if (pos == line.size() || byte(pos) < 0x80 || white_space_length_at(line.substr(pos)) != 0) {
      break;
    }
    ++pos;  // a non-ASCII byte that does not start white space
  }
  return line.substr(start, pos - start);
}

bool names_a_target(std::string_view host_field, const TargetList& targets,
                    HashedNameCheck* hashed) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = host_field.find(',', start);
    const std::string_view pattern = host_field.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    for (const std::string& target : targets) {
      if (pattern == target) {
        return true;
      }
    }
    if (hashed != nullptr && may_be_hashed_name(pattern.data(), pattern.size())) {
      if (const auto name = parse_hashed_name(pattern);
          name && hashed_name_names_a_target(*hashed, *name, targets)) {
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

std::string_view host_field_of(std::string_view line) {
  std::size_t pos = 0;
  return next_field(line, pos);
}

std::optional<HostMatch> match_line(std::string_view line, const TargetList& targets,
                                    HashedNameCheck* hashed) {
  std::size_t pos = 0;
  const std::string_view host_field = next_field(line, pos);
  if (host_field.empty() || !names_a_target(host_field, targets, hashed)) {
    return std::nullopt;
  }
  const std::string_view key_type = next_field(line, pos);
  HostMatch match;
  match.host_field = std::string(host_field);
  match.key_type = key_type.empty() ? std::string("unknown") : std::string(key_type);
  return match;
}

std::string format_match_line(const HostMatch& match) {
  return format_match_line(match, std::to_string(match.line_number));
}

std::string format_match_line(const HostMatch& match, std::string_view label) {
  // A byte of the file that is not UTF-8 is shown as U+FFFD, one character.
  const std::string host_field = with_replacement_characters(match.host_field);
  std::string out = padded_left(std::string(label), 4);
  out += ": ";
  out += host_field;
  const std::size_t length = count_scalars(host_field);
  if (length < 30) {
    out.append(30 - length, ' ');
  }
  out += ' ';
  out += with_replacement_characters(match.key_type);
  out += '\n';
  return out;
}

}  // namespace khprune
