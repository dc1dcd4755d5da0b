#include "fake_hmac.h"

#include <memory>
#include <vector>

namespace khprune {

Sha1Digest fake_mac(std::span<const std::uint8_t> key, std::string_view message) {
  // FNV-1a over the key, a separator and the message, stirred once per byte out.
  std::uint64_t h = 14695981039346656037ULL;
  const auto mix = [&h](std::uint8_t byte) {
    h ^= byte;
    h *= 1099511628211ULL;
  };
  for (const std::uint8_t byte : key) {
    mix(byte);
  }
  // Marks where the key ends: key "ab" with message "c" mixes other bytes than key "a" with
  // message "bc".
  mix(0xFF);
  for (const char c : message) {
    mix(static_cast<std::uint8_t>(c));
  }
  Sha1Digest out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    mix(static_cast<std::uint8_t>(i));
    // The top byte is taken because multiplication carries changes upwards, so it depends on more
    // of the state than the low byte does.
    out[i] = static_cast<std::uint8_t>(h >> 56);
  }
  return out;
}

Result<HmacSha1> fake_hmac_sha1() {
  // Shared by both lambdas and owned by them, so it outlives this function. A digest uses the key
  // set last, or an empty key if none was set; copies of the lambdas share it too.
  auto key = std::make_shared<std::vector<std::uint8_t>>();
  HmacSha1 hmac;
  hmac.set_key = [key](std::span<const std::uint8_t> salt) -> Result<> {
    key->assign(salt.begin(), salt.end());
    return {};
  };
  hmac.digest = [key](std::string_view message) -> Result<Sha1Digest> {
    return fake_mac(*key, message);
  };
  return hmac;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  static constexpr char k_alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // Up to three bytes fill 24 bits from the top, with zeros for those missing. A lone 0x4D gives
    // 0x4D0000, whose first two six-bit values are 19 and 16, so the text is "TQ==".
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                (left > 2 ? std::uint32_t{bytes[i + 2]} : 0);
    text += k_alphabet[group >> 18];
    text += k_alphabet[(group >> 12) & 63];
    text += left > 1 ? k_alphabet[(group >> 6) & 63] : '=';
    text += left > 2 ? k_alphabet[group & 63] : '=';
  }
  return text;
}

std::array<std::uint8_t, 20> test_salt(std::uint8_t seed) {
  std::array<std::uint8_t, 20> salt{};
  for (std::size_t i = 0; i < salt.size(); ++i) {
    // Wraps modulo 256: seed 7 starts with 7 * 37 + 5 = 264, kept as 8. As 37 is odd, different
    // seeds give different salts.
    salt[i] = static_cast<std::uint8_t>(seed * 37 + i * 11 + 5);
  }
  return salt;
}

std::string hashed_name(
    const std::array<std::uint8_t, 20>& salt, std::string_view host,
    const std::function<Sha1Digest(std::span<const std::uint8_t>, std::string_view)>& mac) {
  // OpenSSH's form for a hashed host, "|1|salt|digest". The salt is the key and the host the
  // message; 20 bytes encode to 28 characters, the last of them "=".
  return "|1|" + encode_base64(salt) + "|" + encode_base64(mac(salt, host));
}

}  // namespace khprune
