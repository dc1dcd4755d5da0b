#include "text/unicode.h"

#include <cstdint>

#include <gtest/gtest.h>

#include <string>

namespace khprune {
namespace {

TEST(IsValidUtf8, AcceptsWellFormedAndRejectsEveryMalformedShape) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii, long enough for the eight-byte path", true},
      {std::string("nul\0inside", 10), true},
      {"\xC2\xA0", true},           // U+00A0
      {"\xE2\x80\xA8", true},       // U+2028
      {"\xEF\xBB\xBF", true},       // U+FEFF
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xE9", false},              // lone Latin-1 byte
      {"abcdefgh\xE9", false},      // after the fast path
      {"\x80", false},              // lone continuation
      {"\xC0\xAF", false},          // overlong "/"
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong three-byte "/"
      {"\xF0\x80\x80\xAF", false},  // overlong four-byte "/"
      {"\xED\xA0\x80", false},      // U+D800
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xE2\x80", false},      // truncated
      {"\xF0\x9F\x98", false},  // truncated
      {"\xC2"
       "A",
       false},  // continuation missing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(IsWhiteSpace, MatchesTheWhiteSpacePropertyAroundItsEdges) {
  for (char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A,
                      0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  for (char32_t cp : {0x08, 0x0E, 0x1C, 0x1D, 0x1E, 0x1F, 0x21, 0x84, 0x180E, 0x200B, 0x2027,
                      0x202A, 0x205E, 0xFEFF, 0x3001}) {
    EXPECT_FALSE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(TrimWhiteSpace, RemovesMultiByteWhiteSpaceAtBothEndsOnly) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {"\xE3\x80\x80"
       "x\xC2\xA0",
       "x"},                               // U+3000 and U+00A0
      {"\xE2\x80\xAFx\xE2\x80\x8A", "x"},  // U+202F and U+200A
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},  // U+200B is not white space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // a BOM stays
      {"\x1Cx\x1F", "\x1Cx\x1F"},          // separators are not white space
      {"\xC3\xA9", "\xC3\xA9"},            // é, whose last byte is not A0
      {"a\xC2\x85", "a"},                  // U+0085
      // A byte that is not UTF-8 is a character that is not White_Space.
      {" \xE9 ", "\xE9"},
      {"\xC2\xA0\xE9\xC2\xA0", "\xE9"},
      {"x\xA0", "x\xA0"},            // a lone A0 is not U+00A0
      {"\x85x", "\x85x"},            // nor a lone 85 U+0085
      {"x \xE3\x80", "x \xE3\x80"},  // U+3000 cut short
      {"\xE3\x80 ", "\xE3\x80"},
      {"\xE2\xE2\x80\xA8", "\xE2"},                // a stray lead, then U+2028
      {"x\xE2\x80\x80\xA8", "x\xE2\x80\x80\xA8"},  // U+2000, then a stray A8
      {"\xED\xA0\x80 ", "\xED\xA0\x80"},           // an encoded surrogate
      // Letters whose lead byte has its top data bit set: nothing to trim.
      {"x\xD0\xA0", "x\xD0\xA0"},                  // U+0420 CYRILLIC CAPITAL ER
      {"\xD0\x89x\xD0\x8D", "\xD0\x89x\xD0\x8D"},  // U+0409, U+040D
      {"x\xEB\x80\x80", "x\xEB\x80\x80"},          // U+B000
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(trim_white_space(c.in), c.out);
  }
}

TEST(CharAt, DecodesWellFormedSequencesAndTakesAnyOtherByteAlone) {
  const struct {
    std::string bytes;
    char32_t code_point;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9x", 0xE9, 2, true},
      {"\xE3\x80\x80", 0x3000, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xE9x", 0xE9, 1, false},
      {"\xE3\x80", 0xE3, 1, false},  // cut short at the end: never read past it
      {"\x80", 0x80, 1, false},
      {"\xC0\xAF", 0xC0, 1, false},
      {"\xED\xA0\x80", 0xED, 1, false},
      {"\xF4\x90\x80\x80", 0xF4, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Utf8Char got = char_at(c.bytes, 0);
    EXPECT_EQ(got.code_point, c.code_point);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.valid, c.valid);
  }
  // Every scalar value decodes from its own encoding to itself.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      continue;
    }
    unsigned char encoded[4];
    std::size_t size = 0;
    if (cp < 0x80) {
      encoded[size++] = static_cast<unsigned char>(cp);
    } else {
      const std::size_t tail = cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
      const unsigned lead = tail == 1 ? 0xC0 : tail == 2 ? 0xE0 : 0xF0;
      encoded[size++] = static_cast<unsigned char>(lead | cp >> (6 * tail));
      for (std::size_t k = tail; k-- > 0;) {
        encoded[size++] = static_cast<unsigned char>(0x80 | (cp >> (6 * k) & 0x3F));
      }
    }
    const std::string_view bytes(reinterpret_cast<const char*>(encoded), size);
    const Utf8Char got = char_at(bytes, 0);
    if (got.code_point != cp || got.length != bytes.size() || !got.valid) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(cp) << " decodes as U+"
                    << static_cast<std::uint32_t>(got.code_point) << ", " << std::dec << got.length
                    << " bytes";
      break;
    }
  }
  // A truncated White_Space character at the end is none.
  EXPECT_EQ(white_space_length_at("\xE3\x80"), 0u);
  EXPECT_EQ(white_space_length_at("\xC2"), 0u);
}

TEST(WithReplacementCharacters, ShowsEachStrayByteAsOneReplacementCharacter) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9", "caf\xEF\xBF\xBD"},
      {"\xE2\x80x", "\xEF\xBF\xBD\xEF\xBF\xBDx"},  // each byte of a cut sequence
      {"\xFF\xC3\xA9\xFF", "\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(with_replacement_characters(c.in), c.out);
    EXPECT_TRUE(is_valid_utf8(with_replacement_characters(c.in)));
  }
}

TEST(CountScalars, CountsCodePointsNotBytes) {
  EXPECT_EQ(count_scalars(""), 0u);
  EXPECT_EQ(count_scalars("abc"), 3u);
  EXPECT_EQ(count_scalars("h\xC3\xB6st\xF0\x9F\x98\x80"), 5u);
}

TEST(AsciiLower, ChangesOnlyAsciiCapitals) {
  EXPECT_EQ(ascii_lower("YeS Q"), "yes q");
  // The whole alphabet, and the bytes on both sides of each range.
  EXPECT_EQ(ascii_lower("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(ascii_lower("@AZ[`az{"), "@az[`az{");
  EXPECT_EQ(ascii_lower("Zurich.example"), "zurich.example");
  EXPECT_EQ(ascii_lower("\xC3\x89"), "\xC3\x89");          // É untouched
  EXPECT_EQ(ascii_lower("\xE2\x84\xAA"), "\xE2\x84\xAA");  // KELVIN SIGN is no "k" answer
}

}  // namespace
}  // namespace khprune
