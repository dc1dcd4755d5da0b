/*
 * Runs whole command lines through run_program on a fake platform and compares the text written,
 * the exit status and the files left in the fake. A fixture starts from the home file's content; a
 * test then sets the fake's lookups, lock holders or failures and queues a dialogue answer, all
 * before the run, since the run reads them as it goes. The later tests build on a fixture in which
 * a faked ssh names three files, and check how matches are numbered, picked and saved across them.
 */
#include "main/run.h"

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "dialogue_fixture.h"
#include "fake_hmac.h"

namespace khprune {
namespace {

const char* k_file = "alpha,192.0.2.7 ssh-ed25519 K1\nbeta ssh-rsa K2\n";

// run returns on an empty match list before it tests show or index, so the output is the same
// under each of these modes. --strict keeps the resolver out, whose remark about an unknown name
// would otherwise land in err.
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

// run tests show before index and before it enters the confirming dialogue, so --force has no
// chance to remove anything here.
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
  // With no file to read, the scan writes its remark and counts the file as empty, so the run
  // still ends with status 0. The transcript keeps both streams in the order written, which out
  // and err compared apart could not show.
  f.fake.files.clear();
  f.fake.forward["alpha"] = {ipv4(192, 0, 2, 7)};
  EXPECT_EQ(f.run({"nosuch"}), 0);
  EXPECT_EQ(f.fake.transcript,
            "Failed to resolve 'nosuch'\nFailed to read known_hosts file.\n"
            "No matches found for 'nosuch'.\n");
}

TEST(RunProgram, MatchesThroughTheResolvedAddressButNamesTheTarget) {
  // The file holds only the address, so the match has to come through the lookup, while the
  // heading takes the target from the options.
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
  DialogueFixture f("eta.lab.test ssh-ed25519 K1\nEta.lab.test ssh-rsa K2\nbeta ssh-rsa K3\n");
  EXPECT_EQ(f.run({"Eta.lab.test", "--strict", "--show"}), 0);
  EXPECT_EQ(f.fake.out,
            "Found the following matches for 'Eta.lab.test':\n"
            "   1: eta.lab.test                   ssh-ed25519\n"
            "   2: Eta.lab.test                   ssh-rsa\n");
  // ssh hashes the lower-case name.
  DialogueFixture hashed(hashed_name(test_salt(1), "eta.lab.test") + " ssh-rsa K\n");
  EXPECT_EQ(hashed.run({"Eta.lab.test", "--strict", "--force", "--nobackup"}), 0);
  // A file that loses its only line is left with a single line feed, not with nothing.
  EXPECT_EQ(hashed.fake.files[hashed.path.string()], "\n");
  DialogueFixture lower("Eta.lab.test ssh-rsa K2\n");
  EXPECT_EQ(lower.run({"eta.lab.test", "--strict", "--show"}), 0);
  EXPECT_EQ(lower.fake.out, "No matches found for 'eta.lab.test'.\n");
}

// Another program that holds the file's lock is waited for, with word after
// a second; one that keeps it 30 seconds ends the run with nothing changed.
TEST(RunProgram, WaitsForAnotherProgramsLockWithWordAndUpToABound) {
  using Holder = FakePlatform::LockHolder;
  // A throwaway fixture supplies the path, which relies on the fixtures built in the loop below
  // using the same one.
  const std::string shown = DialogueFixture("").path.string();
  std::string quoted;  // as the failure report quotes it
  // The error report doubles each backslash, so a path a\b is expected there as a\\b, while the
  // waiting notice shows the path as it is.
  for (const char c : shown) {
    quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  const std::string notice =
      shown + " is locked by another program; waiting for it (at most 30 seconds).\n";
  const std::string gave_up = "Error: Error { kind: TimedOut, message: \"" + quoted +
                              " stayed locked by another program for 30 seconds; nothing was "
                              "changed\" }\n";
  // The run takes a lock twice, to read the file and later to save it, so each case holds up one
  // of the two and expects the notice once.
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
    // A run that gave up must leave no backup behind; one that saved has the whole old content in
    // it, the alpha line included.
    EXPECT_EQ(f.backup(), c.status == 0 ? k_file : "<none>");
    // On the fake's clock: the holder lets go after 1.5 s, seen within
    // 50 ms, or the run gives up at 30 s.
    const std::chrono::milliseconds ended =
        c.status == 0 ? std::chrono::milliseconds(1500) : std::chrono::seconds(30);
    // The window is 1500 to 1550 ms after a release and 30000 to 30050 ms after giving up; an
    // earlier end means the run did not wait as it said.
    EXPECT_GE(f.fake.clock, ended);
    EXPECT_LE(f.fake.clock, ended + std::chrono::milliseconds(50));
  }
}

TEST(RunProgram, StrictAsksNoResolver) {
  DialogueFixture f(k_file);
  // Under --strict, run passes no ssh view and does not call targets_for, so neither forward nor
  // reverse lookups may be counted.
  EXPECT_EQ(f.run({"--strict", "alpha", "--show"}), 0);
  EXPECT_TRUE(f.fake.resolved.empty());
  EXPECT_EQ(f.fake.reverse_calls, 0);
  EXPECT_EQ(f.fake.err, "");
}

TEST(RunProgram, FinishedScansTouchNoFile) {
  // Help, version, a second target and an empty command line all end with the parsing: run is not
  // entered, and the outcome keeps its initial success, hence status 0.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"alpha", "-h", "--force"},
                                               {"--version", "alpha"},
                                               {"alpha", "beta"},
                                               {}}) {
    DialogueFixture f(k_file);
    EXPECT_EQ(f.run(args), 0);
    EXPECT_TRUE(f.fake.resolved.empty());
    EXPECT_TRUE(f.fake.writes.empty());
    // Which stream gets the text is left open here; only silence on both fails.
    EXPECT_EQ(f.fake.out + f.fake.err == "", false);
  }
}

