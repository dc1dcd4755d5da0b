#include "text/unicode.h"

#include <cstdint>
#include <cstring>

#include "text/ascii_run.h"

namespace khprune {

namespace {

// The length of the well-formed sequence at `p` (n bytes left), or 0 when
// none starts there: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence.
std::size_t sequence_length(const std::uint8_t* p, std::size_t n) {
  const std::uint8_t lead = p[0];
  if (lead < 0x80) {
    return 1;
  }
  std::size_t len = 0;
  std::uint8_t lo = 0x80;  // allowed range of the second byte
  std::uint8_t hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead == 0xE0) {
    len = 3;
    lo = 0xA0;  // no overlong three-byte forms
  } else if (lead == 0xED) {
    len = 3;
    hi = 0x9F;  // no surrogates
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    len = 3;
  } else if (lead == 0xF0) {
    len = 4;
    lo = 0x90;  // no overlong four-byte forms
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    len = 4;
  } else if (lead == 0xF4) {
    len = 4;
    hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;  // continuation byte, C0, C1 or F5..FF
  }
  if (n < len || p[1] < lo || p[1] > hi) {
    return 0;
  }
  for (std::size_t k = 2; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) {
      return 0;
    }
  }
  return len;
}

// Length of the White_Space character that ends at `end` (exclusive), or 0.
// A well-formed sequence is always a character of its own (no other one can
// hold its lead byte), so the one ending at `end` is found from its lead.
std::size_t white_space_length_before(std::string_view text, std::size_t end) {
  if (end == 0) {
    return 0;
  }
  std::size_t start = end - 1;
  // Step back over continuation bytes, at most three.
  while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const Utf8Char c = char_at(text.substr(0, end), start);
  return (start + c.length == end && c.valid && is_white_space(c.code_point)) ? c.length : 0;
}

}  // namespace

Utf8Char char_at(std::string_view text, std::size_t pos) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data()) + pos;
  const std::size_t len = sequence_length(p, text.size() - pos);
  if (len == 0) {
    return {p[0], 1, false};
  }
  char32_t cp = len == 1 ? p[0] : p[0] & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    cp = cp << 6 | (p[k] & 0x3F);
  }
  return {cp, len, true};
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    i += ascii_run(text.substr(i));
    if (i >= n) {
      break;
    }
    const std::size_t len = sequence_length(p + i, n - i);
    if (len == 0) {
      return false;
    }
    i += len;
  }
  return true;
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::size_t white_space_length_at(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80) {
    return is_ascii_space(lead) ? 1 : 0;
  }
  // Every non-ASCII White_Space character starts with C2, E1, E2 or E3.
  if (lead != 0xC2 && lead != 0xE1 && lead != 0xE2 && lead != 0xE3) {
    return 0;
  }
  const Utf8Char c = char_at(text, 0);
  return c.valid && is_white_space(c.code_point) ? c.length : 0;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t len = white_space_length_at(text.substr(start));
    if (len == 0) {
      break;
    }
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    const auto last = static_cast<std::uint8_t>(text[end - 1]);
    if (last < 0x80) {
      if (is_ascii_space(last)) {
        --end;
        continue;
      }
      break;
    }
    const std::size_t len = white_space_length_before(text, end);
    if (len == 0 || end - len < start) {
      break;
    }
    end -= len;
  }
  return text.substr(start, end - start);
}

std::size_t count_scalars(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) {
      ++count;
    }
  }
  return count;
}

std::string with_replacement_characters(std::string_view text) {
  if (is_valid_utf8(text)) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = char_at(text, pos);
    if (c.valid) {
      out.append(text.substr(pos, c.length));
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD
    }
    pos += c.length;
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

}  // namespace khprune
