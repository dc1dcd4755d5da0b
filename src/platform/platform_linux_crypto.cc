// HMAC-SHA1 from libcrypto, the library ssh itself links. It is loaded at
// the first hashed name, not at start-up: binding a library of its size
// costs more than a whole run over a file without hashed names.
#include <dlfcn.h>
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

// The calls this file makes, from the library as loaded.
struct Libcrypto {
  decltype(&::OPENSSL_init_crypto) init_crypto = nullptr;
  decltype(&::ERR_get_error) get_error = nullptr;
  decltype(&::ERR_error_string_n) error_string = nullptr;
  decltype(&::ERR_clear_error) clear_error = nullptr;
  decltype(&::EVP_MAC_fetch) mac_fetch = nullptr;
  decltype(&::EVP_MAC_free) mac_free = nullptr;
  decltype(&::EVP_MAC_CTX_new) context_new = nullptr;
  decltype(&::EVP_MAC_CTX_free) context_free = nullptr;
  decltype(&::EVP_MAC_CTX_set_params) set_params = nullptr;
  decltype(&::EVP_MAC_init) mac_init = nullptr;
  decltype(&::EVP_MAC_update) mac_update = nullptr;
  decltype(&::EVP_MAC_final) mac_final = nullptr;
  decltype(&::OSSL_PARAM_construct_utf8_string) utf8_param = nullptr;
  decltype(&::OSSL_PARAM_construct_end) end_param = nullptr;
};

template <class Function>
bool bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// The library, loaded once for the process (and never unloaded), or why not.
const Result<Libcrypto>& libcrypto() {
  static const Result<Libcrypto> loaded = []() -> Result<Libcrypto> {
    void* library = ::dlopen(KHPRUNE_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      return fixed_error(ErrorKind::other, std::string("cannot load " KHPRUNE_LIBCRYPTO_SONAME) +
                                               (why != nullptr ? std::string(": ") + why : ""));
    }
    Libcrypto c;
    if (!bind(library, "OPENSSL_init_crypto", c.init_crypto) ||
        !bind(library, "ERR_get_error", c.get_error) ||
        !bind(library, "ERR_error_string_n", c.error_string) ||
        !bind(library, "ERR_clear_error", c.clear_error) ||
        !bind(library, "EVP_MAC_fetch", c.mac_fetch) ||
        !bind(library, "EVP_MAC_free", c.mac_free) ||
        !bind(library, "EVP_MAC_CTX_new", c.context_new) ||
        !bind(library, "EVP_MAC_CTX_free", c.context_free) ||
        !bind(library, "EVP_MAC_CTX_set_params", c.set_params) ||
        !bind(library, "EVP_MAC_init", c.mac_init) ||
        !bind(library, "EVP_MAC_update", c.mac_update) ||
        !bind(library, "EVP_MAC_final", c.mac_final) ||
        !bind(library, "OSSL_PARAM_construct_utf8_string", c.utf8_param) ||
        !bind(library, "OSSL_PARAM_construct_end", c.end_param)) {
      return fixed_error(ErrorKind::other,
                         std::string(KHPRUNE_LIBCRYPTO_SONAME " lacks a call: ") + ::dlerror());
    }
    return c;
  }();
  return loaded;
}

// The call that failed, with libcrypto's reason for it.
IoError crypto_error(const Libcrypto& c, const char* call) {
  std::string message = std::string(call) + " failed";
  if (const unsigned long code = c.get_error(); code != 0) {
    char reason[256];
    c.error_string(code, reason, sizeof reason);
    message += ": ";
    message += reason;
  }
  c.clear_error();
  return fixed_error(ErrorKind::other, message);
}

struct MacState {
  explicit MacState(const Libcrypto& c) : c(c) {}
  MacState(const MacState&) = delete;
  MacState& operator=(const MacState&) = delete;
  ~MacState() {
    c.context_free(context);
    c.mac_free(mac);
  }
  const Libcrypto& c;
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* context = nullptr;
  bool keyed = false;
};

Result<HmacSha1> start_hmac_sha1() {
  const Result<Libcrypto>& loaded = libcrypto();
  if (!loaded.ok()) {
    return loaded.error();
  }
  const Libcrypto& c = loaded.value();
  // No configuration file is read: the default provider is all it takes.
  // Nor is more set up than an HMAC needs (that halves the set-up's cost);
  // an error is then told by its codes rather than its text.
  if (c.init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS |
                        OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS |
                        OPENSSL_INIT_NO_ATEXIT,
                    nullptr) != 1) {
    return crypto_error(c, "OPENSSL_init_crypto");
  }
  auto state = std::make_shared<MacState>(c);
  state->mac = c.mac_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  if (state->mac == nullptr) {
    return crypto_error(c, "EVP_MAC_fetch");
  }
  state->context = c.context_new(state->mac);
  if (state->context == nullptr) {
    return crypto_error(c, "EVP_MAC_CTX_new");
  }
  char digest_name[] = "SHA1";
  const OSSL_PARAM params[] = {c.utf8_param(OSSL_MAC_PARAM_DIGEST, digest_name, 0), c.end_param()};
  if (c.set_params(state->context, params) != 1) {
    return crypto_error(c, "EVP_MAC_CTX_set_params");
  }
  HmacSha1 hmac;
  hmac.set_key = [state](std::span<const std::uint8_t> key) -> Result<> {
    // A null key would mean "the last one again".
    static const std::uint8_t k_empty = 0;
    state->keyed = false;
    if (state->c.mac_init(state->context, key.empty() ? &k_empty : key.data(), key.size(),
                          nullptr) != 1) {
      return crypto_error(state->c, "EVP_MAC_init");
    }
    state->keyed = true;
    return {};
  };
  hmac.digest = [state](std::string_view message) -> Result<Sha1Digest> {
    const Libcrypto& c = state->c;
    if (!state->keyed) {
      return fixed_error(ErrorKind::other, "HMAC-SHA1 without a key");
    }
    // Starts again from the keyed states that set_key made.
    if (c.mac_init(state->context, nullptr, 0, nullptr) != 1) {
      return crypto_error(c, "EVP_MAC_init");
    }
    if (c.mac_update(state->context, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
      return crypto_error(c, "EVP_MAC_update");
    }
    Sha1Digest out{};
    std::size_t length = 0;
    if (c.mac_final(state->context, out.data(), &length, out.size()) != 1 || length != out.size()) {
      return crypto_error(c, "EVP_MAC_final");
    }
    return out;
  };
  return hmac;
}

}  // namespace

}  // namespace posix

void add_crypto_operations(Platform& p) { p.start_hmac_sha1 = posix::start_hmac_sha1; }

}  // namespace khprune
