/*
 * Turns the argument list into either options to run with or a finished text for one of the two
 * output streams. One pass from left to right fills the options and returns at once on --version,
 * a bad file word or a second target. What depends on the whole command line is settled after the
 * pass: first help, then a missing target, then a target that is not UTF-8.
 */
#include "cli/cli.h"

#include <array>
#include <string_view>

#include "cli/version.h"
#include "text/unicode.h"

namespace khprune {

namespace {

struct Flag {
  std::string_view word;
  bool Options::*field;
};

// Words are compared whole and case counts. --version and the file options are missing here
// because the scan handles them before it reaches this table.
constexpr std::array<Flag, 8> k_flags{{
    {"-h", &Options::help},
    {"--help", &Options::help},
    {"--show", &Options::show},
    {"--index", &Options::index},
    {"--force", &Options::force},
    {"--strict", &Options::strict},
    {"--dry-run", &Options::dry_run},
    {"--nobackup", &Options::no_backup},
}};

}  // namespace

std::string help_text() {
  return "Usage: khprune <IP or Hostname> [OPTIONS]\n"
         "\n"
         "Removes entries from ~/.ssh/known_hosts based on IP, hostname, or resolved names.\n"
         "\n"
         "Arguments:\n"
         "  <IP or Hostname>   The IP address or hostname to remove from known_hosts\n"
         "\n"
         "Options:\n"
         "  --dry-run      Show what would be removed without modifying the file\n"
         "  --strict       Remove only entries that exactly match the given IP or hostname\n"
         "  --show         Display all matching entries found in known_hosts\n"
         "  --index        Interactively select lines to remove by index\n"
         "                 (a line listed as 2:N, under a second file, is picked as 2:N)\n"
         "  --force        Skip confirmation before removing entries\n"
         "  --nobackup     Do not create a backup of known_hosts\n"
         "  -f FILE        Work on FILE alone instead of the files ssh reads\n"
         "  -h, --help     Show this help message and exit\n"
         "  --version      Show program version and exit\n";
}

std::string version_text() { return "khprune " KHPRUNE_VERSION "\n"; }

namespace {

// The position is the index in args, where 0 is the program's name, so the first typed word is
// argument 1.
std::string not_text(std::size_t position) {
  return "Error: argument " + std::to_string(position) + " is not valid UTF-8.\n";
}

}  // namespace

ParsedArguments parse_arguments(const std::vector<std::string>& args) {
  ParsedArguments result;
  Options options;
  // Only the words taken as the target or reported as surplus must be text;
  // an option word never holds bytes that are not, and the scan may end
  // before a later word is looked at.
  std::size_t target_position = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--version") {
      result.out = version_text();
      return result;
    }
    // -f FILE, --file FILE and --file=FILE: the next word is the file,
    // whatever it looks like, as in other tools that take -f.
    if (arg == "-f" || arg == "--file" || arg.starts_with("--file=")) {
      const bool attached = arg.starts_with("--file=");
      // A detached file is the next word, which may not exist: for "a -f", i is 2 and position 3
      // equals args.size().
      const std::size_t position = attached ? i : i + 1;
      if (!attached && position == args.size()) {
        result.err = "Error: " + arg + " needs a FILE.\nUse --help to see usage.\n";
        return result;
      }
      // 7 is the length of "--file=", so "--file=a=b" names the file "a=b".
      std::string file = attached ? arg.substr(7) : args[position];
      if (file.empty()) {
        result.err = "Error: " + (attached ? std::string("--file") : arg) +
                     " needs a FILE.\nUse --help to see usage.\n";
        return result;
      }
      if (!is_valid_utf8(file)) {
        result.err = not_text(position);
        return result;
      }
      options.file = std::move(file);
      // Steps over the file word, so that "-f --show sigma" does not also set show.
      i = position;
      continue;
    }
    bool is_flag = false;
    for (const Flag& flag : k_flags) {
      if (arg == flag.word) {
        options.*flag.field = true;
        is_flag = true;
        break;
      }
    }
    if (is_flag) {
      continue;
    }
    // Unknown options land here too: "--verbose host" takes --verbose as the target and reports
    // host as surplus.
    if (options.target) {
      result.err = is_valid_utf8(arg) ? "Unknown argument: " + arg + "\n" : not_text(i);
      return result;
    }
    options.target = arg;
    target_position = i;
  }
  // Tested only after the pass, so a later --version still wins over -h, and a surplus word has
  // already returned its error.
  if (options.help) {
    result.out = help_text();
    return result;
  }
  if (!options.target) {
    result.err = "Error: Missing IP or Hostname.\nUse --help to see usage.\n";
    return result;
  }
  // Checked last, so that a target with bad bytes still gives way to --help.
  if (!is_valid_utf8(*options.target)) {
    result.err = not_text(target_position);
    return result;
  }
  result.options = options;
  return result;
}

}  // namespace khprune
