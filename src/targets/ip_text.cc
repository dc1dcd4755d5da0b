/*
 * Turns address text into bytes and bytes back into one canonical text. The socket literal parser
 * checks the port, strips brackets and any zone index from the host, and hands the rest to the
 * IPv6 parser, or the unbracketed host to the IPv4 parser. The IPv6 parser in turn uses the IPv4
 * one for a dotted tail. Parsing either consumes the whole text or returns nothing, so no partial
 * address reaches a caller. No state is kept between calls.
 */
#include "targets/ip_text.h"

#include <array>
#include <cstdint>
#include <limits>

namespace khprune {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// One or more decimal digits whose value fits in `max`.
bool is_decimal_up_to(std::string_view text, std::uint64_t max) {
  if (text.empty()) {
    return false;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) {
      return false;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so value never passes max and cannot wrap. With max 65535,
    // "65536" reaches value 6553 and digit 6: (65535 - 6) / 10 is 6552, so it is refused, while a
    // last digit of 5 gives 6553 and passes. This needs max to be at least 9, or max - digit would
    // wrap.
    if (value > (max - digit) / 10) {
      return false;
    }
    value = value * 10 + digit;
  }
  return true;
}

}  // namespace

std::optional<IpAddress> parse_ipv4(std::string_view text) {
  IpAddress address;
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') {
        return std::nullopt;
      }
      ++pos;
    }
    const std::size_t start = pos;
    unsigned value = 0;
    // Stopping after three digits keeps value at 999 or less. A fourth digit is left in place and
    // fails the next '.' test or the end test.
    while (pos < text.size() && is_digit(text[pos]) && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    const std::size_t digits = pos - start;
    // A lone "0" is a valid part; "01" and "00" are not.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) {
      return std::nullopt;
    }
    address.bytes[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) {
    return std::nullopt;
  }
  return address;
}

