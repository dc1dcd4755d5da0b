/*
 * Tests the parsing of hashed names and their comparison with targets, over a fake HMAC. The
 * parsing test starts from one well-formed pattern and damages it in one way at a time. The
 * comparison tests wrap the fake in CountingHmac to see how often it is made, keyed and run, or
 * replace one of its steps with a failure. The counts add up over the calls of a test, so the
 * order of those calls matters to the expected numbers.
 */
#include "known_hosts/read/hashed_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_hmac.h"

namespace khprune {
namespace {

// Base64 of `size` bytes that differ by 13 from one to the next, wrapping at 256; another seed
// gives other text, which keeps salt and hash apart.
std::string base64_of(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
  }
  return encode_base64(bytes);
}

TEST(ParseHashedName, TakesOnlyTwentyAndTwentyBytesInCanonicalBase64) {
  const std::string salt = base64_of(20, 1);
  const std::string hash = base64_of(20, 2);
  ASSERT_EQ(("|1|" + salt + "|" + hash).size(), k_hashed_name_size);
  const auto parsed = parse_hashed_name("|1|" + salt + "|" + hash);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(encode_base64(parsed->salt), salt);
  EXPECT_EQ(encode_base64(parsed->hash), hash);

  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string stray_bits = salt;
  // Twenty bytes are 160 bits, but 27 base64 characters hold 162, so the character before the
  // padding has two spare low bits. Flipping its lowest bit leaves the 20 bytes the same and only
  // the spelling no longer canonical.
  stray_bits[26] = alphabet[alphabet.find(salt[26]) ^ 1];
  const std::string plain_text[] = {
      "|2|" + salt + "|" + hash,                          // another version
      "|1|" + salt + "," + hash,                          // no second bar
      "|1|" + salt + "|" + hash + "A",                    // a byte too many
      "|1|" + salt + "|" + hash.substr(1),                // a byte too few
      "|1|" + base64_of(19, 1) + "|" + base64_of(21, 2),  // 60 bytes, but 19 + 21
      "|1|" + stray_bits + "|" + hash,                    // bits set past the last byte
      "|1|" + salt.substr(0, 27) + "A|" + hash,           // no padding
      "|1|" + salt + "|" + hash.substr(0, 10) + "-" + hash.substr(11),  // outside the alphabet
      "|1||" + salt + hash,  // the bar in the wrong place
  };
  for (const std::string& pattern : plain_text) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(parse_hashed_name(pattern));
  }
}

// An HMAC that counts the states made, its keyings and digests, over the
// stand-in one.
struct CountingHmac {
  int states = 0;
  int keyings = 0;
  int digests = 0;
  // The returned function and the HMACs it makes hold `this`, so the counter must outlive the
  // check they are given to.
  NewHmacSha1 make() {
    return [this]() -> Result<HmacSha1> {
      ++states;
      const HmacSha1 inner = fake_hmac_sha1().value();
      HmacSha1 counted;
      counted.set_key = [this, inner](std::span<const std::uint8_t> salt) {
        ++keyings;
        return inner.set_key(salt);
      };
      counted.digest = [this, inner](std::string_view message) {
        ++digests;
        return inner.digest(message);
      };
      return counted;
    };
  }
};

// One state for the whole scan, keyed once per name.
TEST(HashedNameNamesATarget, KeysOncePerNameAndTriesEachTargetUntilOneMatches) {
  CountingHmac counting;
  HashedNameCheck check(counting.make());
  // The order sets the digest counts: "alpha" is second and is found after 2 digests, while "beta"
  // is not there and costs all 3, which makes 5.
  const TargetList targets = {"10.0.0.7", "alpha", "alpha.lab.test"};
  const auto of_alpha = parse_hashed_name(hashed_name(test_salt(1), "alpha")).value();
  const auto of_beta = parse_hashed_name(hashed_name(test_salt(1), "beta")).value();
  const auto of_address = parse_hashed_name(hashed_name(test_salt(2), "10.0.0.7")).value();

  EXPECT_TRUE(hashed_name_names_a_target(check, of_alpha, targets));
  EXPECT_EQ(counting.keyings, 1);
  EXPECT_EQ(counting.digests, 2);
  EXPECT_FALSE(hashed_name_names_a_target(check, of_beta, targets));
  EXPECT_EQ(counting.keyings, 2);
  EXPECT_EQ(counting.digests, 5);
  EXPECT_TRUE(hashed_name_names_a_target(check, of_address, targets));
  EXPECT_FALSE(check.error);

  // The same host under another salt is another hash.
  HashedName other_salt = of_alpha;
  // Only the salt changes and the hash stays that of "alpha" under the first salt, so no target's
  // digest can equal it.
  other_salt.salt = test_salt(3);
  EXPECT_FALSE(hashed_name_names_a_target(check, other_salt, targets));
  const int keyings = counting.keyings;
  EXPECT_FALSE(hashed_name_names_a_target(check, of_alpha, {}));
  EXPECT_EQ(counting.keyings, keyings);  // no target: nothing to key for
  EXPECT_EQ(counting.states, 1);
}

TEST(HashedNameNamesATarget, KeepsTheFirstFailureAndNamesNothingAfterIt) {
  const auto of_alpha = parse_hashed_name(hashed_name(test_salt(1), "alpha")).value();
  int made = 0;
  HashedNameCheck refused([&made]() -> Result<HmacSha1> {
    ++made;
    return fixed_error(ErrorKind::other, "no provider");
  });
  EXPECT_FALSE(hashed_name_names_a_target(refused, of_alpha, {"alpha"}));
  // The second call returns at the stored error, before it would ask for an HMAC again.
  EXPECT_FALSE(hashed_name_names_a_target(refused, of_alpha, {"alpha"}));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->message, "no provider");
  EXPECT_EQ(made, 1);  // not tried again for every line

  // Makes an HMAC that fails either when keyed or when digesting, so that each of the two error
  // paths is reached alone.
  const auto failing = [](bool keying) {
    return [keying]() -> Result<HmacSha1> {
      HmacSha1 hmac = fake_hmac_sha1().value();
      if (keying) {
        hmac.set_key = [](std::span<const std::uint8_t>) -> Result<> {
          return fixed_error(ErrorKind::other, "keying failed");
        };
      } else {
        hmac.digest = [](std::string_view) -> Result<Sha1Digest> {
          return fixed_error(ErrorKind::other, "digest failed");
        };
      }
      return hmac;
    };
  };
  for (const bool keying : {true, false}) {
    // A new check for each case, because an error once stored would end the next call before its
    // own failure.
    HashedNameCheck check(failing(keying));
    EXPECT_FALSE(hashed_name_names_a_target(check, of_alpha, {"alpha"}));
    ASSERT_TRUE(check.error);
    EXPECT_EQ(check.error->message, keying ? "keying failed" : "digest failed");
  }

  HashedNameCheck none({});  // no HMAC at all: only the text counts
  EXPECT_FALSE(hashed_name_names_a_target(none, of_alpha, {"alpha"}));
  EXPECT_FALSE(none.error);
}

}  // namespace
}  // namespace khprune
