/*
 * Checks the argument scan as a table of command lines against the exact text each must produce,
 * then the options left by lines that should start a run. Each case goes through a helper that
 * puts the program name in front, so the tables list only typed words. The last test pins the
 * layout of the help text and the version line.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

namespace khprune {
namespace {

// Takes the words by value because it inserts the program name at index 0, which parse_arguments
// skips; the positions in error texts therefore count from the first typed word.
ParsedArguments scan(std::vector<std::string> words) {
  words.insert(words.begin(), "khprune");
  return parse_arguments(words);
}

// Most cases are about precedence: the scan stops at the first word that ends it, so "a b
// --version" reports b, while "-h --version" prints the version because help waits for the end of
// the scan.
TEST(ParseArguments, FinishesWithTheRightTextOnTheRightStream) {
  const std::string missing = "Error: Missing IP or Hostname.\nUse --help to see usage.\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{}, "", missing},
      {{"--force"}, "", missing},
      {{"--help"}, help_text(), ""},
      {{"host", "-h", "--force"}, help_text(), ""},
      {{"--version", "--bogus", "a", "b"}, version_text(), ""},
      {{"-h", "--version"}, version_text(), ""},
      {{"a", "b", "--version"}, "", "Unknown argument: b\n"},
      {{"--verbose", "host"}, "", "Unknown argument: host\n"},
      {{"host", "--Help"}, "", "Unknown argument: --Help\n"},
      {{"host", "host"}, "", "Unknown argument: host\n"},
      {{"a", "b", "c"}, "", "Unknown argument: b\n"},
      {{"a", "b", "--help"}, "", "Unknown argument: b\n"},
      // Bytes that are not UTF-8 are refused only in a word the scan takes.
      {{"--force", "alph\xE9"}, "", "Error: argument 2 is not valid UTF-8.\n"},
      {{"--version", "\xFF"}, version_text(), ""},
      {{"a", "b", "\xFF"}, "", "Unknown argument: b\n"},
      {{"a", "\xFF", "b"}, "", "Error: argument 2 is not valid UTF-8.\n"},
      {{"\xFF", "--help"}, help_text(), ""},
      {{"\xFF", "b"}, "", "Unknown argument: b\n"},
      // -f takes the next word as its file, so what follows is surplus.
      {{"-f", "kh", "a", "b"}, "", "Unknown argument: b\n"},
      {{"a", "-f"}, "", "Error: -f needs a FILE.\nUse --help to see usage.\n"},
      {{"a", "--file"}, "", "Error: --file needs a FILE.\nUse --help to see usage.\n"},
      {{"a", "--file="}, "", "Error: --file needs a FILE.\nUse --help to see usage.\n"},
      {{"a", "-f", ""}, "", "Error: -f needs a FILE.\nUse --help to see usage.\n"},
      {{"a", "-f", "k\xE9"}, "", "Error: argument 3 is not valid UTF-8.\n"},
      {{"-f"}, "", "Error: -f needs a FILE.\nUse --help to see usage.\n"},
      {{"-f", "kh"}, "", missing},
  };
  for (const auto& c : cases) {
    // Names the failing command line, since all cases share the same expectations.
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ParsedArguments parsed = scan(c.args);
    // No options means no run may start, whichever stream got the text.
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.out, c.out);
    EXPECT_EQ(parsed.err, c.err);
  }
}

TEST(ParseArguments, SetsEveryFlagAndKeepsTheTargetAsTyped) {
  // --force appears twice because repeating a flag is allowed; the target keeps its spaces,
  // capital and comma, as the scan does not normalise it.
  const ParsedArguments parsed = scan({"--dry-run", "--strict", " Host,x ", "--show", "--index",
                                       "--force", "--force", "--nobackup"});
  // An ASSERT, so that the test stops before it dereferences empty options.
  ASSERT_TRUE(parsed.options);
  const Options& o = *parsed.options;
  EXPECT_EQ(o.target, " Host,x ");
  EXPECT_TRUE(o.dry_run && o.strict && o.show && o.index && o.force && o.no_backup);
  EXPECT_FALSE(o.help);
  EXPECT_EQ(parsed.out, "");
  EXPECT_EQ(parsed.err, "");
}

// The file word may come before or after the target, and the last one given wins: "-f a -f b"
// leaves b.
TEST(ParseArguments, TakesTheFileInEveryFormBeforeOrAfterTheTarget) {
  const struct {
    std::vector<std::string> args;
    std::string target;
    std::string file;
  } cases[] = {
      // ssh's own hint, typed as it stands.
      {{"-f", "/home/u/.ssh/known_hosts", "sigma.lab.test"},
       "sigma.lab.test",
       "/home/u/.ssh/known_hosts"},
      {{"sigma", "-f", "kh"}, "sigma", "kh"},
      {{"--file", "kh", "sigma"}, "sigma", "kh"},
      {{"sigma", "--file=a=b"}, "sigma", "a=b"},
      // The word after -f is the file, whatever it looks like.
      {{"-f", "--show", "sigma"}, "sigma", "--show"},
      {{"-f", "a", "-f", "b", "sigma"}, "sigma", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ParsedArguments parsed = scan(c.args);
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->target, c.target);
    EXPECT_EQ(parsed.options->file, c.file);
    // Matters for "-f --show sigma", where --show is the file's name and must not act as a flag as
    // well.
    EXPECT_FALSE(parsed.options->show);
    EXPECT_EQ(parsed.err, "");
  }
}

// A word that is no exact option becomes the target, even an empty one or one that starts with a
// dash. Short flags are not bundled, so "-hv" does not ask for help.
TEST(ParseArguments, TakesOddWordsAsTheTarget) {
  for (const std::string word : {"", "-", "--", "-H", "--show=1", "-hv", "--SHOW"}) {
    SCOPED_TRACE(word);
    const ParsedArguments parsed = scan({word});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->target, word);
    EXPECT_FALSE(parsed.options->show || parsed.options->help);
  }
}

TEST(HelpText, HasEighteenLinesWithTheOptionColumnAligned) {
  const std::string help = help_text();
  // Adding or removing a help line means changing this count and the test's name.
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 18);
  EXPECT_NE(help.find("\n  -f FILE        Work on FILE alone"), std::string::npos);
  // 42 is the length of the usage line with its line feed, so this also proves that the help
  // starts with it.
  EXPECT_EQ(help.substr(0, 42), "Usage: khprune <IP or Hostname> [OPTIONS]\n");
  EXPECT_NE(help.find("\n  --nobackup     Do not create a backup of known_hosts\n"),
            std::string::npos);
  // Fixes the version number as well, so a new KHPRUNE_VERSION needs a change here.
  EXPECT_EQ(version_text(), "khprune 1.0.0\n");
}

}  // namespace
}  // namespace khprune
