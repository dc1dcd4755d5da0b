#include "text/base64.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "fake_hmac.h"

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

// Into a buffer of its own size only: a text of other bytes' count, or
// not canonical, is refused whatever the buffer.
TEST(DecodeBase64Into, DecodesExactlyTheBuffersLength) {
  std::array<std::uint8_t, 3> three{};
  EXPECT_TRUE(decode_base64_into("Zm9v", three));
  EXPECT_EQ(std::string(three.begin(), three.end()), "foo");
  std::array<std::uint8_t, 2> two{};
  EXPECT_TRUE(decode_base64_into("Zm8=", two));
  EXPECT_EQ(std::string(two.begin(), two.end()), "fo");
  EXPECT_FALSE(decode_base64_into("Zm9v", two));
  EXPECT_FALSE(decode_base64_into("Zm8=", three));
  EXPECT_FALSE(decode_base64_into("Zm9=", two));  // bits past the last byte
  std::array<std::uint8_t, 0> none{};
  EXPECT_TRUE(decode_base64_into("", none));
  EXPECT_FALSE(decode_base64_into("====", none));
}

// Every length and many byte values read back from the tests' encoder
// (which the vectors above hold to the standard).
TEST(DecodeBase64, ReadsBackWhatTheStandardEncodingWrites) {
  for (std::size_t length = 0; length < 40; ++length) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < length; ++i) {
      bytes.push_back(static_cast<std::uint8_t>(i * 97 + length * 31));
    }
    const std::string text = encode_base64(bytes);
    SCOPED_TRACE(text);
    EXPECT_EQ(decode_base64(text), bytes);
  }
  for (const char* vector : {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"}) {
    const auto bytes = decode_base64(vector).value();
    EXPECT_EQ(encode_base64(bytes), vector);
  }
}

}  // namespace
}  // namespace khprune