std::optional<IpAddress> parse_ipv6(std::string_view text) {
  std::array<std::uint16_t, 8> groups{};
  int count = 0;    // groups written so far
  int gap_at = -1;  // where "::" stands, in groups
  std::size_t pos = 0;
  // A leading "::" is taken here because each pass of the loop expects to start on a group. After
  // it, the third colon of ":::" shows up as an empty piece and fails.
  if (text.substr(0, 2) == "::") {
    gap_at = 0;
    pos = 2;
  } else if (!text.empty() && text[0] == ':') {
    return std::nullopt;
  }
  while (pos < text.size()) {
    if (count == 8) {
      return std::nullopt;
    }
    // A dotted IPv4 tail takes the last two groups.
    const std::size_t next_colon = text.find(':', pos);
    const std::string_view piece = text.substr(
        pos, next_colon == std::string_view::npos ? std::string_view::npos : next_colon - pos);
    if (next_colon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      const auto tail = parse_ipv4(piece);
      // The tail needs two free groups, so a count of 7 would write past the array.
      if (!tail || count > 6) {
        return std::nullopt;
      }
      groups[static_cast<std::size_t>(count++)] =
          static_cast<std::uint16_t>(tail->bytes[0] << 8 | tail->bytes[1]);
      groups[static_cast<std::size_t>(count++)] =
          static_cast<std::uint16_t>(tail->bytes[2] << 8 | tail->bytes[3]);
      break;
    }
    // An empty piece means a stray colon, as in "1:::2". At most four hex digits keep value within
    // 16 bits, so the cast below loses nothing.
    if (piece.empty() || piece.size() > 4) {
      return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : piece) {
      const int h = hex_value(c);
      if (h < 0) {
        return std::nullopt;
      }
      value = value * 16 + static_cast<unsigned>(h);
    }
    groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(value);
    pos += piece.size();
    if (pos == text.size()) {
      break;
    }
    // At a colon: "::" marks the gap (once), ":" goes on to the next group.
    if (text.substr(pos, 2) == "::") {
      if (gap_at >= 0) {
        return std::nullopt;
      }
      gap_at = count;
      pos += 2;
    } else {
      ++pos;
      if (pos == text.size()) {
        return std::nullopt;  // a single trailing colon
      }
    }
  }
  // Without a gap all eight groups must be written; with one, at most seven, so "::" stands for at
  // least one zero group.
  if (gap_at < 0 ? count != 8 : count > 7) {
    return std::nullopt;
  }
  IpAddress address;
  address.is_v6 = true;
  std::array<std::uint16_t, 8> full{};
  const int zeros = 8 - count;
  // Groups after the gap move to the end. For "2001:db8::7", count is 3, gap_at 2 and zeros 5:
  // groups 0 and 1 stay, and group 2 lands at 7. When the text ends in "::", gap_at equals count,
  // nothing moves, and the zeros already in full remain.
  for (int i = 0, out = 0; i < count; ++i, ++out) {
    if (i == gap_at) {
      out += zeros;
    }
    full[static_cast<std::size_t>(out)] = groups[static_cast<std::size_t>(i)];
  }
  for (std::size_t i = 0; i < 8; ++i) {
    address.bytes[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
    address.bytes[2 * i + 1] = static_cast<std::uint8_t>(full[i] & 0xFF);
  }
  return address;
}

std::optional<IpAddress> parse_socket_address_literal(std::string_view text) {
  // The last colon is the one before the port; earlier ones belong to the host. So "::1:0" leaves
  // the host "::1", which has no brackets and fails as IPv4.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos ||
      !is_decimal_up_to(text.substr(colon + 1), std::numeric_limits<std::uint16_t>::max())) {
    return std::nullopt;
  }
  const std::string_view host = text.substr(0, colon);
  // The size test comes first because front() and back() need a non-empty view, and it keeps
  // size() - 2 from wrapping.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string_view inner = host.substr(1, host.size() - 2);
    const std::size_t percent = inner.find('%');
    // The zone index must be a valid number but is then dropped: "[fe80::1%3]:0" gives the same
    // address as "[fe80::1]:0".
    if (percent != std::string_view::npos) {
      if (!is_decimal_up_to(inner.substr(percent + 1), std::numeric_limits<std::uint32_t>::max())) {
        return std::nullopt;
      }
      inner = inner.substr(0, percent);
    }
    return parse_ipv6(inner);
  }
  return parse_ipv4(host);
}

std::string format_ip_address(const IpAddress& address) {
  const auto dotted = [](const std::uint8_t* b) {
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
  };
  if (!address.is_v6) {
    return dotted(address.bytes.data());
  }
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<unsigned>(address.bytes[2 * i] << 8 | address.bytes[2 * i + 1]);
  }
  const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                      groups[4] == 0 && groups[5] == 0xFFFF;
  if (mapped) {
    return "::ffff:" + dotted(address.bytes.data() + 12);
  }
  // The longest run of two or more zero groups; the first of equal runs.
  int best_start = -1;
  // Starting at 1 with a strict comparison leaves a single zero group written as "0" and keeps the
  // first of two equal runs.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (groups[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[static_cast<std::size_t>(j)] == 0) {
      ++j;
    }
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char k_hex[] = "0123456789abcdef";
  const auto hex = [](unsigned value) {
    std::string out;
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (value >> shift) & 0xF;
      // Leading zeros are skipped, but the last digit is always written, so 0x0db8 gives "db8" and
      // 0 gives "0".
      if (digit != 0 || started || shift == 0) {
        out += k_hex[digit];
        started = true;
      }
    }
    return out;
  };
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // The loop's own ++i covers the last group of the run.
      i += best_length - 1;
      continue;
    }
    // After "::" the separator is already there; another colon would make three.
    if (!out.empty() && out.back() != ':') {
      out += ':';
    }
    out += hex(groups[static_cast<std::size_t>(i)]);
  }
  return out;
}

}  // namespace khprune
