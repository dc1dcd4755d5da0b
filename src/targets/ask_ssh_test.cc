/*
 * Drives ask_ssh against a fake platform that holds a table of programs and a scripted run in
 * place of a real ssh. The tests read back the returned view, the argument words and bounds the
 * fake recorded, and the text written to standard error, so both the question and the reaction to
 * the answer are pinned.
 */
#include "targets/ask_ssh.h"

#include <gtest/gtest.h>

#include "captured_ssh_answers.h"
#include "fake_platform.h"

namespace khprune {
namespace {

using Words = std::vector<std::string>;

// Describes a program that ended by itself: a status is set and the two bound flags keep their
// defaults, so only the status and the output decide the outcome.
ProgramRun answered(int status, std::string out, std::string err = "") {
  ProgramRun run;
  run.status = status;
  run.out = std::move(out);
  run.err = std::move(err);
  return run;
}

TEST(AskSsh, AsksSshFoundOnPathWithinBoundsAndTakesItsView) {
  FakePlatform fake;
  fake.programs["ssh"] = "/usr/bin/ssh";
  // ssh says this too when standard input is no terminal; only its status counts.
  fake.program_run = [](const Words&) {
    return answered(0, k_ssh_answer_for_web,
                    "Pseudo-terminal will not be allocated because stdin is not a terminal.\n");
  };
  const std::optional<SshView> view = ask_ssh(fake.platform(), fake.console(), "alice@web");
  // Ends the test here on an empty view, which the next line would dereference; the size check
  // before the bounds guards the indexing in the same way.
  ASSERT_TRUE(view);
  EXPECT_EQ(view->hostname, "sigma.lab.test");
  EXPECT_EQ(fake.program_calls, (std::vector<Words>{{"-G", "--", "alice@web"}}));
  ASSERT_EQ(fake.program_bounds.size(), 1u);
  // The bounds are spelled out because the constant is local to ask_ssh.cc, and the remarks quote
  // the same 5 seconds and 64 KiB.
  EXPECT_EQ(fake.program_bounds[0].max_output, 64u * 1024);
  EXPECT_EQ(fake.program_bounds[0].max_time, std::chrono::seconds(5));
  EXPECT_EQ(fake.err, "");
}

TEST(AskSsh, AsksAPortTypedInBracketsWithMinusP) {
  FakePlatform fake;
  fake.programs["ssh"] = "/usr/bin/ssh";
  fake.program_run = [](const Words&) { return answered(0, "hostname omega\nport 2222\n"); };
  ASSERT_TRUE(ask_ssh(fake.platform(), fake.console(), "[omega]:2222"));
  EXPECT_EQ(fake.program_calls, (std::vector<Words>{{"-G", "-p", "2222", "--", "omega"}}));
}

TEST(AskSsh, GoesOnSilentlyWithoutSshOrForATargetThatIsNoDestination) {
  FakePlatform none;
  EXPECT_FALSE(ask_ssh(none.platform(), none.console(), "alpha"));
  EXPECT_EQ(none.err, "");
  // Here ssh exists and would give a usable answer, so an empty result with no recorded call shows
  // that the target was refused before anything ran.
  for (const char* target : {"-oProxyCommand=x", "*.lab.test", "@revoked", ""}) {
    FakePlatform fake;
    fake.programs["ssh"] = "/usr/bin/ssh";
    fake.program_run = [](const Words&) { return answered(0, "hostname x\nport 22\n"); };
    EXPECT_FALSE(ask_ssh(fake.platform(), fake.console(), target));
    EXPECT_TRUE(fake.program_calls.empty()) << target;
    EXPECT_EQ(fake.err, "");
  }
}

// However ssh's answer fails, one remark and the run goes on without it.
TEST(AskSsh, AFailedAnswerIsOneRemarkWithItsFirstLine) {
  // Neither this run nor the flooded one has a status, so their cases also fail if the signal is
  // tested before the bounds.
  ProgramRun hung;
  hung.timed_out = true;
  ProgramRun flooded;
  flooded.overflowed = true;
  flooded.out = std::string(64 * 1024, 'x');
  ProgramRun killed;
  const struct {
    std::string name;
    std::function<Result<ProgramRun>(const Words&)> run;
    std::string why;
  } cases[] = {
      {"a bad config",
       [](const Words&) {
         // The carriage return checks that the quoted line is cut before "\r", not only before
         // "\n".
         return answered(255, "",
                         "/home/u/.ssh/config: line 1: Bad configuration option: x\r\n"
                         "/home/u/.ssh/config: terminating, 1 bad configuration options\n");
       },
       "/home/u/.ssh/config: line 1: Bad configuration option: x"},
      {"a status alone", [](const Words&) { return answered(1, "hostname a\nport 22\n"); },
       "it ended with status 1"},
      {"hangs", [&](const Words&) { return hung; }, "it gave no answer within 5 seconds"},
      {"floods", [&](const Words&) { return flooded; }, "its answer was longer than 64 KiB"},
      {"a signal", [&](const Words&) { return killed; }, "it was ended by a signal"},
      {"not -G", [](const Words&) { return answered(0, "OpenSSH_9.2p1\n"); },
       "its answer was not in the form of ssh -G"},
      {"no start", nullptr, "it could not be started: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    fake.programs["ssh"] = "/usr/bin/ssh";
    fake.program_run = c.run;
    EXPECT_FALSE(ask_ssh(fake.platform(), fake.console(), "alpha"));
    // Compares the complete text, so a second remark or a second quoted line would fail too.
    EXPECT_EQ(fake.err, "Could not ask ssh about 'alpha' (" + c.why + "); going on without.\n");
  }
}

}  // namespace
}  // namespace khprune
