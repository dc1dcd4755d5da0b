#include "known_hosts/read/quick_look.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "known_hosts/read/match.h"
#include "text/unicode.h"

namespace khprune {
namespace {

QuickLook look_at(const std::string& line, const TargetPatterns& targets, bool portable) {
  const char* begin = line.data();
  return portable ? look_for_target_portable(begin, begin + line.size(), targets)
                  : look_for_target(begin, begin + line.size(), targets);
}

TEST(LookForTarget, PassesOnlyLinesThatCannotMatchAndStopsInTheLine) {
  const TargetList target_list{"alpha", "10.0.0.1"};
  const TargetPatterns targets(target_list, false);
  const struct {
    std::string line;
    bool may_match;
    std::size_t stop;
  } cases[] = {
      {"alpha k\n", true, 5},
      {"beta,alpha k\n", true, 10},
      {"alpha,beta k\n", true, 5},
      {"alphabet,10.0.0.10 k\n", false, 18},
      {"  \t\n", false, 3},  // blank: stops at its line feed
      {"\t alpha\n", true, 7},
      {"node-12345.dc0.example.com,node-170647.dc1.example.com,10.0.0.1 k\n", true, 63},
      {"|1|a+b/c=|d+e= ssh-rsa K\n", false, 14},  // '+' is inside a pattern
      {"al\xC3\xA9 k\n", true, 2},                // a multi-byte character: match_line tells
      {"alpha", true, 5},                         // the end of the block ends the field
      {"x\ralpha k\n", false, 1},                 // CR is white space
  };
  for (const auto& c : cases) {
    for (const bool portable : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(c.line) + (portable ? " (plain C++)" : ""));
      const QuickLook look = look_at(c.line, targets, portable);
      EXPECT_EQ(look.may_match, c.may_match);
      EXPECT_EQ(look.stop - c.line.data(), static_cast<std::ptrdiff_t>(c.stop));
    }
  }
}

// With hashed names on, a pattern of their length and first bytes is taken
// wherever it stands in the field; nothing else is.
TEST(LookForTarget, TakesWhatMayBeAHashedNameOnlyWhenAsked) {
  const std::string hashed = "|1|" + std::string(28, 'A') + "|" + std::string(27, 'B') + "=";
  const std::string other = "|2|" + hashed.substr(3);
  const TargetList target_list{"alpha"};
  const TargetPatterns with(target_list, true);
  const TargetPatterns without(target_list, false);
  const struct {
    std::string line;
    bool with_hashed;
  } cases[] = {
      {hashed + " k\n", true},          {"beta," + hashed + ",gamma k\n", true},
      {hashed + "A k\n", false},        {hashed.substr(1) + " k\n", false},
      {other + " k\n", false},          {"#" + hashed + " k\n", false},
      {"beta " + hashed + "\n", false},  // the key type is not a host pattern
  };
  for (const auto& c : cases) {
    for (const bool portable : {false, true}) {
      SCOPED_TRACE(c.line + (portable ? " (eight bytes at a time)" : ""));
      EXPECT_EQ(look_at(c.line, with, portable).may_match, c.with_hashed);
      EXPECT_FALSE(look_at(c.line, without, portable).may_match);
    }
  }
}

// On random lines both forms agree, never pass a line that matches, and
// never stop past the line feed.
TEST(LookForTarget, BothFormsAgreeAndNeverMissAMatch) {
  const std::string pieces[] = {"alpha",
                                "a",
                                ",",
                                " ",
                                "\t",
                                "\r",
                                "\n",
                                "*",
                                "+",
                                "-",
                                "\x01",
                                "\xC2\xA0",
                                "\xE3\x80\x80",
                                "\xC3\xA9",
                                "0123456789abcdef",
                                ""};
  const TargetList target_list{"alpha", "a", "alpha,a", ""};
  const TargetPatterns targets(target_list, false);
  std::mt19937 random(17);
  for (int round = 0; round < 5000; ++round) {
    std::string line;
    for (std::size_t i = random() % 24; i > 0; --i) {
      line += pieces[random() % std::size(pieces)];
    }
    SCOPED_TRACE(testing::PrintToString(line));
    const QuickLook wide = look_at(line, targets, false);
    const QuickLook plain = look_at(line, targets, true);
    EXPECT_EQ(wide.stop, plain.stop);
    EXPECT_EQ(wide.may_match, plain.may_match);
    const std::size_t feed = std::min(line.find('\n'), line.size());
    EXPECT_LE(wide.stop - line.data(), static_cast<std::ptrdiff_t>(feed));
    const std::string_view first_line(line.data(), feed);
    if (!wide.may_match && is_valid_utf8(first_line)) {
      EXPECT_FALSE(match_line(trim_white_space(first_line), target_list, nullptr).has_value());
    }
  }
}

}  // namespace
}  // namespace khprune
