#include "dialogue/confirm.h"

#include "dialogue/by_file.h"
#include "dialogue/prompt.h"
#include "text/unicode.h"

namespace khprune {

namespace {

// The one question; true on a yes.
Result<bool> asked_yes(const Console& console) {
  const Result<std::string> answer = prompt_line(console, "\nRemove all of these entries? [y/N]: ");
  if (!answer.ok()) {
    return answer.error();
  }
  // ASCII lower-casing decides "y" and "yes" as the full mapping does
  // (see ascii_lower).
  const std::string word = ascii_lower(answer.value());
  if (word != "y" && word != "yes") {
    console.write_out("No changes made.\n");
    return false;
  }
  return true;
}

}  // namespace

Result<> confirm_and_remove(const Platform& platform, const Console& console,
                            const Options& options, std::span<const SearchedFile> files) {
  const std::string heading =
      "The following entries matched '" + options.target.value_or("") + "':\n";
  const std::vector<const SearchedFile*> with = files_with_matches(files);
  list_by_file(platform, console, heading, files);
  if (options.dry_run) {
    console.write_out("\nDry-run: no changes made.\n");
    return {};
  }
  // Views of the scan's matches: a file with thousands is not held twice.
  std::vector<std::span<const HostMatch>> removed;
  bool any = false;
  for (const SearchedFile* file : with) {
    removed.push_back(file->left_alone ? std::span<const HostMatch>{}
                                       : std::span<const HostMatch>(file->scanned.matches));
    any = any || !removed.back().empty();
  }
  if (!any) {
    console.write_out("No changes made.\n");
    return {};
  }
  if (!options.force) {
    const Result<bool> yes = asked_yes(console);
    if (!yes.ok()) {
      return yes.error();
    }
    if (!yes.value()) {
      return {};
    }
  }
  return save_by_file(platform, console, with, removed, options.no_backup);
}

}  // namespace khprune
