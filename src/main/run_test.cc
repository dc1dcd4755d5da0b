/*
 * Runs whole command lines through a DialogueFixture, whose fake platform stands in for the files,
 * the resolver and the streams, and checks the exit status, the printed text and what became of
 * the file. Faults, lock holders and resolver answers are set on f.fake after the fixture is built
 * and before f.run. With --strict the resolver is not asked, so the target and its lower-case
 * spelling alone decide the matches.
 */
#include "main/run.h"

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "dialogue_fixture.h"
#include "fake_hmac.h"

namespace khprune {
namespace {

// Two names share the first line, so either one finds it, and removing it leaves just the beta
// line.
const char* k_file = "alpha,192.0.2.7 ssh-ed25519 K1\nbeta ssh-rsa K2\n";

// gamma is on neither line, and run returns on an empty match list before it tests show or index.
TEST(RunProgram, ReportsNoMatchesBeforeLookingAtAnyMode) {
  for (const char* mode : {"--show", "--index", "--dry-run", "--force", "--nobackup"}) {
    SCOPED_TRACE(mode);
    DialogueFixture f(k_file);
    EXPECT_EQ(f.run({"gamma", "--strict", mode}), 0);
    EXPECT_EQ(f.fake.out, "No matches found for 'gamma'.\n");
    EXPECT_EQ(f.fake.err, "");
    EXPECT_TRUE(f.fake.writes.empty());
  }
}

// run tests show before index and returns after the listing, so no dialogue or removal is reached,
// even with --force.
TEST(RunProgram, ShowListsAndWinsOverEveryOtherMode) {
  DialogueFixture f(k_file);
  EXPECT_EQ(f.run({"--show", "--index", "--dry-run", "--force", "192.0.2.7"}), 0);
  EXPECT_EQ(f.fake.out,
            "Found the following matches for '192.0.2.7':\n"
            "   1: alpha,192.0.2.7                ssh-ed25519\n");
  EXPECT_TRUE(f.fake.answers.empty());
  EXPECT_TRUE(f.fake.writes.empty());
  EXPECT_TRUE(f.fake.copies.empty());
}

// The transcript keeps both streams in the order written. A file that cannot be read counts as one
// without matches, so the status stays 0.
TEST(RunProgram, ExpansionSpeaksBeforeTheLoadAndTheTargetStaysAsTyped) {
  DialogueFixture f(k_file);
  f.fake.files.clear();
  f.fake.forward["alpha"] = {ipv4(192, 0, 2, 7)};
  EXPECT_EQ(f.run({"nosuch"}), 0);
  EXPECT_EQ(f.fake.transcript,
            "Failed to resolve 'nosuch'\nFailed to read known_hosts file.\n"
            "No matches found for 'nosuch'.\n");
}

// The file holds the address alone, so alpha matches through expansion, while the heading is built
// from the option and not from the expanded list.
TEST(RunProgram, MatchesThroughTheResolvedAddressButNamesTheTarget) {
  DialogueFixture f("192.0.2.7 ssh-ed25519 K1\n");
  f.fake.forward["alpha"] = {ipv4(192, 0, 2, 7)};
  EXPECT_EQ(f.run({"alpha", "--show"}), 0);
  EXPECT_EQ(f.fake.out,
            "Found the following matches for 'alpha':\n"
            "   1: 192.0.2.7                      ssh-ed25519\n");
}

// ssh stores the name it was given in lower case: a target typed in
// capitals finds it, with --strict too, and is shown as typed; a pattern
// written in capitals stays for a lower-case target.
TEST(RunProgram, ATargetInCapitalsFindsTheLowerCaseNameAndIsShownAsTyped) {
  // The target list holds Eta.lab.test and eta.lab.test, so the first two lines match and beta
  // does not.
  DialogueFixture f("eta.lab.test ssh-ed25519 K1\nEta.lab.test ssh-rsa K2\nbeta ssh-rsa K3\n");
  EXPECT_EQ(f.run({"Eta.lab.test", "--strict", "--show"}), 0);
  EXPECT_EQ(f.fake.out,
            "Found the following matches for 'Eta.lab.test':\n"
            "   1: eta.lab.test                   ssh-ed25519\n"
            "   2: Eta.lab.test                   ssh-rsa\n");
  // ssh hashes the lower-case name.
  DialogueFixture hashed(hashed_name(test_salt(1), "eta.lab.test") + " ssh-rsa K\n");
  // A hash cannot be compared without regard to case, so this entry is found only because the
  // lower-case spelling is tried as well.
  EXPECT_EQ(hashed.run({"Eta.lab.test", "--strict", "--force", "--nobackup"}), 0);
  // Removing the sole line leaves one line feed, not an empty file.
  EXPECT_EQ(hashed.fake.files[hashed.path.string()], "\n");
  DialogueFixture lower("Eta.lab.test ssh-rsa K2\n");
  EXPECT_EQ(lower.run({"eta.lab.test", "--strict", "--show"}), 0);
  EXPECT_EQ(lower.fake.out, "No matches found for 'eta.lab.test'.\n");
}

// Another program that holds the file's lock is waited for, with word after
// a second; one that keeps it 30 seconds ends the run with nothing changed.
TEST(RunProgram, WaitsForAnotherProgramsLockWithWordAndUpToABound) {
  using Holder = FakePlatform::LockHolder;
  // The expected texts are built before the loop makes its fixtures, so this relies on the path
  // being the same for each of them.
  const std::string shown = DialogueFixture("").path.string();
  std::string quoted;  // as the failure report quotes it
  for (const char c : shown) {
    // The report doubles backslashes inside a quoted message, while the notice shows the path
    // plain.
    quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  const std::string notice =
      shown + " is locked by another program; waiting for it (at most 30 seconds).\n";
  const std::string gave_up = "Error: Error { kind: TimedOut, message: \"" + quoted +
                              " stayed locked by another program for 30 seconds; nothing was "
                              "changed\" }\n";
  // The lock can be held at the read or at the save, so letting go and never letting go are tried
  // at both points.
  const struct {
    const char* what;
    Holder reading;
    Holder saving;
    int status;
    std::string err;
    std::string file_after;
  } cases[] = {
      {"let go while the file is read", Holder::lets_go, Holder::none, 0, notice,
       "beta ssh-rsa K2\n"},
      {"let go while the save waits", Holder::none, Holder::lets_go, 0, notice,
       "beta ssh-rsa K2\n"},
      {"held past the bound while the file is read", Holder::never, Holder::none, 1,
       notice + gave_up, k_file},
      {"held past the bound while the save waits", Holder::none, Holder::never, 1, notice + gave_up,
       k_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DialogueFixture f(k_file);
    f.fake.reading_held_by_another = c.reading;
    f.fake.saving_held_by_another = c.saving;
    EXPECT_EQ(f.run({"--strict", "alpha", "--force"}), c.status);
    EXPECT_EQ(f.fake.err, c.err);
    EXPECT_EQ(f.file(), c.file_after);
    // A run that gives up leaves no backup either, even when it got as far as the save.
    EXPECT_EQ(f.backup(), c.status == 0 ? k_file : "<none>");
    // Without this, an empty list would pass the loop below unchecked.
    ASSERT_FALSE(f.fake.waits.empty());
    for (const auto& [notice_after, give_up_after] : f.fake.waits) {
      EXPECT_EQ(notice_after, std::chrono::seconds(1));
      EXPECT_EQ(give_up_after, std::chrono::seconds(30));
    }
  }
}

TEST(RunProgram, StrictAsksNoResolver) {
  DialogueFixture f(k_file);
  EXPECT_EQ(f.run({"--strict", "alpha", "--show"}), 0);
  EXPECT_TRUE(f.fake.resolved.empty());
  EXPECT_EQ(f.fake.reverse_calls, 0);
  EXPECT_EQ(f.fake.err, "");
}

// Parsing yields no options for these arguments, so run is not called and the status stays 0, even
// where a target and --force stand beside -h. The text may go to either stream, hence the check on
// both joined.
TEST(RunProgram, FinishedScansTouchNoFile) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"alpha", "-h", "--force"},
                                               {"--version", "alpha"},
                                               {"alpha", "beta"},
                                               {}}) {
    DialogueFixture f(k_file);
    EXPECT_EQ(f.run(args), 0);
    EXPECT_TRUE(f.fake.resolved.empty());
    EXPECT_TRUE(f.fake.writes.empty());
    EXPECT_EQ(f.fake.out + f.fake.err == "", false);
  }
}

