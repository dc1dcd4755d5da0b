// HMAC-SHA1 from nettle: plain functions with no set-up of their own, and a
// keyed state that is a plain struct.
#include <nettle/hmac.h>

#include <memory>

#include "platform/platform.h"
#include "platform/platform_parts.h"

namespace khprune {

namespace posix {

namespace {

Result<KeyedHmacSha1> key_hmac_sha1(std::span<const std::uint8_t> key) {
  auto keyed = std::make_shared_for_overwrite<hmac_sha1_ctx>();
  hmac_sha1_set_key(keyed.get(), key.size(), key.data());
  return KeyedHmacSha1{[keyed](std::string_view message) -> Result<Sha1Digest> {
    hmac_sha1_update(keyed.get(), message.size(),
                     reinterpret_cast<const std::uint8_t*>(message.data()));
    Sha1Digest out{};
    // The digest also puts the state back to just after the keying, so the
    // next message starts from there.
    hmac_sha1_digest(keyed.get(), out.size(), out.data());
    return out;
  }};
}

}  // namespace

}  // namespace posix

void add_crypto_operations(Platform& p) { p.key_hmac_sha1 = posix::key_hmac_sha1; }

}  // namespace khprune
