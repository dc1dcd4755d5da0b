#include "known_hosts/read/quick_look.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "known_hosts/read/lines.h"
#include "known_hosts/read/match.h"
#include "text/unicode.h"

namespace khprune {
namespace {

QuickLook look_at(const std::string& line, const TargetPatterns& targets,
                  const QuickLookForm& form) {
  return form.look(line.data(), line.data() + line.size(), targets);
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
  const auto forms = quick_look_forms();
  for (const auto& c : cases) {
    for (std::size_t form = 0; form < forms.size(); ++form) {
      SCOPED_TRACE(testing::PrintToString(c.line) + " (form " + std::to_string(form) + ")");
      const QuickLook look = look_at(c.line, targets, forms[form]);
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
    for (const QuickLookForm& form : quick_look_forms()) {
      SCOPED_TRACE(c.line);
      EXPECT_EQ(look_at(c.line, with, form).may_match, c.with_hashed);
      EXPECT_FALSE(look_at(c.line, without, form).may_match);
    }
  }
}

// On random lines every form agrees with the plain one, never passes a line
// that matches, and never stops past the line feed.
TEST(LookForTarget, EveryFormAgreesAndNeverMissesAMatch) {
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
  const auto forms = quick_look_forms();
  std::mt19937 random(17);
  for (int round = 0; round < 5000; ++round) {
    std::string line;
    for (std::size_t i = random() % 24; i > 0; --i) {
      line += pieces[random() % std::size(pieces)];
    }
    SCOPED_TRACE(testing::PrintToString(line));
    const QuickLook plain = look_at(line, targets, forms.front());
    for (std::size_t form = 1; form < forms.size(); ++form) {
      const QuickLook wide = look_at(line, targets, forms[form]);
      EXPECT_EQ(wide.stop, plain.stop) << "form " << form;
      EXPECT_EQ(wide.may_match, plain.may_match) << "form " << form;
    }
    const std::size_t feed = std::min(line.find('\n'), line.size());
    EXPECT_LE(plain.stop - line.data(), static_cast<std::ptrdiff_t>(feed));
    const std::string_view first_line(line.data(), feed);
    if (!plain.may_match && is_valid_utf8(first_line)) {
      EXPECT_FALSE(match_line(trim_white_space(first_line), target_list, nullptr).has_value());
    }
  }
}

// On random stretches of lines (blank, trimmed at either end, not ASCII,
// naming a target or not), every form's walk takes the lines the plain look
// takes and tells the first line that is not kept as written, when asked;
// the walk's looks read nothing past the block's end.
TEST(WalkLines, EveryFormTakesTheLinesThePlainLookTakes) {
  const std::string pieces[] = {"alpha",    "beta",     ",",
                                " ",        "\t",       "\r",
                                "\xC2\xA0", "\xC3\xA9", "0123456789abcdef0123456789abcdef",
                                "\n",       "\n",       "\n"};
  const TargetList target_list{"alpha", "beta,alpha"};
  const TargetPatterns targets(target_list, false);
  const auto forms = quick_look_forms();
  std::mt19937 random(5);
  for (int round = 0; round < 2000; ++round) {
    std::string block;
    for (std::size_t i = random() % 60; i > 0; --i) {
      block += pieces[random() % std::size(pieces)];
    }
    block += '\n';
    // The stretch starts part-way into the block, its first line before it.
    const std::size_t stretch = random() % block.size();
    std::vector<std::uint16_t> feeds;
    for (std::size_t at = stretch; at < block.size(); ++at) {
      if (block[at] == '\n') {
        feeds.push_back(static_cast<std::uint16_t>(at - stretch));
      }
    }
    const std::size_t first_line = block.rfind('\n', stretch == 0 ? 0 : stretch - 1);
    const std::size_t first = stretch == 0 || first_line == std::string::npos ? 0 : first_line + 1;
    // The block's copy ends where the block does, so a read past it is seen.
    const auto copy = std::make_unique<char[]>(block.size());
    std::memcpy(copy.get(), block.data(), block.size());
    const StretchLines lines{copy.get() + first, copy.get() + stretch, feeds.data(), feeds.size(),
                             copy.get() + block.size()};
    std::vector<std::uint16_t> want;
    std::optional<std::size_t> want_unkept;
    const char* line = lines.first_line;
    for (std::size_t k = 0; k < feeds.size(); ++k) {
      const char* const feed = lines.stretch + feeds[k];
      if (forms.front().look(line, lines.block_end, targets).may_match) {
        want.push_back(static_cast<std::uint16_t>(k));
      }
      if (!want_unkept && !kept_as_written({line, static_cast<std::size_t>(feed - line)}, true)) {
        want_unkept = k;
      }
      line = feed + 1;
    }
    SCOPED_TRACE(testing::PrintToString(block) + " from " + std::to_string(stretch));
    for (std::size_t form = 0; form < forms.size(); ++form) {
      for (const bool find_unkept : {true, false}) {
        std::vector<std::uint16_t> candidates(feeds.size() + 1, 0xA5A5);
        const WalkedLines walked = forms[form].walk(lines, targets, find_unkept, candidates.data());
        EXPECT_EQ(candidates.back(), 0xA5A5);
        candidates.resize(walked.candidates);
        EXPECT_EQ(candidates, want) << "form " << form;
        EXPECT_EQ(walked.first_unkept, find_unkept ? want_unkept : std::nullopt) << "form " << form;
      }
    }
  }
}

}  // namespace
}  // namespace khprune
