#include "main/run.h"

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "dialogue_fixture.h"

namespace khprune {
namespace {

const char* k_file = "alpha,192.0.2.7 ssh-ed25519 K1\nbeta ssh-rsa K2\n";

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

TEST(RunProgram, ExpansionSpeaksBeforeTheLoadAndTheTargetStaysAsTyped) {
  DialogueFixture f(k_file);
  f.fake.files.clear();
  f.fake.forward["alpha"] = {ipv4(192, 0, 2, 7)};
  EXPECT_EQ(f.run({"nosuch"}), 0);
  EXPECT_EQ(f.fake.transcript,
            "Failed to resolve 'nosuch'\nFailed to read known_hosts file.\n"
            "No matches found for 'nosuch'.\n");
}

TEST(RunProgram, MatchesThroughTheResolvedAddressButNamesTheTarget) {
  DialogueFixture f("192.0.2.7 ssh-ed25519 K1\n");
  f.fake.forward["alpha"] = {ipv4(192, 0, 2, 7)};
  EXPECT_EQ(f.run({"alpha", "--show"}), 0);
  EXPECT_EQ(f.fake.out,
            "Found the following matches for 'alpha':\n"
            "   1: 192.0.2.7                      ssh-ed25519\n");
}

TEST(RunProgram, StrictAsksNoResolver) {
  DialogueFixture f(k_file);
  EXPECT_EQ(f.run({"--strict", "alpha", "--show"}), 0);
  EXPECT_TRUE(f.fake.resolved.empty());
  EXPECT_EQ(f.fake.reverse_calls, 0);
  EXPECT_EQ(f.fake.err, "");
}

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
  f.fake.links = 2;  // rewritten in place: a replaced file never needs putting back
  f.fake.fail_write = IoError{5, ErrorKind::uncategorized, "Input/output error"};
  f.fake.partial_bytes = 3;  // so that there is something to put back
  f.fake.fail_restore = true;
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
  EXPECT_EQ(g.run({"beta", "--strict", "--force"}), 1);
  EXPECT_EQ(g.fake.err,
            "Error: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }\n");
}

}  // namespace
}  // namespace khprune
