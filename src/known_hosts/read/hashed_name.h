// Host names that ssh wrote hashed (HashKnownHosts): "|1|", the base64 of a
// 20-byte salt, "|", and the base64 of the HMAC-SHA1 of the host text keyed
// with that salt. Such a pattern names a target whose HMAC under the salt is
// its hash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "targets/target_list.h"

namespace khprune {

// "|1|" + 28 + "|" + 28: a salt and a hash of 20 bytes each.
constexpr std::size_t k_hashed_name_size = 60;

// Whether the pattern at `begin` may be a hashed name, from its length and
// its first three bytes: what a line must show to be looked at further.
inline bool may_be_hashed_name(const char* begin, std::size_t length) {
  return length == k_hashed_name_size && begin[0] == '|' && begin[1] == '1' && begin[2] == '|';
}

struct HashedName {
  std::array<std::uint8_t, 20> salt{};
  Sha1Digest hash{};
};

// The salt and hash of a pattern in the hashed form exactly (canonical
// base64, 20 bytes each); nothing for any other pattern, which is then
// plain text.
std::optional<HashedName> parse_hashed_name(std::string_view pattern);

// How a scan compares hashed names with its targets: one HMAC state, made
// at the first hashed name and keyed again for each.
struct HashedNameCheck {
  // None: hashed names are compared only as text.
  explicit HashedNameCheck(NewHmacSha1 new_hmac) : new_hmac(std::move(new_hmac)) {}

  NewHmacSha1 new_hmac;
  std::optional<HmacSha1> hmac;
  // The HMAC's first failure; from then on a hashed name names no target.
  std::optional<IoError> error;
};

// True when the HMAC of one of `targets` under the name's salt is its hash:
// the state is keyed once for the name, then each target costs one digest.
bool hashed_name_names_a_target(HashedNameCheck& check, const HashedName& name,
                                const TargetList& targets);

}  // namespace khprune
