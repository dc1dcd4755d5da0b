// HMAC-SHA1 from CNG, which is part of the system, so the program stays one
// file.
#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_parts.h"

namespace khprune {

namespace win32 {

namespace {

bool succeeded(NTSTATUS status) { return status >= 0; }

IoError cng_error(const char* call, NTSTATUS status) {
  std::string code = "0x";
  const auto bits = static_cast<std::uint32_t>(status);
  for (int shift = 28; shift >= 0; shift -= 4) {
    code += "0123456789ABCDEF"[(bits >> shift) & 15];
  }
  return fixed_error(ErrorKind::other, std::string(call) + " failed with status " + code);
}

// The HMAC-SHA1 provider, opened at the first keying and kept for the run.
struct Algorithm {
  Algorithm() = default;
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  ~Algorithm() {
    if (handle != nullptr) {
      ::BCryptCloseAlgorithmProvider(handle, 0);
    }
  }
  BCRYPT_ALG_HANDLE handle = nullptr;
  DWORD object_length = 0;  // of a hash object
};

Result<std::shared_ptr<const Algorithm>> open_algorithm() {
  auto algorithm = std::make_shared<Algorithm>();
  if (const NTSTATUS status = ::BCryptOpenAlgorithmProvider(
          &algorithm->handle, BCRYPT_SHA1_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
      !succeeded(status)) {
    algorithm->handle = nullptr;
    return cng_error("BCryptOpenAlgorithmProvider", status);
  }
  ULONG got = 0;
  if (const NTSTATUS status =
          ::BCryptGetProperty(algorithm->handle, BCRYPT_OBJECT_LENGTH,
                              reinterpret_cast<PUCHAR>(&algorithm->object_length),
                              sizeof algorithm->object_length, &got, 0);
      !succeeded(status)) {
    return cng_error("BCryptGetProperty", status);
  }
  return std::shared_ptr<const Algorithm>(std::move(algorithm));
}

// The keyed state, never finished: a copy of it takes each message. The
// hash objects are the caller's memory, made once for every key the state
// takes (and only from Windows 8 on would CNG allocate them itself).
struct State {
  explicit State(std::shared_ptr<const Algorithm> algorithm)
      : algorithm(std::move(algorithm)),
        keyed_object(this->algorithm->object_length),
        digest_object(this->algorithm->object_length) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { drop_key(); }
  void drop_key() {
    if (keyed != nullptr) {
      ::BCryptDestroyHash(keyed);
      keyed = nullptr;
    }
  }
  std::shared_ptr<const Algorithm> algorithm;
  BCRYPT_HASH_HANDLE keyed = nullptr;
  std::vector<UCHAR> keyed_object;
  std::vector<UCHAR> digest_object;  // for the copy that takes a message
};

Result<> set_key(State& state, std::span<const std::uint8_t> key) {
  state.drop_key();
  // CNG keeps its own copy of the key; an empty one still needs an address.
  static std::uint8_t k_empty = 0;
  if (const NTSTATUS status =
          ::BCryptCreateHash(state.algorithm->handle, &state.keyed, state.keyed_object.data(),
                             static_cast<ULONG>(state.keyed_object.size()),
                             key.empty() ? &k_empty : const_cast<PUCHAR>(key.data()),
                             static_cast<ULONG>(key.size()), 0);
      !succeeded(status)) {
    state.keyed = nullptr;
    return cng_error("BCryptCreateHash", status);
  }
  return {};
}

Result<Sha1Digest> digest_of(State& state, std::string_view message) {
  if (state.keyed == nullptr) {
    return fixed_error(ErrorKind::other, "the HMAC-SHA1 state has no key");
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (const NTSTATUS status =
          ::BCryptDuplicateHash(state.keyed, &hash, state.digest_object.data(),
                                static_cast<ULONG>(state.digest_object.size()), 0);
      !succeeded(status)) {
    return cng_error("BCryptDuplicateHash", status);
  }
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
}

Result<HmacSha1> new_hmac_sha1() {
  static const Result<std::shared_ptr<const Algorithm>> algorithm = open_algorithm();
  if (!algorithm.ok()) {
    return algorithm.error();
  }
  auto state = std::make_shared<State>(algorithm.value());
  HmacSha1 hmac;
  hmac.set_key = [state](std::span<const std::uint8_t> key) { return set_key(*state, key); };
  hmac.digest = [state](std::string_view message) { return digest_of(*state, message); };
  return hmac;
}

}  // namespace

}  // namespace win32

void add_crypto_operations(Platform& p) { p.new_hmac_sha1 = win32::new_hmac_sha1; }

}  // namespace khprune
