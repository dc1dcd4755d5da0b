// HMAC-SHA1 from nettle: plain functions with no set-up of their own, and a
// keyed state that is a plain struct.
#include <nettle/hmac.h>

#include <memory>

#include "platform/platform.h"
#include "platform/platform_parts.h"

namespace khprune {

namespace posix {

namespace {

Result<HmacSha1> new_hmac_sha1() {
  auto state = std::make_shared_for_overwrite<hmac_sha1_ctx>();
  HmacSha1 hmac;
  hmac.set_key = [state](std::span<const std::uint8_t> key) -> Result<> {
    hmac_sha1_set_key(state.get(), key.size(), key.data());
    return {};
  };
  hmac.digest = [state](std::string_view message) -> Result<Sha1Digest> {
    hmac_sha1_update(state.get(), message.size(),
                     reinterpret_cast<const std::uint8_t*>(message.data()));
    Sha1Digest out{};
    // The digest also puts the state back to just after the keying, so the
    // next message starts from there.
    hmac_sha1_digest(state.get(), out.size(), out.data());
    return out;
  };
  return hmac;
}

}  // namespace

}  // namespace posix

void add_crypto_operations(Platform& p) { p.new_hmac_sha1 = posix::new_hmac_sha1; }

}  // namespace khprune