TEST(RunProgram, RefusesArgumentsThatAreNotText) {
  DialogueFixture f(k_file);
  // The byte E9 opens a three-byte UTF-8 sequence that nothing completes. Arguments are counted
  // from 1, so --force is the first and this is the second. The status is 0 because the refusal
  // comes from the parsing, not from a run.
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
  // The removal may be announced only once the save has succeeded, so a failed write must leave no
  // such line in the output.
  EXPECT_EQ(f.fake.out.find("Removed"), std::string::npos);
  EXPECT_EQ(f.file(), k_file);
}

TEST(RunProgram, AFailedRestoreIsReportedAfterTheError) {
  DialogueFixture f(k_file);
  f.fake.lock_facts.links = 2;  // rewritten in place: a replaced file never needs putting back
  f.fake.fail_write = IoError{5, ErrorKind::uncategorized, "Input/output error"};
  f.fake.partial_bytes = 3;  // so that there is something to put back
  f.fake.fail_restore = true;
  EXPECT_EQ(f.run({"alpha", "--strict", "--force"}), 1);
  // The sentence about the damage is the error's follow_up, which run_program writes right after
  // the Error line. It can name a backup because the run was made without --nobackup.
  EXPECT_EQ(f.fake.err,
            "Error: Os { code: 5, kind: Uncategorized, message: \"Input/output error\" }\n"
            "known_hosts may be damaged: its old content could not be put back. The backup is " +
                f.path.string() + ".old\n");
}

TEST(RunProgram, OutputThatCannotBeWrittenIsAFailureAfterWhatTheRunDid) {
  DialogueFixture f(k_file);
  // run_program flushes after run has returned, so the file is already rewritten when this failure
  // turns a successful outcome into status 1.
  f.fake.fail_flush = IoError{28, ErrorKind::storage_full, "No space left on device"};
  EXPECT_EQ(f.run({"beta", "--strict", "--force", "--nobackup"}), 1);
  EXPECT_EQ(f.fake.err,
            "Error: Os { code: 28, kind: StorageFull, message: \"No space left on device\" }\n");
  EXPECT_EQ(f.file().find("beta"), std::string::npos);  // the removal itself stands
  // A run error comes first and is the one reported.
  DialogueFixture g(k_file);
  g.fake.fail_flush = IoError{32, ErrorKind::broken_pipe, "Broken pipe"};
  // The outcome already holds code 13 when the flush fails with 32, so the flush error is dropped.
  g.fake.fail_commit = IoError{13, ErrorKind::permission_denied, "Permission denied"};
  EXPECT_EQ(g.run({"beta", "--strict", "--force"}), 1);
  EXPECT_EQ(g.fake.err,
            "Error: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }\n");
}

}  // namespace
}  // namespace khprune

