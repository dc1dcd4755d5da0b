#include "known_hosts/read/scan.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "known_hosts/read/hashed_name.h"
#include "known_hosts/read/lines.h"
#include "known_hosts/lock_patience.h"
#include "known_hosts/read/quick_look.h"
#include "text/line_feeds.h"
#include "text/unicode.h"

namespace khprune {

namespace {

// The scan part-way through the file. One pass over each stretch of a
// block finds its line feeds and tells whether it is all ASCII; the walk
// then steps from line to line by the places found and looks at each
// line's host field. Only a line that may name a target is split into
// fields. A block with other bytes is checked as UTF-8 as a whole, and only
// when it is not UTF-8 is each of its lines checked too, to count the lines
// that are not.
struct Scan {
  Scan(const TargetList& targets, const NewHmacSha1& new_hmac)
      : targets(targets), patterns(targets, bool(new_hmac)), hashed(new_hmac) {}

  const TargetList& targets;
  const TargetPatterns patterns;
  HashedNameCheck hashed;
  std::vector<HostMatch> matches;
  std::uint64_t line_number = 0;
  std::uint64_t end = 0;  // bytes seen
  std::optional<std::uint64_t> first_change;
  NotUtf8Lines not_utf8;
  // One stretch's line feeds, and the lines among them the look could not
  // pass; left unset, so that only the room a file's lines use is touched.
  std::unique_ptr<std::uint16_t[]> feeds =
      std::make_unique_for_overwrite<std::uint16_t[]>(k_line_feed_stretch);
  std::unique_ptr<std::uint16_t[]> candidates =
      std::make_unique_for_overwrite<std::uint16_t[]>(k_line_feed_stretch);

  // Takes one block of whole lines. A block ends at a line feed or at the
  // end of the file.
  Result<> take(std::string_view block, std::uint64_t offset) {
    const char* const begin = block.data();
    const char* const block_end = begin + block.size();
    const char* line = begin;  // the next line's start
    const std::uint64_t first_number = line_number + 1;
    bool ascii = true;
    for (std::size_t from = 0; from < block.size(); from += k_line_feed_stretch) {
      const std::string_view stretch = block.substr(from, k_line_feed_stretch);
      const LineFeeds found = find_line_feeds(stretch, feeds.get());
      ascii = ascii && found.ascii;
      const StretchLines lines{line, stretch.data(), feeds.get(), found.count, block_end};
      const WalkedLines walked =
          walk_lines(lines, patterns, !first_change.has_value(), candidates.get());
      // Line k starts just past the line feed of line k - 1.
      const auto start = [&](std::size_t k) {
        return k == 0 ? line : lines.stretch + feeds[k - 1] + 1;
      };
      if (walked.first_unkept) {
        first_change = offset + static_cast<std::uint64_t>(start(*walked.first_unkept) - begin);
      }
      for (std::size_t c = 0; c < walked.candidates; ++c) {
        const std::size_t k = candidates[c];
        take_candidate(block, offset, start(k), lines.stretch + feeds[k], line_number + k + 1);
      }
      line_number += found.count;
      line = start(found.count);
    }
    if (line != block_end) {
      // The file's last line, without a line feed.
      ++line_number;
      if (!first_change &&
          !kept_as_written({line, static_cast<std::size_t>(block_end - line)}, false)) {
        first_change = offset + static_cast<std::uint64_t>(line - begin);
      }
      if (look_for_target(line, block_end, patterns).may_match) {
        take_candidate(block, offset, line, block_end, line_number);
      }
    }
    if (!ascii && !is_valid_utf8(block)) {
      count_not_utf8(block, first_number);
    }
    end = offset + block.size();
    return {};
  }

  // A line the look could not pass: match_line decides.
  // `block` starts at file offset `offset`.
  void take_candidate(std::string_view block, std::uint64_t offset, const char* line,
                      const char* line_end, std::uint64_t number) {
    const std::string_view raw(line, static_cast<std::size_t>(line_end - line));
    if (auto match = match_line(trim_white_space(raw), targets, &hashed)) {
      match->line_number = number;
      match->offset = offset + static_cast<std::uint64_t>(line - block.data());
      matches.push_back(std::move(*match));
    }
  }

