#include "known_hosts/scan.h"

#include <algorithm>
#include <new>
#include <utility>

#include "known_hosts/lines.h"
#include "text/unicode.h"

namespace khprune {

namespace {

// The scan part-way through the file.
struct Scan {
  explicit Scan(const TargetList& targets) : targets(targets) {}

  const TargetList& targets;
  std::vector<HostMatch> matches;
  std::uint64_t line_number = 0;
  std::uint64_t end = 0;  // bytes seen
  std::optional<std::uint64_t> first_change;

  // Takes one block of whole lines; an error when it is not valid UTF-8. A
  // block ends at a line feed or at the end of the file, so it never splits
  // a character.
  Result<> take(std::string_view block, std::uint64_t offset) {
    if (!is_valid_utf8(block)) {
      return not_utf8();
    }
    std::size_t pos = 0;
    while (pos < block.size()) {
      const Line line = next_line(block, pos);
      ++line_number;
      if (!line.as_written && !first_change) {
        first_change = offset + line.start;
      }
      if (auto match = match_line(line.text, targets)) {
        match->line_number = line_number;
        match->offset = offset + line.start;
        matches.push_back(std::move(*match));
      }
    }
    end = offset + block.size();
    return {};
  }

  ScannedFile result(std::optional<FileStamp> stamp) {
    return ScannedFile{std::move(matches), first_change.value_or(end), end, stamp};
  }
};

Result<> scan_blocks(const ReadAt& read_at, Scan& scan) {
  return for_each_block(read_at, 0, [&](std::span<char> block, std::uint64_t offset) {
    return scan.take({block.data(), block.size()}, offset);
  });
}

}  // namespace

std::filesystem::path known_hosts_path(const Platform& platform) {
  std::filesystem::path home = platform.home_directory().value_or(std::filesystem::path("."));
  // operator/ adds the preferred separator only when the home is not empty
  // and does not already end in one.
  return home / ".ssh/known_hosts";
}

ScannedFile scan_known_hosts(const Platform& platform, const std::filesystem::path& path,
                             const TargetList& targets) {
  try {
    const Result<ReadableFile> opened = platform.open_for_reading(path);
    Scan scan(targets);
    if (opened.ok() && opened.value().kind == FileKind::null_device) {
      // Empty, as ssh reads it; never rewritten, having no stamp.
      return scan.result(std::nullopt);
    }
    // A folder, a FIFO or another device is not a known-hosts file. A file
    // is read whatever became of its shared lock: the lock only keeps a
    // listing from showing another run's rewrite in place half-done, and a
    // save checks the file again under a lock of its own.
    if (opened.ok() && opened.value().kind == FileKind::regular &&
        scan_blocks(opened.value().read_at, scan).ok()) {
      return scan.result(opened.value().stamp);
    }
  } catch (const std::bad_alloc&) {
    // A line longer than the memory this process may use cannot be read.
  }
  platform.write_err("Failed to read known_hosts file.\n");
  return ScannedFile{};
}

ScannedFile scan_text(std::string_view text, const TargetList& targets) {
  Scan scan(targets);
  const ReadAt read_at = [text](std::uint64_t offset,
                                std::span<char> into) -> Result<std::size_t> {
    const std::string_view rest = offset < text.size() ? text.substr(offset) : std::string_view();
    const std::size_t n = std::min(rest.size(), into.size());
    std::copy_n(rest.data(), n, into.data());
    return n;
  };
  if (!scan_blocks(read_at, scan).ok()) {
    return ScannedFile{};
  }
  return scan.result(std::nullopt);
}

}  // namespace khprune
