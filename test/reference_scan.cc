/*
 * Scans known_hosts text held in memory, slowly and plainly, so that another scan's result can be
 * compared with this one. Lines are cut at '\n', split into characters, and joined into fields,
 * the first of which is matched against the targets. The same character split serves decoding and
 * trimming, so all three agree on what a malformed byte is. Nothing is kept between calls. Offsets
 * in the results are byte offsets into the caller's text.
 */
#include "reference_scan.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fake_hmac.h"
#include "text/unicode.h"

namespace khprune {

namespace {

// One step of the walk over the text: bytes [start, end) of the view that was split. When valid is
// false the range is one byte and value is that raw byte, not a code point.
struct CodePoint {
  char32_t value = 0;
  std::size_t start = 0;  // of its bytes
  std::size_t end = 0;
  bool valid = true;  // false: a byte that is not part of a UTF-8 sequence
};

// The well-formed sequence at s[i] by the definition (the shortest form, no
// surrogates, at most U+10FFFF), or nothing.
std::optional<CodePoint> sequence_at(std::string_view s, std::size_t i) {
  // The caller guarantees i < s.size(). A continuation byte (0x80 to 0xBF) or one from 0xF8 up
  // gets length 0 and is refused.
  const auto b0 = static_cast<unsigned char>(s[i]);
  const std::size_t len = b0 < 0x80         ? 1
                          : (b0 >> 5) == 6  ? 2
                          : (b0 >> 4) == 14 ? 3
                          : (b0 >> 3) == 30 ? 4
                                            : 0;
  if (len == 0 || i + len > s.size()) {
    return std::nullopt;
  }
  // The mask keeps the lead byte's payload: for C3 A9, 0xC3 & 0x1F is 3, and the loop makes (3 <<
  // 6) | 0x29 = 0xE9.
  char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Smallest value that needs each length, indexed by len. C0 AF decodes to 0x2F, below 0x80, so
  // it is refused as overlong.
  const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return std::nullopt;
  }
  return CodePoint{cp, i, i + len, true};
}

// The characters of any bytes: each well-formed sequence, and each byte
// that is not part of one on its own.
std::vector<CodePoint> characters(std::string_view s) {
  std::vector<CodePoint> out;
  for (std::size_t i = 0; i < s.size();) {
    const std::optional<CodePoint> cp = sequence_at(s, i);
    // A refused sequence gives up only its first byte; the next one is tried afresh. Each step
    // moves at least one byte, so the loop ends.
    out.push_back(cp ? *cp : CodePoint{static_cast<unsigned char>(s[i]), i, i + 1, false});
    i = out.back().end;
  }
  return out;
}

bool all_valid(const std::vector<CodePoint>& cps) {
  return std::all_of(cps.begin(), cps.end(), [](const CodePoint& cp) { return cp.valid; });
}

// Without the valid test a stray byte 0x85 would pass for U+0085, which is White_Space.
bool white(const CodePoint& cp) { return cp.valid && is_white_space(cp.value); }

// The fields of a line: its runs of characters that are not White_Space.
std::vector<std::string> fields_of(std::string_view line, const std::vector<CodePoint>& cps) {
  std::vector<std::string> fields;
  std::string field;
  for (const CodePoint& cp : cps) {
    if (white(cp)) {
      if (!field.empty()) {
        fields.push_back(field);
      }
      field.clear();
    } else {
      field += line.substr(cp.start, cp.end - cp.start);
    }
  }
  // The last field has no white space after it to close it.
  if (!field.empty()) {
    fields.push_back(field);
  }
  return fields;
}

// The 20 bytes whose base64, as the encoder writes it, is `text`.
std::optional<std::vector<std::uint8_t>> twenty_bytes_of(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() != 28 || text.back() != '=') {
    return std::nullopt;
  }
  // 27 digits of 6 bits give 162 bits, first bit highest; the 20 bytes take 160 and two are left
  // over.
  std::vector<bool> bits;
  for (std::size_t i = 0; i < 27; ++i) {
    const std::size_t value = alphabet.find(text[i]);
    if (value == std::string::npos) {
      return std::nullopt;
    }
    for (int bit = 5; bit >= 0; --bit) {
      bits.push_back(((value >> bit) & 1) != 0);
    }
  }
  std::vector<std::uint8_t> bytes(20);
  for (std::size_t i = 0; i < 160; ++i) {
    bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | (bits[i] ? 0x80 >> (i % 8) : 0));
  }
  // Encoding again refuses text whose two leftover bits are set, which would otherwise decode to
  // the same bytes as the encoder's own spelling.
  if (encode_base64(bytes) != text) {
    return std::nullopt;
  }
  return bytes;
}

