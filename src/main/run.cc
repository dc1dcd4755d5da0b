#include "main/run.h"

#include <new>

#include "cli/cli.h"
#include "dialogue/confirm.h"
#include "dialogue/index_selection.h"
#include "dialogue/listing.h"
#include "known_hosts/match.h"
#include "known_hosts/known_hosts_path.h"
#include "known_hosts/scan.h"
#include "targets/target_list.h"

namespace khprune {

Result<> run(const Platform& platform, const Console& console, const Options& options) {
  const std::string& target = options.target.value();
  const TargetList targets = with_lower_case_spellings(
      options.strict ? TargetList{target} : expand_target(platform, console, target));
  const std::filesystem::path path = known_hosts_path(platform);
  const ScannedFile scanned = scan_known_hosts(platform, console, path, targets);
  if (scanned.ends_run) {
    return *scanned.ends_run;
  }
  const std::vector<HostMatch>& matches = scanned.matches;
  if (matches.empty()) {
    console.write_out("No matches found for '" + target + "'.\n");
    return {};
  }
  if (options.show) {
    list_matches(console, "Found the following matches for '" + target + "':\n", matches);
    return {};
  }
  if (options.index) {
    return select_by_index(platform, console, options, scanned, path);
  }
  return confirm_and_remove(platform, console, options, scanned, path);
}

int run_program(const Platform& platform, const Console& console,
                const std::vector<std::string>& args) {
  const ParsedArguments parsed = parse_arguments(args);
  console.write_out(parsed.out);
  console.write_err(parsed.err);
  Result<> outcome;  // success unless the run says otherwise
  if (parsed.options) {
    try {
      outcome = run(platform, console, *parsed.options);
    } catch (const std::bad_alloc&) {
      // The scan itself turns a line too long for this process into an
      // unreadable file, so this is the last guard.
      outcome = fixed_error(ErrorKind::out_of_memory, "memory allocation failed");
    }
  }
  // Output that never arrived is a failure too, whatever the run did before.
  if (Result<> flushed = console.flush_out(); !flushed.ok() && outcome.ok()) {
    outcome = std::move(flushed);
  }
  if (!outcome.ok()) {
    console.write_err("Error: " + describe(outcome.error()) + "\n" + outcome.error().follow_up);
    return 1;
  }
  return 0;
}

}  // namespace khprune
