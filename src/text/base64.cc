#include "text/base64.h"

#include <array>

namespace khprune {

namespace {

constexpr std::uint8_t k_not_base64 = 0xFF;

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte's value in the alphabet, or k_not_base64.
constexpr std::array<std::uint8_t, 256> k_sextet = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(k_not_base64);
  for (std::size_t i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(k_alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}();

// The "=" at the end of a text whose length is a multiple of four: 0 to 2.
std::size_t padding_of(std::string_view text) {
  if (text.empty() || text.back() != '=') {
    return 0;
  }
  return text[text.size() - 2] == '=' ? 2 : 1;
}

}  // namespace

bool decode_base64_into(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() % 4 != 0) {
    return false;
  }
  const std::size_t padding = padding_of(text);
  if (text.size() / 4 * 3 - padding != out.size()) {
    return false;
  }
  // Four characters at a time; a value outside the alphabet (k_not_base64,
  // "=" among them) has its high bits set.
  const auto sextet = [&](std::size_t i) -> std::uint32_t {
    return k_sextet[static_cast<unsigned char>(text[i])];
  };
  const std::size_t whole = text.size() / 4 - (padding > 0 ? 1 : 0);
  std::size_t o = 0;
  for (std::size_t q = 0; q < whole; ++q) {
    const std::size_t i = q * 4;
    const std::uint32_t a = sextet(i), b = sextet(i + 1), c = sextet(i + 2), d = sextet(i + 3);
    if (((a | b | c | d) & 0xC0) != 0) {
      return false;  // white space, "=" before the end, or any other byte
    }
    const std::uint32_t bits = a << 18 | b << 12 | c << 6 | d;
    out[o++] = static_cast<std::uint8_t>(bits >> 16);
    out[o++] = static_cast<std::uint8_t>(bits >> 8);
    out[o++] = static_cast<std::uint8_t>(bits);
  }
  if (padding == 0) {
    return true;
  }
  const std::size_t i = whole * 4;
  const std::uint32_t a = sextet(i), b = sextet(i + 1);
  const std::uint32_t c = padding == 1 ? sextet(i + 2) : 0;
  const std::uint32_t bits = a << 18 | b << 12 | c << 6;
  // What is left past the last byte must be the zero bits that fill its
  // character.
  if (((a | b | c) & 0xC0) != 0 || (bits & (padding == 2 ? 0xFFFFU : 0xFFU)) != 0) {
    return false;
  }
  out[o++] = static_cast<std::uint8_t>(bits >> 16);
  if (padding == 1) {
    out[o] = static_cast<std::uint8_t>(bits >> 8);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 - padding_of(text));
  if (!decode_base64_into(text, bytes)) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace khprune
