/*
 * Tests which lines of a known_hosts text match a set of targets and how a match is displayed.
 * Most tests put a small file in memory through scan_text, which runs the whole scan with a fake
 * HMAC, and compare the line numbers or records that come back. The hashed names in these files
 * are made with hashed_name, so that they agree with that fake. The last test formats records
 * directly and needs no scan.
 */
#include "known_hosts/read/match.h"

#include <gtest/gtest.h>

#include "fake_hmac.h"
#include "known_hosts/read/scan.h"
#include "reference_scan.h"

namespace khprune {
namespace {

// Calls value() without looking for an error first, so it is only for texts whose scan is expected
// to succeed. The matches own their strings and can be used after `text` is gone.
ScannedFile scan_text(std::string_view text, const TargetList& targets) {
  return scan_lines(read_from_memory(text), targets, fake_hmac_sha1).value();
}

// The line numbers come in the order the scan reports them, so the expectations below also fix
// that order.
std::vector<std::uint64_t> numbers_matching(const TargetList& targets, std::string text) {
  std::vector<std::uint64_t> numbers;
  for (const HostMatch& m : scan_text(text, targets).matches) {
    numbers.push_back(m.line_number);
  }
  return numbers;
}

TEST(MatchLine, ComparesEachCommaSeparatedPatternBytewise) {
  const std::string file =
      "\n"                                   // 1 blank
      "   \t\n"                              // 2 white space only
      "alpha,192.0.2.7 ssh-ed25519 AAAA\n"   // 3
      "Alpha ssh-rsa BBBB\n"                 // 4 other case
      "alphabet ssh-rsa CCCC\n"              // 5 longer name
      "[alpha]:2222 ssh-rsa DDDD\n"          // 6 bracketed with port
      "|1|c2FsdA==|aGFzaA== ssh-rsa EEEE\n"  // 7 hashed
      "#alpha,beta ssh-rsa FFFF\n"           // 8 commented out, matches via beta
      "# alpha ssh-rsa GGGG\n"               // 9 comment: host field is "#"
      "@revoked alpha ssh-rsa HHHH\n"        // 10 marker
      "al*,!alpha2 ssh-rsa IIII\n"           // 11 wildcard and negation are text
      "x,alpha,alpha ssh-rsa JJJJ\n"         // 12 twice on one line
      "gamma\xE3\x80\x80ssh-rsa KKKK\n"      // 13 U+3000 separates fields
      "alpha\n";                             // 14 one field
  EXPECT_EQ(numbers_matching({"alpha"}, file), (std::vector<std::uint64_t>{3, 12, 14}));
  EXPECT_EQ(numbers_matching({"beta"}, file), (std::vector<std::uint64_t>{8}));
  EXPECT_EQ(numbers_matching({"#"}, file), (std::vector<std::uint64_t>{9}));
  EXPECT_EQ(numbers_matching({"@revoked"}, file), (std::vector<std::uint64_t>{10}));
  EXPECT_EQ(numbers_matching({"al*"}, file), (std::vector<std::uint64_t>{11}));
  EXPECT_EQ(numbers_matching({"gamma"}, file), (std::vector<std::uint64_t>{13}));
  EXPECT_EQ(numbers_matching({"192.0.2.7", "Alpha"}, file), (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(numbers_matching({}, file), (std::vector<std::uint64_t>{}));
}

TEST(MatchLine, EmptyPatternsMatchOnlyAnEmptyTarget) {
  const std::string file = ",a ssh-rsa K\na,,b ssh-rsa K\nb, ssh-rsa K\nc ssh-rsa K\n";
  EXPECT_EQ(numbers_matching({""}, file), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(numbers_matching({"c"}, file), (std::vector<std::uint64_t>{4}));
}

TEST(MatchLine, RecordsTheWholeHostFieldAndTheSecondField) {
  const auto matches =
      scan_text("a,b\t\t ssh-ed25519   KEY comment\nb\nb not-a-key-type\n", {"b"}).matches;
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(matches[0], (HostMatch{"a,b", 1, "ssh-ed25519", 0}));
  // The offset counts bytes from the start of the file: the first line takes 32 with its line
  // feed, and "b\n" takes 2 more, which puts the third line at 34.
  EXPECT_EQ(matches[1], (HostMatch{"b", 2, "unknown", 32}));
  EXPECT_EQ(matches[2], (HostMatch{"b", 3, "not-a-key-type", 34}));
}

TEST(MatchLine, EndsFieldsOfAnyLengthAtEveryKindOfWhiteSpace) {
  const std::string spaces[] = {" ",
                                "\t",
                                "\v",
                                "\f",
                                "\r",
                                "\xC2\x85",
                                "\xC2\xA0",
                                "\xE1\x9A\x80",
                                "\xE2\x80\x80",
                                "\xE2\x80\x8A",
                                "\xE2\x80\xA8",
                                "\xE2\x80\xAF",
                                "\xE2\x81\x9F",
                                "\xE3\x80\x80"};
  for (const std::string& space : spaces) {
    // next_field goes eight bytes at a time and then byte by byte. Lengths 1 to 20 let the field
    // end before, at and after the 8-byte and 16-byte marks, so a space is met at every place
    // within a group of eight.
    for (std::size_t length = 1; length <= 20; ++length) {
      const std::string host(length, 'h');
      SCOPED_TRACE(testing::PrintToString(space) + " after " + std::to_string(length));
      const auto matches = scan_text(host + space + "key rest\n", {host}).matches;
      ASSERT_EQ(matches.size(), 1u);
      // The key type shows that the whole space was skipped: a byte of a longer one left over
      // would appear in front of "key".
      EXPECT_EQ(matches[0].key_type, "key");
    }
  }
}

TEST(MatchLine, KeepsControlAndNonSpaceBytesInsideAField) {
  // 0x01 and 0x1F lie below the space character but are not White_Space. U+200B, the last case,
  // shares its first two bytes with real spaces such as U+200A, so only the third byte tells that
  // the field goes on.
  for (const std::string& host :
       {std::string("hhhhhhhh\x01hh"), std::string("hhhhhhhhh\x1Fh"),
        std::string("h\xC3\xA9hhhhhhhhhh"), std::string("hhhhhhhh\xE2\x80\x8Bh")}) {
    SCOPED_TRACE(testing::PrintToString(host));
    const auto matches = scan_text(host + " key\n", {host}).matches;
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].host_field, host);
  }
}

// Lines that ssh wrote hashed, among plain ones: each names the targets
// whose HMAC under its salt is its hash, and its text as well.
TEST(MatchLine, FindsHashedNamesOfEveryTargetAmongPlainLines) {
  const std::string alpha = hashed_name(test_salt(1), "alpha");
  const std::string address = hashed_name(test_salt(2), "192.0.2.7");
  const std::string bracketed = hashed_name(test_salt(3), "[alpha]:2222");
  const std::string beta = hashed_name(test_salt(4), "beta");
  std::string broken = alpha;
  // Index 10 lies in the base64 of the salt, after the three bytes of "|1|". The pattern still has
  // the hashed form, but its hash no longer belongs to its salt.
  broken[10] = broken[10] == 'A' ? 'B' : 'A';                      // the salt changed: another name
  const std::string file = "alpha ssh-ed25519 AAAA\n"              // 1
                           + alpha + " ssh-ed25519 BBBB\n"         // 2
                           + address + " ssh-rsa CCCC\n"           // 3
                           + bracketed + " ssh-ed25519 DDDD\n"     // 4
                           + beta + " ssh-ed25519 EEEE\n"          // 5
                           + broken + " ssh-ed25519 FFFF\n"        // 6
                           + "gamma," + alpha + " ssh-rsa GGGG\n"  // 7 not first
                           + "@revoked " + alpha + " ssh-rsa HHHH\n"  // 8 marker first
                           + "#" + alpha + " ssh-rsa IIII\n";         // 9 commented out
  EXPECT_EQ(numbers_matching({"alpha"}, file), (std::vector<std::uint64_t>{1, 2, 7}));
  // Of the run's targets only the address is in the file, hashed.
  EXPECT_EQ(numbers_matching({"192.0.2.7", "delta", "delta.lab.test"}, file),
            (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(numbers_matching({"[alpha]:2222"}, file), (std::vector<std::uint64_t>{4}));
  // The host text is hashed as a whole, brackets and port included, so neither another spelling
  // nor a part of it matches.
  EXPECT_EQ(numbers_matching({"alpha:2222", "[alpha]"}, file), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(numbers_matching({"Alpha", "alpha "}, file), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(numbers_matching({"beta", "192.0.2.7"}, file), (std::vector<std::uint64_t>{3, 5}));
  EXPECT_EQ(numbers_matching({"@revoked"}, file), (std::vector<std::uint64_t>{8}));
  // The hashed text itself is a host pattern like any other.
  EXPECT_EQ(numbers_matching({broken}, file), (std::vector<std::uint64_t>{6}));
  EXPECT_EQ(numbers_matching({alpha}, file), (std::vector<std::uint64_t>{2, 7}));

  const auto matches = scan_text(file, {"192.0.2.7"}).matches;
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0], (HostMatch{address, 3, "ssh-rsa", 23 + alpha.size() + 18}));
}

// What is not in the hashed form exactly is plain text, and a scan without
// an HMAC compares hashed names only as text.
TEST(MatchLine, TakesOnlyTheExactHashedFormAndNeedsTheHmacForIt) {
  const std::string alpha = hashed_name(test_salt(1), "alpha");
  // One character short, at 59 bytes, so the length alone rules out the hashed form.
  const std::string cut = alpha.substr(0, alpha.size() - 1);
  const std::string file =
      alpha + " k\n" + alpha + "= k\n" + cut + " k\n" + "|2|" + alpha.substr(3) + " k\n";
  EXPECT_EQ(numbers_matching({"alpha"}, file), (std::vector<std::uint64_t>{1}));
  // A pattern that is not in the hashed form can still be found by its own text.
  EXPECT_EQ(numbers_matching({cut}, file), (std::vector<std::uint64_t>{3}));

  const auto without_hmac = scan_lines(read_from_memory(file), {"alpha", alpha}, {}).value();
  ASSERT_EQ(without_hmac.matches.size(), 1u);
  EXPECT_EQ(without_hmac.matches[0].line_number, 1u);  // by its text only
  EXPECT_TRUE(scan_lines(read_from_memory(file), {"alpha"}, {}).value().matches.empty());
}

// The number is padded to 4 and the host field to 30 characters, and longer values push the rest
// to the right. "h\xC3\xB6st" is 5 bytes but 4 characters, so it gets 26 spaces and then the
// separating one. In the last case the two stray bytes become two characters, which with 28 more
// make exactly 30 and leave nothing to pad.
TEST(FormatMatchLine, PadsByCodePointsAndNeverCuts) {
  const struct {
    HostMatch match;
    std::string line;
  } cases[] = {
      {{"192.0.2.10,alias1", 7, "ssh-ed25519"},
       "   7: 192.0.2.10,alias1              ssh-ed25519\n"},
      {{"node-seventeen,node-eighteen,mini", 12345, "ssh-rsa"},
       "12345: node-seventeen,node-eighteen,mini ssh-rsa\n"},
      {{"h\xC3\xB6st", 1, "unknown"}, "   1: h\xC3\xB6st" + std::string(26, ' ') + " unknown\n"},
      {{std::string(30, 'x'), 9999, "k"}, "9999: " + std::string(30, 'x') + " k\n"},
      // A byte that is not UTF-8 is shown as U+FFFD, one character wide.
      {{"h\xE9", 2, "ssh-\xE9"},
       "   2: h\xEF\xBF\xBD" + std::string(28, ' ') + " ssh-\xEF\xBF\xBD\n"},
      {{"\xE2\x80" + std::string(28, 'x'), 3, "k"},
       "   3: \xEF\xBF\xBD\xEF\xBF\xBD" + std::string(28, 'x') + " k\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(format_match_line(c.match), c.line);
  }
}

}  // namespace
}  // namespace khprune
