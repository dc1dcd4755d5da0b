// Standard base64 (RFC 4648, with "+" and "/"), decoded strictly: only the
// canonical text of some bytes decodes, so two texts that decode alike are
// the same text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace khprune {

// The bytes that `text` is the canonical base64 of: no white space or other
// bytes outside the alphabet, padded with "=" to a multiple of four, and no
// bits set past the last byte. Nothing for any other text.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// The same into `out`, without an allocation: true when `text` is the
// canonical base64 of exactly out.size() bytes.
bool decode_base64_into(std::string_view text, std::span<std::uint8_t> out);

}  // namespace khprune
