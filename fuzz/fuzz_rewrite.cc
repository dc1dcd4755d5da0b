// The streaming rewrite on arbitrary bytes (UTF-8 or not), reads of
// arbitrary size and any choice of listed lines to remove, against a plain
// rewrite in memory. After a 0xFF byte come the bytes another program wrote
// over the file after the scan, under the same stamp: the rewrite, in place
// or to a new file, must then never read out of bounds, and when it refuses
// it must leave those bytes as they are.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fake_platform.h"
#include "known_hosts/read/lines.h"
#include "known_hosts/save/save.h"
#include "known_hosts/known_hosts_path.h"
#include "known_hosts/read/scan.h"
#include "reference_scan.h"

namespace {

// The file as the rewrite must leave it: every line but the removed ones,
// trimmed, each ended by a line feed; a lone line feed when none is left.
std::string expected_text(std::string_view text, const std::vector<std::uint64_t>& removed) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t feed = text.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bool gone = false;
    for (const std::uint64_t n : removed) {
      gone = gone || n == i + 1;
    }
    if (!gone) {
      out += khprune::reference_trim(lines[i]);
      out += '\n';
    }
  }
  return out.empty() ? "\n" : out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  // First byte: the most one read returns (0: no limit); second: which
  // listed lines go (bit i for the i-th match, repeating).
  const std::size_t read_limit = data[0] == 0 ? SIZE_MAX : data[0];
  const std::uint8_t choice = data[1];
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t split = input.find('\xFF');
  const std::string text(input.substr(0, split));
  const bool overwritten = split != std::string_view::npos;
  khprune::FakePlatform fake;
  fake.read_limit = read_limit;
  fake.blind_stamp = overwritten;
  fake.lock_facts.links = overwritten && (data[0] & 1) != 0 ? 2 : 1;  // odd: rewritten in place
  const khprune::Platform platform = fake.platform();
  const khprune::Console console = fake.console();
  const auto path = khprune::known_hosts_path(platform);
  fake.files[path.string()] = text;
  // Every line's first field is a target, so every line with one is listed.
  khprune::TargetList targets;
  for (std::size_t pos = 0; pos < text.size();) {
    targets.emplace_back(khprune::host_field_of(khprune::next_line(text, pos).text));
  }
  const khprune::ScannedFile scanned =
      khprune::scan_known_hosts(platform, console, path, targets).value();
  std::vector<khprune::HostMatch> removed;
  std::vector<std::uint64_t> numbers;
  for (std::size_t i = 0; i < scanned.matches.size(); ++i) {
    if ((choice >> (i % 8)) & 1) {
      removed.push_back(scanned.matches[i]);
      numbers.push_back(scanned.matches[i].line_number);
    }
  }
  if (overwritten) {
    // The same size: a change of size shows in the stamp and is refused at once.
    std::string later(input.substr(split + 1));
    later.resize(text.size(), ' ');
    fake.files[path.string()] = later;
    const khprune::Result<> saved =
        khprune::save_known_hosts(platform, console, path, scanned, removed, true);
    if (!saved.ok() && saved.error().is_changed_since_read() &&
        fake.files[path.string()] != later) {
      std::abort();
    }
    return 0;
  }
  if (!khprune::save_known_hosts(platform, console, path, scanned, removed, true).ok()) {
    std::abort();
  }
  if (fake.files[path.string()] != expected_text(text, numbers)) {
    std::abort();
  }
  return 0;
}
