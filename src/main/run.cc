#include "main/run.h"

#include <new>

#include "cli/cli.h"
#include "dialogue/confirm.h"
#include "dialogue/index_selection.h"
#include "known_hosts/match.h"
#include "known_hosts/scan.h"
#include "targets/target_list.h"

namespace khprune {

std::optional<IoError> run(const Platform& platform, const Options& options) {
  const std::string& target = options.target.value();
  const TargetList targets = options.strict ? TargetList{target} : expand_target(platform, target);
  const std::filesystem::path path = known_hosts_path(platform);
  const ScannedFile scanned = scan_known_hosts(platform, path, targets);
  const std::vector<HostMatch>& matches = scanned.matches;
  if (matches.empty()) {
    platform.write_out("No matches found for '" + target + "'.\n");
    return std::nullopt;
  }
  if (options.show) {
    platform.write_out("Found the following matches for '" + target + "':\n");
    for (const HostMatch& match : matches) {
      platform.write_out(format_match_line(match));
    }
    return std::nullopt;
  }
  if (options.index) {
    return select_by_index(platform, options, scanned, path);
  }
  return confirm_and_remove(platform, options, scanned, path);
}

int run_program(const Platform& platform, const std::vector<std::string>& args) {
  const ParsedArguments parsed = parse_arguments(args);
  platform.write_out(parsed.out);
  platform.write_err(parsed.err);
  std::optional<IoError> failure;
  if (parsed.options) {
    try {
      failure = run(platform, *parsed.options);
    } catch (const std::bad_alloc&) {
      // The scan itself turns a line too long for this process into an
      // unreadable file, so this is the last guard.
      failure = fixed_error("OutOfMemory", "memory allocation failed");
    }
  }
  // Output that never arrived is a failure too, whatever the run did before.
  if (auto out_error = platform.flush_out(); out_error && !failure) {
    failure = out_error;
  }
  if (failure) {
    platform.write_err("Error: " + describe(*failure) + "\n" + failure->follow_up);
    return 1;
  }
  return 0;
}

}  // namespace khprune
