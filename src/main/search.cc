/*
 * Works out which known-hosts paths a run reads, scans each one for the targets and gives back the
 * results in order. The candidate paths are settled first, from the options and ssh's answer,
 * before any of them is scanned. The scan loop then skips absent files, marks those to be left
 * alone and merges entries that turn out to be one file. Duplicates are therefore caught twice: by
 * spelling before the scan, and by volume and index after it. The first scan that returns an error
 * ends the search, and the results so far are dropped.
 */
#include "main/search.h"

#include <algorithm>

#include "known_hosts/known_hosts_path.h"

namespace khprune {

namespace {

// Either flag exempts the path from the existence and write checks of the scan loop.
struct FileToSearch {
  std::filesystem::path path;
  bool home = false;
  bool named = false;
};

std::filesystem::path as_written(const Platform& platform, const std::string& text) {
  // ssh has expanded "~" already; a list from elsewhere may not have.
  if (text.starts_with("~/")) {
    // With no home folder known, the text falls through and keeps its "~" as an ordinary relative
    // path.
    if (const auto home = platform.home_directory()) {
      return *home / platform.path_from_text(text.substr(2));
    }
  }
  return platform.path_from_text(text);
}

// Compares spelling only: "/home/u/.ssh/../.ssh/known_hosts" equals "/home/u/.ssh/known_hosts",
// but a link and its target differ here and are left to same_file.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

std::vector<FileToSearch> files_to_search(const Platform& platform, const Options& options,
                                          const std::optional<SshView>& view) {
  const std::filesystem::path home = known_hosts_path(platform);
  if (options.file) {
    const std::filesystem::path named = platform.path_from_text(*options.file);
    return {{named, same_path(named, home), true}};
  }
  if (options.strict || !view) {
    return {{home, true, false}};
  }
  std::vector<FileToSearch> files;
  std::vector<std::string> listed = view->user_files;
  listed.insert(listed.end(), view->global_files.begin(), view->global_files.end());
  for (const std::string& text : listed) {
    const std::filesystem::path path = as_written(platform, text);
    const bool is_home = same_path(path, home);
    // The first mention fixes a file's place in the order; later spellings of it are dropped.
    if (std::any_of(files.begin(), files.end(),
                    [&](const FileToSearch& f) { return same_path(f.path, path); })) {
      continue;
    }
    // The home folder's file keeps the path this program always gives it.
    files.push_back({is_home ? home : path, is_home, false});
  }
  return files;
}

// A scan without a stamp matches nothing, so such an entry is kept, not merged on a guess.
bool same_file(const ScannedFile& a, const ScannedFile& b) {
  return a.stamp && b.stamp && a.stamp->volume == b.stamp->volume &&
         a.stamp->index == b.stamp->index;
}

}  // namespace

Result<std::vector<SearchedFile>> search_known_hosts(const Platform& platform,
                                                     const Console& console, const Options& options,
                                                     const std::optional<SshView>& view,
                                                     const TargetList& targets) {
  std::vector<SearchedFile> searched;
  for (const FileToSearch& file : files_to_search(platform, options, view)) {
    const bool as_always = file.home || file.named;
    // Of ssh's list only the files that are there count, known_hosts2 so rarely is.
    if (!as_always && !platform.exists(file.path)) {
      continue;
    }
    Result<ScannedFile> scanned =
        as_always ? scan_known_hosts(platform, console, file.path, targets)
                  : scan_known_hosts(platform, console, file.path, targets,
                                     "Failed to read " + platform.display_path(file.path) + ".\n");
    if (!scanned.ok()) {
      return std::move(scanned).error();
    }
    SearchedFile found{file.path, file.home, false, std::move(scanned).value()};
    found.left_alone = !as_always && !platform.may_write(file.path);
    // A file named twice (through a link, say) is one file.
    const auto twin = std::find_if(searched.begin(), searched.end(), [&](const SearchedFile& s) {
      return same_file(s.scanned, found.scanned);
    });
    if (twin != searched.end()) {
      // The home entry takes over its twin's slot, which keeps the search order and the home flag
      // that searched_remark looks at.
      if (found.home && !twin->home) {
        *twin = std::move(found);
      }
      continue;
    }
    searched.push_back(std::move(found));
  }
  return searched;
}

std::string searched_remark(const Platform& platform, const std::vector<SearchedFile>& files) {
  // A single file other than the home one is still named.
  if (files.size() == 1 && files.front().home) {
    return "";
  }
  std::string remark = "Files searched:";
  if (files.empty()) {
    return remark + " none (ssh reads no known-hosts file that is there)\n";
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    remark += (i == 0 ? " " : ", ") + platform.display_path(files[i].path);
  }
  return remark + "\n";
}

}  // namespace khprune
