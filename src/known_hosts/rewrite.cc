#include "known_hosts/rewrite.h"

#include <algorithm>
#include <vector>

namespace khprune {

void remove_line_numbers(LineList& list, std::span<const std::uint64_t> numbers) {
  // One pass over a mark per line keeps this linear however many numbers come;
  // the outcome is that of removing them one by one from the highest down.
  std::vector<bool> removed(list.lines.size(), false);
  for (const std::uint64_t n : numbers) {
    if (n >= 1 && n <= list.lines.size()) {
      removed[n - 1] = true;
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.lines.size(); ++i) {
    if (!removed[i]) {
      list.lines[kept++] = list.lines[i];
    }
  }
  list.lines.resize(kept);
}

std::variant<std::filesystem::path, IoError> create_backup(const Platform& platform,
                                                           const std::filesystem::path& path) {
  std::filesystem::path candidate = path;
  candidate.replace_extension("old");
  // Every run searches from .old upwards, so a gap (say at .old1) is reused.
  for (std::uint64_t k = 1; platform.exists(candidate); ++k) {
    const std::string name = candidate.stem().string() + ".old" + std::to_string(k);
    // parent_path() drops the last component with its separator; operator/
    // then adds the preferred one (a backslash on Windows).
    candidate = candidate.parent_path() / name;
  }
  if (auto error = platform.copy_file(path, candidate)) {
    return *error;
  }
  platform.write_out("Backup created at: " + platform.display_path(candidate) + "\n");
  return candidate;
}

std::string known_hosts_text(const LineList& list) {
  if (list.lines.empty()) {
    // Not `text = "\n"`: GCC 12 warns falsely (-Wrestrict) on that.
    return std::string(1, '\n');
  }
  std::size_t size = 0;
  for (const std::string_view line : list.lines) {
    size += line.size() + 1;
  }
  std::string text;
  text.reserve(size);
  for (const std::string_view line : list.lines) {
    text += line;
    text += '\n';
  }
  return text;
}

std::optional<IoError> write_known_hosts(const Platform& platform,
                                         const std::filesystem::path& path, const LineList& list) {
  return platform.rewrite_file(path, known_hosts_text(list), *list.text);
}

std::optional<IoError> check_unchanged(const Platform& platform, const std::filesystem::path& path,
                                       const LineList& list) {
  const std::optional<FileStamp> now = platform.file_stamp(path);
  if (!list.stamp || !now || *now != *list.stamp) {
    return fixed_error("Other", "known_hosts changed since it was read; nothing was removed");
  }
  return std::nullopt;
}

std::optional<IoError> save_known_hosts(const Platform& platform, const std::filesystem::path& path,
                                        const LineList& list, bool no_backup) {
  if (auto error = check_unchanged(platform, path, list)) {
    return error;
  }
  if (!no_backup) {
    auto backup = create_backup(platform, path);
    if (auto* error = std::get_if<IoError>(&backup)) {
      return *error;
    }
    if (auto error = check_unchanged(platform, path, list)) {
      return error;
    }
  }
  return write_known_hosts(platform, path, list);
}

}  // namespace khprune
