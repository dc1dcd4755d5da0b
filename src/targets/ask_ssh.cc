/*
 * Turns a typed target into ssh's own view of it by running one bounded child process. The target
 * becomes argument words, the program is looked up, and its output is then run through the parser.
 * The first two steps end without a remark when they yield nothing; every later failure meets in
 * one line on standard error and the same empty result.
 */
#include "targets/ask_ssh.h"

#include <chrono>

#include "console/console.h"
#include "platform/platform.h"

namespace khprune {

namespace {

// ssh answers -G in a few milliseconds and in a few KiB; these bounds only
// keep a hung or runaway program from holding the run.
constexpr ProgramBounds k_ssh_bounds{std::size_t{64} * 1024, std::chrono::seconds(5)};

std::string first_line(const std::string& text) {
  // Without a line break the search gives npos, and substr then takes the whole text.
  const std::size_t feed = text.find_first_of("\r\n");
  return text.substr(0, feed);
}

// Why the answer cannot be used, for the remark.
std::string why_unusable(const ProgramRun& run) {
  // The bounds come before the status, because a run they stopped may carry no status and would
  // otherwise be put down to a signal.
  if (run.timed_out) {
    return "it gave no answer within 5 seconds";
  }
  if (run.overflowed) {
    return "its answer was longer than 64 KiB";
  }
  const std::string said = first_line(run.err);
  if (!run.status) {
    return "it was ended by a signal";
  }
  if (*run.status != 0) {
    return said.empty() ? "it ended with status " + std::to_string(*run.status) : said;
  }
  return "its answer was not in the form of ssh -G";
}

}  // namespace

std::optional<SshView> ask_ssh(const Platform& platform, const Console& console,
                               const std::string& target) {
  const std::optional<std::vector<std::string>> question = ssh_question(target);
  if (!question) {
    return std::nullopt;
  }
  const std::optional<std::filesystem::path> ssh = platform.find_program("ssh");
  if (!ssh) {
    return std::nullopt;
  }
  std::vector<std::string> args{"-G"};
  args.insert(args.end(), question->begin(), question->end());
  const Result<ProgramRun> ran = platform.run_program(*ssh, args, k_ssh_bounds);
  // An answer that does not parse falls through to the remark, where only the last reason of
  // why_unusable is left.
  if (ran.ok() && ran.value().status == 0 && !ran.value().timed_out && !ran.value().overflowed) {
    if (std::optional<SshView> view = parse_ssh_answer(ran.value().out)) {
      return view;
    }
  }
  const std::string why =
      ran.ok() ? why_unusable(ran.value()) : "it could not be started: " + ran.error().message;
  console.write_err("Could not ask ssh about '" + target + "' (" + why + "); going on without.\n");
  return std::nullopt;
}

}  // namespace khprune
