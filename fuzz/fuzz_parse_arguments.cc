// The argument scan on arbitrary argument lists (NUL separates arguments).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "text/unicode.h"

// Splits the input at its NUL bytes into words behind a fixed program name, runs the scan once on
// them, and aborts unless the result is a quiet start or one finished text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"khprune"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  // The last piece has no NUL after it, so it is added here, even when empty: empty input gives
  // {"khprune", ""}, where the empty word is taken as the target.
  args.push_back(current);
  const khprune::ParsedArguments parsed = khprune::parse_arguments(args);
  if (parsed.options) {
    // A run starts only with a target that is one of the arguments, and quietly.
    bool found = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      found = found || args[i] == *parsed.options->target;
    }
    if (!parsed.options->target || !found || !parsed.out.empty() || !parsed.err.empty() ||
        parsed.options->help || !khprune::is_valid_utf8(*parsed.options->target)) {
      std::abort();
    }
    return 0;
  }
  // A finished scan wrote exactly one of its six texts.
  const bool help = parsed.out == khprune::help_text() && parsed.err.empty();
  const bool version = parsed.out == khprune::version_text() && parsed.err.empty();
  const bool missing = parsed.out.empty() &&
                       parsed.err == "Error: Missing IP or Hostname.\nUse --help to see usage.\n";
  const bool surplus = parsed.out.empty() && parsed.err.rfind("Unknown argument: ", 0) == 0;
  const bool not_text = parsed.out.empty() && parsed.err.starts_with("Error: argument ") &&
                        parsed.err.ends_with(" is not valid UTF-8.\n");
  const bool no_file = parsed.out.empty() && parsed.err.starts_with("Error: -") &&
                       parsed.err.ends_with(" needs a FILE.\nUse --help to see usage.\n");
  // Each bool counts as 0 or 1, so a sum of 0 means an unknown text and 2 an ambiguous one. The
  // dash in "Error: -" keeps the file error apart from "Error: Missing".
  if (help + version + missing + surplus + not_text + no_file != 1) {
    std::abort();
  }
  return 0;
}
