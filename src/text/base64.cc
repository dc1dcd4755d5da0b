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

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  std::size_t held = 0;  // bits in `bits` not yet given out as a byte
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const std::uint8_t sextet = k_sextet[static_cast<unsigned char>(text[i])];
    if (sextet == k_not_base64) {
      return std::nullopt;  // white space, "=" before the end, or any other byte
    }
    bits = (bits << 6) | sextet;
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> held));
      bits &= (1U << held) - 1;
    }
  }
  // What is left must be the zero bits that fill the last character.
  if (bits != 0) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace khprune
