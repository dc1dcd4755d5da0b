// Pure UTF-8 and White_Space helpers. Every text of the program is UTF-8,
// but for lines of a known-hosts file that an old editor left otherwise:
// there each byte that is not part of a well-formed sequence is a character
// of its own that is not White_Space, so every helper here takes any bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace khprune {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view text);

// One character: a well-formed sequence, or a single byte that is not part
// of one (`valid` false, `code_point` that byte's value).
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool valid = true;
};

// The character at `text[pos]`, pos < text.size().
Utf8Char char_at(std::string_view text, std::size_t pos);

// True for the code points of the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// True for the six ASCII characters of White_Space: space, tab, line feed,
// vertical tab, form feed, carriage return.
constexpr bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// `text` without White_Space at either end.
std::string_view trim_white_space(std::string_view text);

// Length in bytes of the White_Space character at the start of `text`, or 0.
std::size_t white_space_length_at(std::string_view text);

// The number of Unicode scalar values in valid UTF-8 `text`.
std::size_t count_scalars(std::string_view text);

// `text` with each byte that is not part of a well-formed sequence shown as
// U+FFFD, so that what is printed is always UTF-8.
std::string with_replacement_characters(std::string_view text);

// Lower-cases A-Z only. Over all of Unicode the only non-ASCII characters
// whose full lower-case mapping holds an ASCII letter are U+0130 (to "i"
// plus a combining dot, two characters) and U+212A KELVIN SIGN (to "k"), so
// an answer lower-cases to exactly "y", "yes" or "q" under the full mapping
// only when this ASCII mapping gives the same; callers that compare with
// those words may use it in place of the full mapping.
std::string ascii_lower(std::string_view text);

}  // namespace khprune