TEST(RunProgram, RefusesArgumentsThatAreNotText) {
  DialogueFixture f(k_file);
  // E9 opens a three-byte UTF-8 sequence and nothing follows it. Arguments are counted from 1, and
  // a refusal while parsing leaves the status at 0.
  EXPECT_EQ(f.run({"--force", "alph\xE9"}), 0);
  EXPECT_EQ(f.fake.err, "Error: argument 2 is not valid UTF-8.\n");
  EXPECT_EQ(f.fake.out, "");
  EXPECT_TRUE(f.fake.resolved.empty());
  EXPECT_TRUE(f.fake.writes.empty());
}

TEST(RunProgram, AFailedRewriteEndsWithTheReportAndStatusOne) {
  DialogueFixture f(k_file);
  f.fake.fail_write = IoError{28, ErrorKind::storage_full, "No space left on device"};
  EXPECT_EQ(f.run({"alpha", "--strict", "--force"}), 1);
  EXPECT_EQ(f.fake.err,
            "Error: Os { code: 28, kind: StorageFull, message: \"No space left on device\" }\n");
  EXPECT_EQ(f.fake.out.find("Removed"), std::string::npos);
  EXPECT_EQ(f.file(), k_file);
}

TEST(RunProgram, AFailedRestoreIsReportedAfterTheError) {
  DialogueFixture f(k_file);
  f.fake.lock_facts.links = 2;  // rewritten in place: a replaced file never needs putting back
  f.fake.fail_write = IoError{5, ErrorKind::uncategorized, "Input/output error"};
  f.fake.partial_bytes = 3;  // so that there is something to put back
  f.fake.fail_restore = true;
  // The error's follow_up text is printed after its description, and names the backup, which
  // exists because --nobackup is not given.
  EXPECT_EQ(f.run({"alpha", "--strict", "--force"}), 1);
  EXPECT_EQ(f.fake.err,
            "Error: Os { code: 5, kind: Uncategorized, message: \"Input/output error\" }\n"
            "known_hosts may be damaged: its old content could not be put back. The backup is " +
                f.path.string() + ".old\n");
}

TEST(RunProgram, OutputThatCannotBeWrittenIsAFailureAfterWhatTheRunDid) {
  DialogueFixture f(k_file);
  f.fake.fail_flush = IoError{28, ErrorKind::storage_full, "No space left on device"};
  EXPECT_EQ(f.run({"beta", "--strict", "--force", "--nobackup"}), 1);
  EXPECT_EQ(f.fake.err,
            "Error: Os { code: 28, kind: StorageFull, message: \"No space left on device\" }\n");
  EXPECT_EQ(f.file().find("beta"), std::string::npos);  // the removal itself stands
  // A run error comes first and is the one reported.
  DialogueFixture g(k_file);
  g.fake.fail_flush = IoError{32, ErrorKind::broken_pipe, "Broken pipe"};
  g.fake.fail_commit = IoError{13, ErrorKind::permission_denied, "Permission denied"};
  // run_program takes the flush failure only when the run itself succeeded, so code 13 is reported
  // and 32 is not.
  EXPECT_EQ(g.run({"beta", "--strict", "--force"}), 1);
  EXPECT_EQ(g.fake.err,
            "Error: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }\n");
}

}  // namespace
}  // namespace khprune
