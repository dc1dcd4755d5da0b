/*
 * Decides whether a hashed host pattern stands for one of the targets. The pattern is first split
 * into salt and hash; then the HMAC is keyed with that salt and run over the targets until a
 * digest equals the hash. The HMAC and its first failure live in the check, so both carry over
 * from one name to the next.
 */
#include "known_hosts/read/hashed_name.h"

#include "text/base64.h"

namespace khprune {

std::optional<HashedName> parse_hashed_name(std::string_view pattern) {
  if (!may_be_hashed_name(pattern.data(), pattern.size())) {
    return std::nullopt;
  }
  const std::string_view rest = pattern.substr(3);
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) {
    return std::nullopt;
  }
  HashedName name;
  if (!decode_base64_into(rest.substr(0, bar), name.salt) ||
      !decode_base64_into(rest.substr(bar + 1), name.hash)) {
    return std::nullopt;
  }
  return name;
}

bool hashed_name_names_a_target(HashedNameCheck& check, const HashedName& name,
                                const TargetList& targets) {
  if (check.error || !check.new_hmac || targets.empty()) {
    return false;
  }
  if (!check.hmac) {
    Result<HmacSha1> made = check.new_hmac();
    if (!made.ok()) {
      check.error = std::move(made).error();
      return false;
    }
    check.hmac = std::move(made).value();
  }
  // Must come before the digests: the state may still be keyed with the previous name's salt.
  if (Result<> keyed = check.hmac->set_key(name.salt); !keyed.ok()) {
    check.error = std::move(keyed).error();
    return false;
  }
  for (const std::string& target : targets) {
    Result<Sha1Digest> digest = check.hmac->digest(target);
    if (!digest.ok()) {
      check.error = std::move(digest).error();
      return false;
    }
    if (digest.value() == name.hash) {
      return true;
    }
  }
  return false;
}

}  // namespace khprune
