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

std::vector<std::string_view> known_hosts_pieces(const LineList& list) {
  static constexpr std::string_view k_line_feed = "\n";
  if (list.lines.empty()) {
    return {k_line_feed};
  }
  const std::string_view text = list.text;
  const char* const end = text.data() + text.size();
  std::vector<std::string_view> pieces;
  const char* run = nullptr;  // the span being extended, LFs included
  std::size_t run_size = 0;
  const auto close_run = [&] {
    if (run != nullptr) {
      pieces.emplace_back(run, run_size);
      run = nullptr;
    }
  };
  for (const std::string_view line : list.lines) {
    const char* after = line.data() + line.size();
    // As loaded, untrimmed and with a bare LF: the text itself serves.
    if (after < end && *after == '\n') {
      if (run == nullptr || run + run_size != line.data()) {
        close_run();
        run = line.data();
        run_size = 0;
      }
      run_size += line.size() + 1;
      continue;
    }
    close_run();
    pieces.push_back(line);
    pieces.push_back(k_line_feed);
  }
  close_run();
  return pieces;
}

std::string known_hosts_text(const LineList& list) {
  std::string text;
  for (const std::string_view piece : known_hosts_pieces(list)) {
    text += piece;
  }
  return text;
}

std::optional<IoError> write_known_hosts(const Platform& platform,
                                         const std::filesystem::path& path, const LineList& list) {
  const std::vector<std::string_view> pieces = known_hosts_pieces(list);
  return platform.rewrite_file(path, pieces, list.text);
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
