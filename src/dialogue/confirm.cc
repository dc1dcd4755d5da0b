/*
 * Lists the matches, then passes through the dry-run stop, the question and the save in that
 * order. Each early return comes before save_known_hosts, so a dry run, a refusal or a failed read
 * of the answer saves nothing.
 */
#include "dialogue/confirm.h"

#include "dialogue/listing.h"
#include "dialogue/prompt.h"
#include "known_hosts/save.h"
#include "text/unicode.h"

namespace khprune {

Result<> confirm_and_remove(const Platform& platform, const Console& console,
                            const Options& options, const ScannedFile& scanned,
                            const std::filesystem::path& path) {
  const std::vector<HostMatch>& matches = scanned.matches;
  list_matches(console, "The following entries matched '" + options.target.value_or("") + "':\n",
               matches);
  // Tested before force, so a dry run with --force neither asks nor removes.
  if (options.dry_run) {
    console.write_out("\nDry-run: no changes made.\n");
    return {};
  }
  if (!options.force) {
    const Result<std::string> answer =
        prompt_line(console, "\nRemove all of these entries? [y/N]: ");
    if (!answer.ok()) {
      return answer.error();
    }
    // ASCII lower-casing decides "y" and "yes" as the full mapping does
    // (see ascii_lower).
    const std::string word = ascii_lower(answer.value());
    // An empty answer counts as no, as the capital N in the prompt promises.
    if (word != "y" && word != "yes") {
      console.write_out("No changes made.\n");
      return {};
    }
  }
  if (Result<> saved =
          save_known_hosts(platform, console, path, scanned, matches, options.no_backup);
      !saved.ok()) {
    return saved;
  }
  // Reached only after the save succeeded.
  report_removed(console, matches.size());
  return {};
}

}  // namespace khprune