namespace khprune {
namespace {

// ssh reads three files here: the home folder's, a lab file and the
// system-wide one.
struct SeveralFiles : DialogueFixture {
  SeveralFiles() : DialogueFixture("sigma ssh-ed25519 K1\nbeta ssh-rsa K2\n") {
    fake.files["/home/u/.ssh/lab"] = "beta ssh-rsa K3\nsigma ssh-rsa K4\n";
    fake.files["/etc/ssh/ssh_known_hosts"] = "sigma ssh-rsa K5\n";
    // Without an address for sigma, the lookup would add its own remark to err, which some tests
    // here compare as a whole.
    fake.forward["sigma"] = {ipv4(192, 0, 2, 50)};
    fake.programs["ssh"] = "/usr/bin/ssh";
    // The arguments are ignored, so any program the run starts gets this answer. The order of the
    // paths matters: it makes the home file the first, the lab file the second and the system-wide
    // one the third.
    fake.program_run = [](const std::vector<std::string>&) {
      ProgramRun run;
      run.status = 0;
      run.out =
          "hostname sigma\nport 22\n"
          "userknownhostsfile /home/u/.ssh/known_hosts /home/u/.ssh/lab\n"
          "globalknownhostsfile /etc/ssh/ssh_known_hosts\n";
      return run;
    };
  }
};

// `text` with {kh} standing for the home folder's file as this platform
// writes its path.
std::string with_home(std::string text, const std::filesystem::path& home) {
  // Each turn searches from the start again, so the loop ends only as long as the home path does
  // not itself contain {kh}.
  for (std::size_t at; (at = text.find("{kh}")) != std::string::npos;) {
    text.replace(at, 4, home.string());
  }
  return text;
}

// A line of the first file is numbered alone and a line of a later one as file:line, both
// right-aligned to four characters.
const char* k_three_files =
    "In {kh}:\n"
    "   1: sigma                          ssh-ed25519\n"
    "In /home/u/.ssh/lab:\n"
    " 2:2: sigma                          ssh-rsa\n"
    "In /etc/ssh/ssh_known_hosts:\n"
    " 3:1: sigma                          ssh-rsa\n";

TEST(RunOverSeveralFiles, ListsEachFileAndSavesThemOneAfterTheOther) {
  SeveralFiles f;
  // One answer covers all three files; the saves follow each other with no further question.
  f.answer("y");
  EXPECT_EQ(f.run({"sigma"}), 0);
  EXPECT_EQ(f.fake.out,
            with_home(std::string("The following entries matched 'sigma':\n") + k_three_files +
                          "\nRemove all of these entries? [y/N]: "
                          "Backup created at: {kh}.old\n"
                          "Removed 1 entries from {kh}.\n"
                          "Backup created at: /home/u/.ssh/lab.old\n"
                          "Removed 1 entries from /home/u/.ssh/lab.\n"
                          "Backup created at: /etc/ssh/ssh_known_hosts.old\n"
                          "Removed 1 entries from /etc/ssh/ssh_known_hosts.\n",
                      f.path));
  EXPECT_EQ(f.file(), "beta ssh-rsa K2\n");
  EXPECT_EQ(f.fake.files["/home/u/.ssh/lab"], "beta ssh-rsa K3\n");
  EXPECT_EQ(f.fake.files["/etc/ssh/ssh_known_hosts"], "\n");
}

// The files before a failed save stay saved, and no later one is touched.
TEST(RunOverSeveralFiles, AFailedSaveNamesItsFileAndTouchesNoLaterOne) {
  SeveralFiles f;
  // The failure is set on the middle file, so there is one before it that must stay saved and one
  // after it that must stay as it was. Since it is the lock that fails, the lab file keeps its
  // content too.
  f.fake.fail_lock_of["/home/u/.ssh/lab"] =
      IoError{5, ErrorKind::uncategorized, "Input/output error"};
  EXPECT_EQ(f.run({"sigma", "--force", "--nobackup"}), 1);
  EXPECT_EQ(f.file(), "beta ssh-rsa K2\n");
  EXPECT_EQ(f.fake.files["/home/u/.ssh/lab"], "beta ssh-rsa K3\nsigma ssh-rsa K4\n");
  EXPECT_EQ(f.fake.files["/etc/ssh/ssh_known_hosts"], "sigma ssh-rsa K5\n");
  // The comparison runs from the first Removed to the end of the output, so a second such line
  // would fail it. With none at all, substr is given npos and throws, which also fails the test.
  EXPECT_EQ(f.fake.out.substr(f.fake.out.find("Removed")),
            with_home("Removed 1 entries from {kh}.\n", f.path));
  EXPECT_EQ(f.fake.err,
            "Error: Os { code: 5, kind: Uncategorized, message: \"Input/output error\" }\n"
            "That was in /home/u/.ssh/lab; no later file was touched.\n");
}

TEST(RunOverSeveralFiles, AFileLeftAloneIsListedWithARemarkAndNeverWritten) {
  SeveralFiles f;
  f.fake.read_only = {"/etc/ssh/ssh_known_hosts"};
  // A file left alone is no failure: the two others are saved and the status stays 0.
  EXPECT_EQ(f.run({"sigma", "--force", "--nobackup"}), 0);
  EXPECT_EQ(f.fake.err,
            "Note: /etc/ssh/ssh_known_hosts cannot be written by this user; its entries are left "
            "alone.\n");
  EXPECT_EQ(f.fake.files["/etc/ssh/ssh_known_hosts"], "sigma ssh-rsa K5\n");
  EXPECT_EQ(f.fake.files["/home/u/.ssh/lab"], "beta ssh-rsa K3\n");
  // Matches only where nothing may be changed: nothing to ask.
  SeveralFiles alone;
  alone.fake.read_only = {"/etc/ssh/ssh_known_hosts"};
  // Home and lab lose their sigma lines, so the only match left is in the file that cannot be
  // written. No answer is queued, as no question may come.
  alone.fake.files[alone.path.string()] = "beta ssh-rsa K2\n";
  alone.fake.files["/home/u/.ssh/lab"] = "beta ssh-rsa K3\n";
  EXPECT_EQ(alone.run({"sigma"}), 0);
  // Numbers go by the files listed, not the files searched: the system-wide file is third for ssh
  // but the only one with a match, so its line shows as 1, not 3:1.
  EXPECT_EQ(alone.fake.out,
            "The following entries matched 'sigma':\n"
            "In /etc/ssh/ssh_known_hosts:\n"
            "   1: sigma                          ssh-rsa\n"
            "No changes made.\n");
}

TEST(RunOverSeveralFiles, IndexPicksLinesOfEachFileAsListed) {
  // In the second case 2 and 2:1 are beta lines, which were not listed, and there is no file 4 or
  // 0; 2:0 is dropped without being named in the warning. In the third, a leading plus is accepted
  // and 2:2 given twice removes one entry. In the fourth no item parses, because of the space, the
  // letter and the third part, so the message differs from the one for unlisted lines.
  const struct {
    std::string answer;
    // The output after the prompt, with {kh} for the home path. Since the runs use --nobackup, no
    // backup lines come in between.
    std::string tail;
    std::string lab;
  } cases[] = {
      {"2:2", "Removed 1 entries from /home/u/.ssh/lab.\n", "beta ssh-rsa K3\n"},
      // A plain number is a line of the first file; one not listed there is invalid.
      {"2, 2:1, 4:1, 0:1, 2:0",
       "Warning: The following indices are invalid and were ignored: [2, 2:1, 4:1, 0:1]\n"
       "No valid indices to remove.\n",
       "beta ssh-rsa K3\nsigma ssh-rsa K4\n"},
      {"1,+2:2,2:2",
       "Removed 1 entries from {kh}.\n"
       "Removed 1 entries from /home/u/.ssh/lab.\n",
       "beta ssh-rsa K3\n"},
      {"2 :2, x:1, 2:2:1", "No valid line numbers entered. No changes made.\n",
       "beta ssh-rsa K3\nsigma ssh-rsa K4\n"},
      // The third file's line, named as listed.
      {"3:1", "Removed 1 entries from /etc/ssh/ssh_known_hosts.\n",
       "beta ssh-rsa K3\nsigma ssh-rsa K4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    SeveralFiles f;
    f.answer(c.answer);
    EXPECT_EQ(f.run({"sigma", "--index", "--nobackup"}), 0);
    const std::string& out = f.fake.out;
    EXPECT_EQ(
        out.substr(0, out.find("\nEnter")),
        with_home(std::string("Found the following matches in known_hosts:\n") + k_three_files,
                  f.path));
    // The 7 is the length of "quit): ", so the comparison starts right after the prompt.
    EXPECT_EQ(out.substr(out.find("quit): ") + 7), with_home(c.tail, f.path));
    EXPECT_EQ(f.fake.files["/home/u/.ssh/lab"], c.lab);
    // Only the answer 3:1 reaches this file, and it takes the single line there, leaving a line
    // feed.
    EXPECT_EQ(f.fake.files["/etc/ssh/ssh_known_hosts"],
              c.answer == "3:1" ? "\n" : "sigma ssh-rsa K5\n");
  }
}

TEST(RunOverSeveralFiles, MatchesInTheHomeFileAlonePrintAsWithThatFileAlone) {
  SeveralFiles f;
  // Files without a match drop out of the listing. With the home file alone left, the output has
  // no "In" heading and says known_hosts for the path, except in the backup line, which still
  // gives it in full.
  f.fake.files["/home/u/.ssh/lab"] = "beta ssh-rsa K3\n";
  f.fake.files["/etc/ssh/ssh_known_hosts"] = "beta ssh-rsa K5\n";
  f.answer("1");
  EXPECT_EQ(f.run({"sigma", "--index"}), 0);
  EXPECT_EQ(f.fake.out,
            "Found the following matches in known_hosts:\n"
            "   1: sigma                          ssh-ed25519\n"
            "\nEnter the line number(s) to remove (comma-separated, or 'q' to quit): " +
                with_home("Backup created at: {kh}.old\n", f.path) +
                "Removed 1 entries from known_hosts.\n");
  // The remark on which files were searched is written only when nothing matched in any of them,
  // so the two searched in vain go unmentioned.
  EXPECT_EQ(f.fake.err, "");
}

}  // namespace
}  // namespace khprune