// "|1|salt|hash" where the HMAC of a target under the salt is the hash.
bool hashed_name_of_a_target(const std::string& pattern, const TargetList& targets,
                             const ReferenceMac& mac) {
  std::vector<std::string> parts(1);
  for (const char c : pattern) {
    if (c == '|') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  // "|1|s|h" splits into "", "1", "s" and "h", hence four parts with the first empty. An empty mac
  // is turned away here because calling it would throw.
  if (!mac || parts.size() != 4 || !parts[0].empty() || parts[1] != "1") {
    return false;
  }
  const auto salt = twenty_bytes_of(parts[2]);
  const auto hash = twenty_bytes_of(parts[3]);
  if (!salt || !hash) {
    return false;
  }
  for (const std::string& target : targets) {
    const Sha1Digest digest = mac(*salt, target);
    if (std::equal(digest.begin(), digest.end(), hash->begin(), hash->end())) {
      return true;
    }
  }
  return false;
}

bool names_a_target(const std::string& host_field, const TargetList& targets,
                    const ReferenceMac& mac) {
  std::size_t start = 0;
  for (;;) {
    // With no further comma, find gives npos and min turns it into the end of the field, which
    // marks the last pattern.
    const std::size_t comma = std::min(host_field.find(',', start), host_field.size());
    const std::string pattern = host_field.substr(start, comma - start);
    if (std::find(targets.begin(), targets.end(), pattern) != targets.end() ||
        hashed_name_of_a_target(pattern, targets, mac)) {
      return true;
    }
    if (comma == host_field.size()) {
      return false;
    }
    start = comma + 1;
  }
}

}  // namespace

std::optional<std::vector<char32_t>> reference_decode(std::string_view text) {
  const std::vector<CodePoint> decoded = characters(text);
  if (!all_valid(decoded)) {
    return std::nullopt;
  }
  std::vector<char32_t> values;
  for (const CodePoint& cp : decoded) {
    values.push_back(cp.value);
  }
  return values;
}

std::string reference_trim(std::string_view text) {
  const std::vector<CodePoint> cps = characters(text);
  std::size_t first = 0;
  while (first < cps.size() && white(cps[first])) {
    ++first;
  }
  std::size_t last = cps.size();
  while (last > first && white(cps[last - 1])) {
    --last;
  }
  // Text that is empty or all white leaves first == last, where cps[first] may not exist.
  return first == last
             ? std::string()
             : std::string(text.substr(cps[first].start, cps[last - 1].end - cps[first].start));
}

ScannedFile reference_scan(std::string_view text, const TargetList& targets,
                           const ReferenceMac& mac) {
  ScannedFile scanned;
  scanned.size = text.size();
  std::optional<std::uint64_t> first_change;
  std::uint64_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    ++number;
    const std::size_t feed = text.find('\n', start);
    const bool ended = feed != std::string_view::npos;
    const std::string_view line = text.substr(start, (ended ? feed : text.size()) - start);
    const std::vector<CodePoint> cps = characters(line);
    if (!all_valid(cps)) {
      // Must run before the count goes up: a count of 0 is what identifies the first bad line.
      scanned.not_utf8.first = scanned.not_utf8.count == 0 ? number : scanned.not_utf8.first;
      ++scanned.not_utf8.count;
    }
    const bool white_at_an_end = !cps.empty() && (white(cps.front()) || white(cps.back()));
    // Only the first such line counts, and matches play no part. If there is none, first_change
    // ends up as the text's size.
    if (!first_change && (!ended || white_at_an_end)) {
      first_change = start;
    }
    const std::vector<std::string> fields = fields_of(line, cps);
    // A line that is not UTF-8 is still matched.
    if (!fields.empty() && names_a_target(fields[0], targets, mac)) {
      scanned.matches.push_back(
          {fields[0], number, fields.size() > 1 ? fields[1] : std::string("unknown"), start});
    }
    start = ended ? feed + 1 : text.size();
  }
  scanned.first_change = first_change.value_or(text.size());
  return scanned;
}

ReadAt read_from_memory(std::string_view text, std::size_t most) {
  return [text, most](std::uint64_t offset, std::span<char> into) -> Result<std::size_t> {
    // substr throws for an offset past the end, so such a read gets an empty view and returns 0,
    // as at the end of a file.
    const std::string_view rest = offset < text.size() ? text.substr(offset) : std::string_view();
    const std::size_t n = std::min({rest.size(), into.size(), most});
    std::copy_n(rest.data(), n, into.data());
    return n;
  };
}

}  // namespace khprune
