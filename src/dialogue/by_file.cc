/*
 * Lists matches and saves removals across several known-hosts files. Files without matches are
 * dropped first, and the order of the rest gives each its number in the labels. When the only file
 * left is marked as home, both listing and saving take a plainer path that names no file.
 */
#include "dialogue/by_file.h"

#include "dialogue/listing.h"
#include "known_hosts/save/save.h"

namespace khprune {

namespace {

bool alone_at_home(const std::vector<const SearchedFile*>& with) {
  return with.size() == 1 && with.front()->home;
}

}  // namespace

bool home_file_alone(std::span<const SearchedFile> files) {
  return alone_at_home(files_with_matches(files));
}

// The pointers refer into the caller's span, so its files must outlive the result.
std::vector<const SearchedFile*> files_with_matches(std::span<const SearchedFile> files) {
  std::vector<const SearchedFile*> with;
  for (const SearchedFile& file : files) {
    if (!file.scanned.matches.empty()) {
      with.push_back(&file);
    }
  }
  return with;
}

std::string pick_label(std::size_t file_number, std::uint64_t line_number) {
  return file_number == 1 ? std::to_string(line_number)
                          : std::to_string(file_number) + ":" + std::to_string(line_number);
}

void list_by_file(const Platform& platform, const Console& console, std::string_view heading,
                  std::span<const SearchedFile> files) {
  const std::vector<const SearchedFile*> with = files_with_matches(files);
  if (alone_at_home(with)) {
    list_matches(console, heading, with.front()->scanned.matches);
    return;
  }
  console.write_out(heading);
  for (std::size_t k = 0; k < with.size(); ++k) {
    const SearchedFile& file = *with[k];
    console.write_out("In " + platform.display_path(file.path) + ":\n");
    for (const HostMatch& match : file.scanned.matches) {
      // Numbers count only files with matches, so k + 1 may differ from the file's place in
      // `files`.
      console.write_out(format_match_line(match, pick_label(k + 1, match.line_number)));
    }
    if (file.left_alone) {
      console.write_err("Note: " + platform.display_path(file.path) +
                        " cannot be written by this user; its entries are left alone.\n");
    }
  }
}

// removed[k] holds the matches to drop from files[k], so both lists need the same order and
// length. Files are saved one by one: a failure stops the loop, and those already saved stay
// changed.
Result<> save_by_file(const Platform& platform, const Console& console,
                      const std::vector<const SearchedFile*>& files,
                      std::span<const std::span<const HostMatch>> removed, bool no_backup) {
  if (alone_at_home(files)) {
    const SearchedFile& file = *files.front();
    if (Result<> saved = save_known_hosts(platform, console, file.path, file.scanned,
                                          removed.front(), no_backup);
        !saved.ok()) {
      return saved;
    }
    report_removed(console, removed.front().size());
    return {};
  }
  for (std::size_t k = 0; k < files.size(); ++k) {
    // A file with nothing picked is not rewritten.
    if (removed[k].empty()) {
      continue;
    }
    const SearchedFile& file = *files[k];
    const std::string shown = platform.display_path(file.path);
    if (Result<> saved =
            save_known_hosts(platform, console, file.path, file.scanned, removed[k], no_backup);
        !saved.ok()) {
      IoError error = std::move(saved).error();
      // Appended, so that advice already in the error is kept; the last file has no later one to
      // mention.
      error.follow_up += "That was in " + shown +
                         (k + 1 < files.size() ? "; no later file was touched.\n" : ".\n");
      return error;
    }
    console.write_out("Removed " + std::to_string(removed[k].size()) + " entries from " + shown +
                      ".\n");
  }
  return {};
}

}  // namespace khprune
