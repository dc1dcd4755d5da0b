#include "dialogue/confirm.h"

#include <variant>

#include "dialogue/prompt.h"
#include "known_hosts/rewrite.h"
#include "text/unicode.h"

namespace khprune {

std::optional<IoError> confirm_and_remove(const Platform& platform, const Options& options,
                                          const ScannedFile& scanned,
                                          const std::filesystem::path& path) {
  const std::vector<HostMatch>& matches = scanned.matches;
  platform.write_out("The following entries matched '" + options.target.value_or("") + "':\n");
  for (const HostMatch& match : matches) {
    platform.write_out(format_match_line(match));
  }
  if (options.dry_run) {
    platform.write_out("\nDry-run: no changes made.\n");
    return std::nullopt;
  }
  if (!options.force) {
    auto answer = prompt_line(platform, "\nRemove all of these entries? [y/N]: ");
    if (auto* error = std::get_if<IoError>(&answer)) {
      return *error;
    }
    // ASCII lower-casing decides "y" and "yes" as the full mapping does
    // (see ascii_lower).
    const std::string word = ascii_lower(std::get<std::string>(answer));
    if (word != "y" && word != "yes") {
      platform.write_out("No changes made.\n");
      return std::nullopt;
    }
  }
  if (auto error = save_known_hosts(platform, path, scanned, matches, options.no_backup)) {
    return error;
  }
  platform.write_out("Removed " + std::to_string(matches.size()) + " entries from known_hosts.\n");
  return std::nullopt;
}

}  // namespace khprune