  // The lines of a block that is not UTF-8 that are not, counted.
  void count_not_utf8(std::string_view block, std::uint64_t number) {
    const char* const block_end = block.data() + block.size();
    for (const char* line = block.data(); line != block_end; ++number) {
      const char* const feed = line_feed_from(line, block_end);
      const char* const line_end = feed != nullptr ? feed : block_end;
      if (!is_valid_utf8({line, static_cast<std::size_t>(line_end - line)})) {
        not_utf8.first = not_utf8.count == 0 ? number : not_utf8.first;
        ++not_utf8.count;
      }
      line = feed != nullptr ? feed + 1 : block_end;
    }
  }

  ScannedFile result() {
    return ScannedFile{std::move(matches), first_change.value_or(end), end, std::nullopt, not_utf8};
  }
};

}  // namespace

std::string not_utf8_remark(const NotUtf8Lines& lines) {
  const bool one = lines.count == 1;
  return "known_hosts line " + std::to_string(lines.first) + " is not valid UTF-8 (" +
         std::to_string(lines.count) + (one ? " line); it is" : " lines); each is") +
         " compared and kept byte for byte.\n";
}

Result<ScannedFile> scan_lines(const ReadAt& read_at, const TargetList& targets,
                               const NewHmacSha1& new_hmac, std::size_t block_bytes,
                               const HashedNamesFailed& hashed_names_failed) {
  Scan scan(targets, new_hmac);
  Result<> walked = for_each_block(
      read_at, 0,
      [&](std::span<char> block, std::uint64_t offset) {
        return scan.take({block.data(), block.size()}, offset);
      },
      block_bytes);
  if (!walked.ok()) {
    return std::move(walked).error();
  }
  if (scan.hashed.error && hashed_names_failed) {
    hashed_names_failed(*scan.hashed.error);
  }
  return scan.result();
}

Result<ScannedFile> scan_known_hosts(const Platform& platform, const Console& console,
                                     const std::filesystem::path& path, const TargetList& targets,
                                     std::string_view unreadable) {
  try {
    const Result<ReadableFile> opened = platform.open_for_reading(path);
    if (opened.ok() && opened.value().kind == FileKind::null_device) {
      // Empty, as ssh reads it; never rewritten, having no stamp.
      return ScannedFile{};
    }
    // A folder, a FIFO or another device is not a known-hosts file.
    if (opened.ok() && opened.value().kind == FileKind::regular) {
      const ReadableFile& file = opened.value();
      // A file that another program kept locked past the wait's bound ends
      // the run. It is read whatever else became of its shared lock: the
      // lock only keeps a listing from showing another run's rewrite in
      // place half-done, and a save checks the file again under a lock of
      // its own.
      if (Result<LockState> lock = wait_for_lock_on(platform, console, path, file.try_shared_lock);
          !lock.ok() && lock.error().is_lock_not_had_in_time()) {
        return std::move(lock).error();
      }
      // Taken once the lock is had: a rewrite in place that was waited for
      // changed the file.
      const std::optional<FileStamp> stamp = file.stamp();
      std::optional<IoError> hashed_names_error;
      Result<ScannedFile> scanned =
          scan_lines(file.read_at, targets, platform.new_hmac_sha1, k_block_bytes,
                     [&](const IoError& error) { hashed_names_error = error; });
      if (scanned.ok()) {
        ScannedFile found = std::move(scanned).value();
        found.stamp = stamp;
        if (found.not_utf8.count > 0) {
          console.write_err(not_utf8_remark(found.not_utf8));
        }
        if (hashed_names_error) {
          console.write_err(
              "Failed to compare hashed host names: " + describe(*hashed_names_error) + "\n");
        }
        return found;
      }
    }
  } catch (const std::bad_alloc&) {
    // A line longer than the memory this process may use cannot be read.
  }
  console.write_err(unreadable);
  return ScannedFile{};
}

}  // namespace khprune
