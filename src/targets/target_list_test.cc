/*
 * Exercises target expansion and the lower-casing and sorting of its results, with a fake platform
 * in place of real name lookups. Each test fills the fake's forward and reverse tables, expands a
 * target, and compares the whole list, order included. The fake also records the names it was
 * asked to resolve, the number of reverse lookups and the error text, which shows when the
 * resolver was skipped.
 */
#include "targets/target_list.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace khprune {
namespace {

// Only the first address has a reverse name, yet both are looked up. "alpha" is both the target
// and the short name of "alpha.lab.test", so it is listed once.
TEST(ExpandTarget, FollowsTheAddressesAndTheirNames) {
  FakePlatform fake;
  fake.forward["alpha"] = {ipv4(192, 0, 2, 7), ipv6("2001:db8::7")};
  fake.reverse = {{ipv4(192, 0, 2, 7), "alpha.lab.test"}};
  EXPECT_EQ(expand_target(fake.platform(), fake.console(), "alpha"),
            (TargetList{"192.0.2.7", "2001:db8::7", "alpha", "alpha.lab.test"}));
  EXPECT_EQ(fake.resolved, (std::vector<std::string>{"alpha"}));
  EXPECT_EQ(fake.reverse_calls, 2);
  EXPECT_EQ(fake.err, "");
}

// The ":0" appended for the literal check must not reach the resolver: it is asked for "host:2222"
// exactly as given.
TEST(ExpandTarget, ReportsAFailedLookupAndKeepsTheTarget) {
  FakePlatform fake;
  EXPECT_EQ(expand_target(fake.platform(), fake.console(), "host:2222"), (TargetList{"host:2222"}));
  EXPECT_EQ(fake.resolved, (std::vector<std::string>{"host:2222"}));
  EXPECT_EQ(fake.err, "Failed to resolve 'host:2222'\n");
}

// Whatever a resolver would make of an empty name (Windows: this
// computer's own addresses), it is not asked.
TEST(ExpandTarget, AnEmptyTargetIsAFailedLookupWithoutAsking) {
  FakePlatform fake;
  // The fake could answer for the empty name, so the failure and the empty resolved list show that
  // it was never asked.
  fake.forward[""] = {ipv4(127, 0, 0, 1)};
  EXPECT_EQ(expand_target(fake.platform(), fake.console(), ""), (TargetList{""}));
  EXPECT_TRUE(fake.resolved.empty());
  EXPECT_EQ(fake.err, "Failed to resolve ''\n");
}

TEST(ExpandTarget, AnEmptyResultOrMissingNamesAddOnlyWhatExists) {
  FakePlatform fake;
  // An empty answer is a lookup that succeeded: nothing is added and no error is written.
  fake.forward["none"] = {};
  fake.forward["gw"] = {ipv4(10, 0, 0, 1)};
  EXPECT_EQ(expand_target(fake.platform(), fake.console(), "none"), (TargetList{"none"}));
  EXPECT_EQ(expand_target(fake.platform(), fake.console(), "gw"), (TargetList{"10.0.0.1", "gw"}));
  EXPECT_EQ(fake.err, "");
}

// A literal skips the forward lookup but still gets its one reverse lookup. The target stays as
// typed beside the canonical text, so the bracketed forms appear next to the bare address. "link"
// has no dot, so its short name equals the name and is dropped as a repeat.
TEST(ExpandTarget, AsksNoResolverForALiteral) {
  const struct {
    std::string target;
    TargetList list;
  } cases[] = {
      {"192.0.2.7", {"192.0.2.7", "gw", "gw.lab.test"}},
      {"[2001:db8::7]", {"2001:db8::7", "[2001:db8::7]"}},
      {"[fe80::1%3]", {"[fe80::1%3]", "fe80::1", "link"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // A new fake for each row keeps the recorded calls from adding up across rows.
    FakePlatform fake;
    fake.reverse = {{ipv4(192, 0, 2, 7), "gw.lab.test"}, {ipv6("fe80::1"), "link"}};
    EXPECT_EQ(expand_target(fake.platform(), fake.console(), c.target), c.list);
    EXPECT_TRUE(fake.resolved.empty());
    EXPECT_EQ(fake.reverse_calls, 1);
  }
}

TEST(ExpandTarget, SendsUnbracketedAndOddTextToTheResolverWhole) {
  FakePlatform fake;
  fake.forward["::1"] = {ipv6("::1")};
  fake.forward["2001:DB8:0:0::7"] = {ipv6("2001:db8::7")};
  fake.forward["::FFFF:192.0.2.7"] = {ipv6("::ffff:192.0.2.7")};
  EXPECT_EQ(expand_target(fake.platform(), fake.console(), "::1"), (TargetList{"::1"}));
  EXPECT_EQ(expand_target(fake.platform(), fake.console(), "2001:DB8:0:0::7"),
            (TargetList{"2001:DB8:0:0::7", "2001:db8::7"}));
  EXPECT_EQ(expand_target(fake.platform(), fake.console(), "::FFFF:192.0.2.7"),
            (TargetList{"::FFFF:192.0.2.7", "::ffff:192.0.2.7"}));
  EXPECT_EQ(expand_target(fake.platform(), fake.console(), "01.2.3.4"), (TargetList{"01.2.3.4"}));
  EXPECT_EQ(fake.resolved,
            (std::vector<std::string>{"::1", "2001:DB8:0:0::7", "::FFFF:192.0.2.7", "01.2.3.4"}));
}

// A reverse name that starts with a dot has an empty short name, which is kept and sorts first.
// The rest follow byte values: '.' (0x2E), '1' (0x31), 'U' (0x55), 'h' (0x68).
TEST(ExpandTarget, ShortNamesAndCaseSortBytewise) {
  FakePlatform fake;
  fake.forward["h"] = {ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 2), ipv4(10, 0, 0, 3), ipv4(10, 0, 0, 1)};
  fake.reverse = {{ipv4(10, 0, 0, 1), "nas"},
                  {ipv4(10, 0, 0, 2), ".hidden.example"},
                  {ipv4(10, 0, 0, 3), "UPPER.Example"}};
  EXPECT_EQ(expand_target(fake.platform(), fake.console(), "h"),
            (TargetList{"", ".hidden.example", "10.0.0.1", "10.0.0.2", "10.0.0.3", "UPPER",
                        "UPPER.Example", "h", "nas"}));
  EXPECT_EQ(fake.reverse_calls, 4);  // the repeated address is looked up again
}

// A name that is not text (on Windows, one with an unpaired surrogate, which
// comes as its three bytes) is dropped; its address stays.
TEST(ExpandTarget, DropsAReverseNameThatIsNotText) {
  FakePlatform fake;
  fake.forward["h"] = {ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 2)};
  // 0xFF never occurs in UTF-8, and ED A0 80 would encode a surrogate, which UTF-8 forbids. The
  // short names "bad" and "lone" are valid text by themselves, but they go with the names they
  // come from.
  fake.reverse = {{ipv4(10, 0, 0, 1), "bad\xFF.example"},
                  {ipv4(10, 0, 0, 2), "lone\xED\xA0\x80.example"}};
  EXPECT_EQ(expand_target(fake.platform(), fake.console(), "h"),
            (TargetList{"10.0.0.1", "10.0.0.2", "h"}));
}

// ssh lower-cases a host name before it stores or hashes it: each string is
// tried lowered too, right after itself, and only A-Z are lowered.
TEST(WithLowerCaseSpellings, FollowsEachStringWithItsLowerCaseOnceOnly) {
  // A lowered spelling is checked against both the input and the output so far. For "Alpha",
  // "alpha" the input already has it, so nothing is added. For "ALPHA", "Alpha" the first adds
  // "alpha" and the second finds it in the output.
  const struct {
    TargetList in;
    TargetList out;
  } cases[] = {
      {{"alpha"}, {"alpha"}},
      {{"Eta.lab.test"}, {"Eta.lab.test", "eta.lab.test"}},
      {{"", "1.2.3.4"}, {"", "1.2.3.4"}},
      // --strict: an IPv6 literal typed in capitals, bare and bracketed.
      {{"2001:DB8::7"}, {"2001:DB8::7", "2001:db8::7"}},
      {{"[2001:DB8::7]:2222"}, {"[2001:DB8::7]:2222", "[2001:db8::7]:2222"}},
      // Already there, or two spellings of one lower-case name.
      {{"2001:DB8::7", "2001:db8::7"}, {"2001:DB8::7", "2001:db8::7"}},
      {{"Alpha", "alpha"}, {"Alpha", "alpha"}},
      {{"ALPHA", "Alpha"}, {"ALPHA", "alpha", "Alpha"}},
      // No Unicode case mapping.
      {{"\xC3\x89TA"}, {"\xC3\x89TA", "\xC3\x89ta"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(with_lower_case_spellings(c.in), c.out);
  }
}

// Expansion sorts first and the lowered forms are slotted in afterwards, so the result is no
// longer in byte order: "gw" stands before "UPPER".
TEST(WithLowerCaseSpellings, LowersAReverseNameAndItsShortName) {
  FakePlatform fake;
  fake.forward["Gw"] = {ipv4(10, 0, 0, 3)};
  fake.reverse = {{ipv4(10, 0, 0, 3), "UPPER.Example"}};
  EXPECT_EQ(
      with_lower_case_spellings(expand_target(fake.platform(), fake.console(), "Gw")),
      (TargetList{"10.0.0.3", "Gw", "gw", "UPPER", "upper", "UPPER.Example", "upper.example"}));
}

// 0xC3 must come after 0x7F. Compared as signed char it would be negative and sort first.
TEST(SortAndDedupe, OrdersByUnsignedBytesWithPrefixesFirst) {
  TargetList list{"b", "\xC3\xA9", "a", "ab", "B", "[x", ":", "9", "a", "\x7F"};
  sort_and_dedupe(list);
  EXPECT_EQ(list, (TargetList{"9", ":", "B", "[x", "a", "ab", "b", "\x7F", "\xC3\xA9"}));
}

}  // namespace
}  // namespace khprune
