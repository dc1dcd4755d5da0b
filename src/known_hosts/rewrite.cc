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

namespace {

// Pieces per write call: enough to make the calls few, few enough that a
// failure part-way is seen where it happens.
constexpr std::size_t k_pieces_per_write = 1024;

IoError changed_since_read() {
  return fixed_error("Other", "known_hosts changed since it was read; nothing was removed");
}

bool is_unchanged(const std::optional<FileStamp>& now, const std::optional<FileStamp>& loaded) {
  return now && loaded && *now == *loaded;
}

// True when the file holds exactly `expected`.
bool holds_exactly(const RewriteFile& file, std::string_view expected) {
  std::vector<char> buffer(std::size_t{1} << 16);
  std::uint64_t offset = 0;
  for (;;) {
    auto read = file.read_at(offset, buffer);
    if (std::holds_alternative<IoError>(read)) {
      return false;
    }
    const std::size_t got = std::get<std::size_t>(read);
    if (got == 0) {
      return offset == expected.size();
    }
    if (offset + got > expected.size() ||
        std::string_view(buffer.data(), got) != expected.substr(offset, got)) {
      return false;
    }
    offset += got;
  }
}

// Puts `old` back after a failed rewrite. Only bytes before `touched` can
// differ unless the length changed, so a write that failed at a size limit
// is undone without writing past that limit.
bool restore(const RewriteFile& file, std::string_view old, std::uint64_t touched,
             bool length_changed) {
  length_changed = length_changed || touched > old.size();
  const std::string_view back = length_changed ? old : old.substr(0, touched);
  if (file.write_at(0, {&back, 1}).error) {
    return false;
  }
  if (length_changed && file.cut(old.size())) {
    return false;
  }
  return !file.flush() && holds_exactly(file, old);
}

}  // namespace

std::optional<IoError> write_known_hosts(const RewriteFile& file, const LineList& list,
                                         std::string_view old, const std::string& backup) {
  const std::vector<std::string_view> pieces = known_hosts_pieces(list);
  const std::span<const std::string_view> all(pieces);
  std::uint64_t offset = 0;
  std::optional<IoError> error;
  bool cut_tried = false;
  for (std::size_t next = 0; next < all.size() && !error; next += k_pieces_per_write) {
    const WriteResult written =
        file.write_at(offset, all.subspan(next, std::min(k_pieces_per_write, all.size() - next)));
    offset += written.written;
    error = written.error;
  }
  if (!error) {
    cut_tried = true;
    error = file.cut(offset);
  }
  if (!error) {
    error = file.flush();
  }
  if (error && !restore(file, old, offset, cut_tried)) {
    error->follow_up =
        backup.empty()
            ? "known_hosts may be damaged: its old content could not be put back, and no "
              "backup was made.\n"
            : "known_hosts may be damaged: its old content could not be put back. The backup "
              "is " + backup + "\n";
  }
  return error;
}

std::optional<IoError> save_known_hosts(const Platform& platform, const std::filesystem::path& path,
                                        const LineList& list, bool no_backup) {
  // Another run waits here until this one is done, and then sees the change.
  // The lock is taken only now, after the answer: never while a question waits.
  auto lock = platform.lock_file(path);
  if (auto* error = std::get_if<IoError>(&lock)) {
    return *error;
  }
  if (!is_unchanged(std::get<FileLock>(lock).stamp, list.stamp)) {
    return changed_since_read();
  }
  // From the first byte of the backup to the last of the rewrite, an
  // interrupt waits, so neither file is ever left half-written.
  const std::shared_ptr<void> signals_held = platform.hold_signals();
  std::string backup_shown;
  if (!no_backup) {
    auto backup = create_backup(platform, path);
    if (auto* error = std::get_if<IoError>(&backup)) {
      return *error;
    }
    backup_shown = platform.display_path(std::get<std::filesystem::path>(backup));
  }
  auto opened = platform.open_for_rewrite(path);
  if (auto* error = std::get_if<IoError>(&opened)) {
    return *error;
  }
  const RewriteFile& file = std::get<RewriteFile>(opened);
  // Checked on the very handle that is written: a program that renamed
  // another file over this one, or appended to it, is not overwritten.
  if (!is_unchanged(file.stamp, list.stamp)) {
    return changed_since_read();
  }
  return write_known_hosts(file, list, list.text, backup_shown);
}

}  // namespace khprune
