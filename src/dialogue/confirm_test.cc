/*
 * Runs whole commands through DialogueFixture and compares the exit code, the file, the backup and
 * the exact output. The cases cover the answers that confirm, the two flags that skip the
 * question, a failed read of the answer and a file that changes during the prompt. All of them
 * start from the same three lines, of which the target "a" matches two.
 */
#include "dialogue/confirm.h"

#include <gtest/gtest.h>

#include "dialogue_fixture.h"

namespace khprune {
namespace {

const char* k_file = "a ssh-rsa K1\nb ssh-rsa K2\na,c ssh-ed25519 K3\n";
const char* k_listing =
    "The following entries matched 'a':\n"
    "   1: a                              ssh-rsa\n"
    "   3: a,c                            ssh-ed25519\n";
const char* k_question = "\nRemove all of these entries? [y/N]: ";

// The last case is an accented y in UTF-8, which must not pass for a plain one.
TEST(ConfirmAndRemove, OnlyYOrYesInAnyCaseConfirms) {
  const struct {
    std::string answer;
    bool removes;
  } cases[] = {
      {"y", true},   {"YES", true},   {"  Yes  ", true},     {"yEs", true},
      {"ye", false}, {"yess", false}, {"yes please", false}, {"n", false},
      {"q", false},  {"", false},     {"\xC3\xBD", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // A fresh fixture for each answer, because a confirmed run changes the file.
    DialogueFixture f(k_file);
    f.answer(c.answer);
    EXPECT_EQ(f.run({"--strict", "a"}), 0);
    if (c.removes) {
      EXPECT_EQ(f.file(), "b ssh-rsa K2\n");
      // The backup holds the full text from before the removal, not just the removed lines.
      EXPECT_EQ(f.backup(), k_file);
      EXPECT_EQ(f.fake.out, std::string(k_listing) + k_question +
                                "Backup created at: " + (f.path.string() + ".old") +
                                "\nRemoved 2 entries from known_hosts.\n");
    } else {
      EXPECT_EQ(f.file(), k_file);
      EXPECT_EQ(f.backup(), "<none>");
      EXPECT_EQ(f.fake.out, std::string(k_listing) + k_question + "No changes made.\n");
    }
  }
}

// With both flags given there must be no question, no copy and no write.
TEST(ConfirmAndRemove, DryRunWinsOverForce) {
  DialogueFixture f(k_file);
  EXPECT_EQ(f.run({"a", "--strict", "--dry-run", "--force"}), 0);
  EXPECT_EQ(f.fake.out, std::string(k_listing) + "\nDry-run: no changes made.\n");
  EXPECT_TRUE(f.fake.copies.empty());
  EXPECT_TRUE(f.fake.writes.empty());
}

TEST(ConfirmAndRemove, ForceAsksNothingAndNoBackupCopiesNothing) {
  DialogueFixture f(k_file);
  EXPECT_EQ(f.run({"a", "--strict", "--force", "--nobackup"}), 0);
  EXPECT_EQ(f.fake.out, std::string(k_listing) + "Removed 2 entries from known_hosts.\n");
  EXPECT_TRUE(f.fake.copies.empty());
  EXPECT_EQ(f.file(), "b ssh-rsa K2\n");
}

// A read error is not taken as a no: the run exits with 1 and shows the error, and the file stays
// as it was.
TEST(ConfirmAndRemove, AnUnreadableAnswerRemovesNothingAndFails) {
  DialogueFixture f(k_file);
  f.fake.answers.push_back(IoError{5, ErrorKind::uncategorized, "Input/output error"});
  EXPECT_EQ(f.run({"a", "--strict"}), 1);
  EXPECT_EQ(f.file(), k_file);
  EXPECT_TRUE(f.fake.copies.empty());
  EXPECT_EQ(f.fake.err,
            "Error: Os { code: 5, kind: Uncategorized, message: \"Input/output error\" }\n");
}

TEST(ConfirmAndRemove, AKeyAddedWhileTheUserAnswersIsKept) {
  DialogueFixture f(k_file);
  // The hook appends a line after the scan but before the answer, so the yes refers to a file that
  // no longer matches what was listed.
  f.fake.before_answer = [&] { f.fake.files[f.path.string()] += "d ssh-rsa K4\n"; };
  f.answer("y");
  EXPECT_EQ(f.run({"a", "--strict"}), 1);
  EXPECT_EQ(f.file(), std::string(k_file) + "d ssh-rsa K4\n");
  // The change is refused before a backup is made.
  EXPECT_TRUE(f.fake.copies.empty());
  EXPECT_EQ(f.fake.err,
            "Error: Error { kind: Other, message: \"known_hosts changed since it was read; "
            "nothing was removed\" }\n");
}

}  // namespace
}  // namespace khprune
