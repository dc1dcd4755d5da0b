#include "text/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace khprune {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(DecodeBase64, DecodesCanonicalTextAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      // RFC 4648's own vectors.
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xFB\xFF\xBF"},
      // Not canonical: bits set past the last byte, padding missing or extra.
      {"Zh==", std::nullopt},
      {"Zm9=", std::nullopt},
      {"Zg", std::nullopt},
      {"Zg=", std::nullopt},
      {"Zg===", std::nullopt},
      {"Zm9vYg", std::nullopt},
      // Bytes outside the alphabet, white space and "=" inside.
      {"Zm 9v", std::nullopt},
      {"Zm9v\n", std::nullopt},
      {"Z=9v", std::nullopt},
      {"Zm=v", std::nullopt},
      {"Zm9v-_==", std::nullopt},
      {"Zm\x80v", std::nullopt},
      {"====", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = decode_base64(c.text);
    ASSERT_EQ(decoded.has_value(), c.bytes.has_value());
    if (decoded) {
      EXPECT_EQ(as_text(*decoded), *c.bytes);
    }
  }
}

// Every length and every byte value round-trips through the standard
// encoding, written out here the plain way.
TEST(DecodeBase64, ReadsBackWhatTheStandardEncodingWrites) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t length = 0; length < 40; ++length) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < length; ++i) {
      bytes.push_back(static_cast<std::uint8_t>(i * 97 + length * 31));
    }
    std::string text;
    for (std::size_t i = 0; i < length; i += 3) {
      const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                  (i + 1 < length ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                  (i + 2 < length ? std::uint32_t{bytes[i + 2]} : 0);
      text += alphabet[group >> 18];
      text += alphabet[(group >> 12) & 63];
      text += i + 1 < length ? alphabet[(group >> 6) & 63] : '=';
      text += i + 2 < length ? alphabet[group & 63] : '=';
    }
    SCOPED_TRACE(text);
    EXPECT_EQ(decode_base64(text), bytes);
  }
}

}  // namespace
}  // namespace khprune
