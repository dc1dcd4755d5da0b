#include "main/run.h"

#include <new>

#include "cli/cli.h"
#include "dialogue/by_file.h"
#include "dialogue/confirm.h"
#include "dialogue/index_selection.h"
#include "main/search.h"
#include "targets/ask_ssh.h"
#include "targets/run_targets.h"

namespace khprune {

Result<> run(const Platform& platform, const Console& console, const Options& options) {
  const std::string& target = options.target.value();
  // Exactness asked for: the target as typed, in the home folder's file
  // (or the one named), and nobody else asked.
  const std::optional<SshView> view =
      options.strict ? std::nullopt : ask_ssh(platform, console, target);
  const TargetList targets = options.strict ? with_lower_case_spellings(TargetList{target})
                                            : targets_for(platform, console, target, view);
  Result<std::vector<SearchedFile>> searched =
      search_known_hosts(platform, console, options, view, targets);
  if (!searched.ok()) {
    return std::move(searched).error();
  }
  const std::vector<SearchedFile>& files = searched.value();
  if (files_with_matches(files).empty()) {
    console.write_out("No matches found for '" + target + "'.\n");
    console.write_err(searched_remark(platform, files));
    return {};
  }
  if (options.show) {
    list_by_file(platform, console, "Found the following matches for '" + target + "':\n", files);
    return {};
  }
  if (options.index) {
    return select_by_index(platform, console, options, files);
  }
  return confirm_and_remove(platform, console, options, files);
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
