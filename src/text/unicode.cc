#include "text/unicode.h"

#include <cstdint>
#include <cstring>

#include "text/ascii_run.h"

namespace khprune {

namespace {

// Decodes one scalar of valid UTF-8 at `text[pos]`; returns its length.
std::size_t decode_at(std::string_view text, std::size_t pos, char32_t& out) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  if (lead < 0xE0) {
    out = (char32_t{lead} & 0x1F) << 6 | (byte(1) & 0x3F);
    return 2;
  }
  if (lead < 0xF0) {
    out = (char32_t{lead} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 | (byte(2) & 0x3F);
    return 3;
  }
  out = (char32_t{lead} & 0x07) << 18 | (char32_t{byte(1)} & 0x3F) << 12 |
        (char32_t{byte(2)} & 0x3F) << 6 | (byte(3) & 0x3F);
  return 4;
}

// Length of the White_Space character that ends at `end` (exclusive), or 0.
std::size_t white_space_length_before(std::string_view text, std::size_t end) {
  if (end == 0) {
    return 0;
  }
  std::size_t start = end - 1;
  // Step back over continuation bytes, at most three.
  while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  char32_t cp = 0;
  const std::size_t len = decode_at(text, start, cp);
  return (start + len == end && is_white_space(cp)) ? len : 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    i += ascii_run(text.substr(i));
    if (i >= n) {
      break;
    }
    const std::uint8_t lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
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
      return false;  // continuation byte, C0, C1 or F5..FF
    }
    if (n - i < len) {
      return false;
    }
    if (p[i + 1] < lo || p[i + 1] > hi) {
      return false;
    }
    for (std::size_t k = 2; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        return false;
      }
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
  char32_t cp = 0;
  const std::size_t len = decode_at(text, 0, cp);
  return is_white_space(cp) ? len : 0;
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
