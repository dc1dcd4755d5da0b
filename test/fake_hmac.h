// A stand-in for the system's HMAC-SHA1, and hashed names made with it or
// with the real one, for tests that check the matching, not the
// cryptography (the real HMAC has a contract test of its own).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace khprune {

// Not HMAC-SHA1: a keyed mix that tells keys and messages apart.
Sha1Digest fake_mac(std::span<const std::uint8_t> key, std::string_view message);
// A state of fake_mac, in the platform's HMAC's shape.
Result<HmacSha1> fake_hmac_sha1();

// Standard base64, padded.
std::string encode_base64(std::span<const std::uint8_t> bytes);
// A 20-byte salt of its own for each seed.
std::array<std::uint8_t, 20> test_salt(std::uint8_t seed);
// "|1|salt|hash" of `host` under `salt`, as ssh writes it, with `mac` for the HMAC.
std::string hashed_name(const std::array<std::uint8_t, 20>& salt, std::string_view host,
                        const std::function<Sha1Digest(std::span<const std::uint8_t>,
                                                       std::string_view)>& mac = fake_mac);

}  // namespace khprune
