#include "known_hosts/save/new_content.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "known_hosts/read/lines.h"
#include "text/unicode.h"

namespace khprune {

namespace {

// The line that starts at `from`: up to the line feed after it, or to the
// end of `text`, without the line feed.
std::string_view line_from(std::string_view text, std::size_t from) {
  const std::size_t feed = text.find('\n', from);
  return text.substr(from, feed == std::string_view::npos ? std::string_view::npos : feed - from);
}

// The walk over the blocks. A block's new content is gathered at its own
// front and written in one call. Before `first_change` lines are only split
// where one is removed.
struct NewContent {
  NewContent(const WriteAt& write_at, const ScannedFile& scanned,
             std::span<const HostMatch> removed, Progress& progress)
      : write_at(write_at),
        first_change(scanned.first_change),
        removed(removed),
        progress(progress),
        kept_any(progress.end > 0) {}

  const WriteAt& write_at;
  const std::uint64_t first_change;
  const std::span<const HostMatch> removed;
  Progress& progress;
  // A kept line, even an empty one, means the file is not left empty.
  bool kept_any;
  std::size_t next_removed = 0;
  // A last line without a line feed, with no room for one in its block.
  bool line_feed_missing = false;

  // Takes one block of whole lines at `offset`, rewriting it at its own front.
  Result<> take(std::span<char> block, std::uint64_t offset) {
    const std::string_view text(block.data(), block.size());
    std::size_t kept = 0;
    const auto keep = [&](std::string_view bytes) {
      std::memmove(block.data() + kept, bytes.data(), bytes.size());
      kept += bytes.size();
      kept_any = true;
    };
    for (std::size_t pos = 0; pos < text.size();) {
      const std::uint64_t next_gone =
          next_removed < removed.size() ? removed[next_removed].offset : UINT64_MAX;
      const std::uint64_t stop = std::min(first_change, next_gone);
      if (stop > offset + pos) {
        // Whole lines as written: their bytes stay as they are.
        const std::size_t until =
            static_cast<std::size_t>(std::min<std::uint64_t>(text.size(), stop - offset));
        keep(text.substr(pos, until - pos));
        pos = until;
        continue;
      }
      const Line line = next_line(text, pos);
      if (offset + line.start == next_gone) {
        // Only the very line that was listed goes: one that does not start
        // a line or names another host means the file is not the one that
        // was scanned after all.
        const bool starts_a_line = line.start == 0 || text[line.start - 1] == '\n';
        if (!starts_a_line || host_field_of(line.text) != removed[next_removed].host_field) {
          return changed_since_read();
        }
        ++next_removed;
      } else if (line.as_written) {
        keep(text.substr(line.start, line.end - line.start));
      } else {
        keep(line.text);
        if (kept < line.end) {
          block[kept++] = '\n';
        } else {
          line_feed_missing = true;
        }
      }
    }
    return kept == 0 ? Result<>() : write({block.data(), kept});
  }

  // After the last block: every listed line was found, and the content
  // ends in a line feed (a lone one when nothing is kept).
  Result<> finish() {
    if (next_removed != removed.size()) {
      return changed_since_read();  // a listed line was not found at all
    }
    return line_feed_missing || !kept_any ? write("\n") : Result<>();
  }

  Result<> write(std::string_view bytes) {
    WriteResult written = write_at(progress.end, bytes);
    progress.end += written.written;
    return std::move(written.status);
  }
};

}  // namespace

bool starts_a_line(const ReadAt& read_at, std::uint64_t offset) {
  if (offset == 0) {
    return true;
  }
  char before = 0;
  const Result<std::size_t> read = read_at(offset - 1, {&before, 1});
  return read.ok() && read.value() == 1 && before == '\n';
}

Result<> write_new_content(const ReadAt& read_at, const WriteAt& write_at,
                           const ScannedFile& scanned, std::span<const HostMatch> removed,
                           std::uint64_t start, Progress& progress) {
  if (!starts_a_line(read_at, start)) {
    return changed_since_read();
  }
  NewContent content(write_at, scanned, removed, progress);
  Result<> walked = for_each_block(
      read_at, start,
      [&](std::span<char> block, std::uint64_t offset) { return content.take(block, offset); });
  return walked.ok() ? content.finish() : walked;
}

Result<std::uint64_t> listed_line_length(const ReadAt& read_at, const HostMatch& match) {
  if (!starts_a_line(read_at, match.offset)) {
    return changed_since_read();
  }
  std::string bytes;
  std::array<char, 4096> chunk{};
  std::size_t feed = std::string::npos;
  while (feed == std::string::npos) {
    Result<std::size_t> read = read_at(match.offset + bytes.size(), chunk);
    if (!read.ok()) {
      return std::move(read).error();
    }
    const std::size_t got = read.value();
    if (got == 0) {
      break;
    }
    const std::size_t searched = bytes.size();
    bytes.append(chunk.data(), got);
    feed = bytes.find('\n', searched);
  }
  const std::string_view line = line_from(bytes, 0);
  if (host_field_of(trim_white_space(line)) != match.host_field) {
    return changed_since_read();
  }
  return std::uint64_t{line.size() + (feed == std::string::npos ? 0 : 1)};
}

}  // namespace khprune
