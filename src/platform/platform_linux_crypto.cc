// HMAC-SHA1 from libcrypto, the library ssh itself links.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/platform_parts.h"

namespace khprune {

namespace posix {

namespace {

// The call that failed, with libcrypto's reason for it.
IoError crypto_error(const char* call) {
  std::string message = std::string(call) + " failed";
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    message += ": ";
    message += reason;
  }
  ERR_clear_error();
  return fixed_error(ErrorKind::other, message);
}

struct MacState {
  MacState() = default;
  MacState(const MacState&) = delete;
  MacState& operator=(const MacState&) = delete;
  ~MacState() {
    EVP_MAC_CTX_free(context);
    EVP_MAC_free(mac);
  }
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* context = nullptr;
  bool keyed = false;
};

Result<HmacSha1> start_hmac_sha1() {
  // No configuration file is read: the default provider is all it takes.
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
    return crypto_error("OPENSSL_init_crypto");
  }
  auto state = std::make_shared<MacState>();
  state->mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  if (state->mac == nullptr) {
    return crypto_error("EVP_MAC_fetch");
  }
  state->context = EVP_MAC_CTX_new(state->mac);
  if (state->context == nullptr) {
    return crypto_error("EVP_MAC_CTX_new");
  }
  char digest_name[] = "SHA1";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_end()};
  if (EVP_MAC_CTX_set_params(state->context, params) != 1) {
    return crypto_error("EVP_MAC_CTX_set_params");
  }
  HmacSha1 hmac;
  hmac.set_key = [state](std::span<const std::uint8_t> key) -> Result<> {
    // A null key would mean "the last one again".
    static const std::uint8_t k_empty = 0;
    state->keyed = false;
    if (EVP_MAC_init(state->context, key.empty() ? &k_empty : key.data(), key.size(), nullptr) !=
        1) {
      return crypto_error("EVP_MAC_init");
    }
    state->keyed = true;
    return {};
  };
  hmac.digest = [state](std::string_view message) -> Result<Sha1Digest> {
    if (!state->keyed) {
      return fixed_error(ErrorKind::other, "HMAC-SHA1 without a key");
    }
    // Starts again from the keyed states that set_key made.
    if (EVP_MAC_init(state->context, nullptr, 0, nullptr) != 1) {
      return crypto_error("EVP_MAC_init");
    }
    if (EVP_MAC_update(state->context, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
      return crypto_error("EVP_MAC_update");
    }
    Sha1Digest out{};
    std::size_t length = 0;
    if (EVP_MAC_final(state->context, out.data(), &length, out.size()) != 1 ||
        length != out.size()) {
      return crypto_error("EVP_MAC_final");
    }
    return out;
  };
  return hmac;
}

}  // namespace

}  // namespace posix

void add_crypto_operations(Platform& p) { p.start_hmac_sha1 = posix::start_hmac_sha1; }

}  // namespace khprune
