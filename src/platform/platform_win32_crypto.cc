// HMAC-SHA1 from CNG, which is part of the system, so the program stays one
// file.
#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_parts.h"

namespace khprune {

namespace win32 {

namespace {

// Warning statuses are negative as well as errors, so both count as failures here.
bool succeeded(NTSTATUS status) { return status >= 0; }

IoError cng_error(const char* call, NTSTATUS status) {
  std::string code = "0x";
  const auto bits = static_cast<std::uint32_t>(status);
  // Takes four bits at a time from the top, so leading zeros stay and there are always eight
  // digits: 0xC000000D gives C at shift 28 and D at shift 0.
  for (int shift = 28; shift >= 0; shift -= 4) {
    code += "0123456789ABCDEF"[(bits >> shift) & 15];
  }
  return fixed_error(ErrorKind::other, std::string(call) + " failed with status " + code);
}

// The hash objects are the caller's memory: only from Windows 8 on does CNG
// allocate them itself.
struct MacState {
  MacState() = default;
  // A copy would own the same two handles, and both destructors would release them.
  MacState(const MacState&) = delete;
  MacState& operator=(const MacState&) = delete;
  ~MacState() {
    // The hash goes before the provider it came from, and before the members are freed, since it
    // lives inside keyed_object.
    drop_key();
    if (algorithm != nullptr) {
      ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }
  }
  void drop_key() {
    if (keyed != nullptr) {
      ::BCryptDestroyHash(keyed);
      // Cleared so that a later call, or the destructor, does not destroy the same hash twice.
      keyed = nullptr;
    }
  }
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE keyed = nullptr;  // the keyed states, never finished
  std::vector<UCHAR> keyed_object;
  std::vector<UCHAR> digest_object;  // for the copy that takes a message
};

// Both closures share one MacState, which lives until the last copy of either is gone. A key must
// be set before the first digest; after that, many messages can be hashed under it. Digest calls
// share one buffer, so they must not overlap.
Result<HmacSha1> start_hmac_sha1() {
  auto state = std::make_shared<MacState>();
  if (const NTSTATUS status = ::BCryptOpenAlgorithmProvider(
          &state->algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
      !succeeded(status)) {
    // The destructor closes any handle that is not null, so none may remain after a failed open.
    state->algorithm = nullptr;
    return cng_error("BCryptOpenAlgorithmProvider", status);
  }
  DWORD object_length = 0;
  ULONG got = 0;
  if (const NTSTATUS status = ::BCryptGetProperty(state->algorithm, BCRYPT_OBJECT_LENGTH,
                                                  reinterpret_cast<PUCHAR>(&object_length),
                                                  sizeof object_length, &got, 0);
      !succeeded(status)) {
    return cng_error("BCryptGetProperty", status);
  }
  // Sized once, because a live hash must not have its memory moved.
  state->keyed_object.resize(object_length);
  state->digest_object.resize(object_length);
  HmacSha1 hmac;
  hmac.set_key = [state](std::span<const std::uint8_t> key) -> Result<> {
    // The old hash must go before its buffer is reused. If the new key then fails, no key is left
    // and digest reports an error.
    state->drop_key();
    // CNG keeps its own copy of the key.
    static std::uint8_t k_empty = 0;
    if (const NTSTATUS status =
            ::BCryptCreateHash(state->algorithm, &state->keyed, state->keyed_object.data(),
                               static_cast<ULONG>(state->keyed_object.size()),
                               key.empty() ? &k_empty : const_cast<PUCHAR>(key.data()),
                               static_cast<ULONG>(key.size()), 0);
        !succeeded(status)) {
      state->keyed = nullptr;
      return cng_error("BCryptCreateHash", status);
    }
    return {};
  };
  hmac.digest = [state](std::string_view message) -> Result<Sha1Digest> {
    if (state->keyed == nullptr) {
      return fixed_error(ErrorKind::other, "HMAC-SHA1 without a key");
    }
    // A copy of the keyed states takes the message, so they stay unfinished.
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (const NTSTATUS status =
            ::BCryptDuplicateHash(state->keyed, &hash, state->digest_object.data(),
                                  static_cast<ULONG>(state->digest_object.size()), 0);
        !succeeded(status)) {
      return cng_error("BCryptDuplicateHash", status);
    }
    // Destroys the copy on every return below, so digest_object is free for the next message.
    const std::unique_ptr<void, NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE)> owned(hash,
                                                                             ::BCryptDestroyHash);
    Sha1Digest out{};
    if (const NTSTATUS status =
            ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())),
                             static_cast<ULONG>(message.size()), 0);
        !succeeded(status)) {
      return cng_error("BCryptHashData", status);
    }
    if (const NTSTATUS status =
            ::BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0);
        !succeeded(status)) {
      return cng_error("BCryptFinishHash", status);
    }
    return out;
  };
  return hmac;
}

}  // namespace

}  // namespace win32

// Only stores the function; the provider is opened when it is called.
void add_crypto_operations(Platform& p) { p.start_hmac_sha1 = win32::start_hmac_sha1; }

}  // namespace khprune
