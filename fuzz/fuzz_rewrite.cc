// The streaming rewrite on arbitrary text, reads of arbitrary size and any
// choice of listed lines to remove, against a plain rewrite in memory.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fake_platform.h"
#include "known_hosts/lines.h"
#include "known_hosts/rewrite.h"
#include "known_hosts/scan.h"
#include "text/unicode.h"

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
      out += khprune::trim_white_space(lines[i]);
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
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (!khprune::is_valid_utf8(text)) {
    return 0;
  }
  khprune::FakePlatform fake;
  fake.read_limit = read_limit;
  const khprune::Platform platform = fake.platform();
  const auto path = khprune::known_hosts_path(platform);
  fake.files[path.string()] = text;
  // Every line's first field is a target, so every line with one is listed.
  khprune::TargetList targets;
  for (std::size_t pos = 0; pos < text.size();) {
    targets.emplace_back(khprune::host_field_of(khprune::next_line(text, pos).text));
  }
  const khprune::ScannedFile scanned = khprune::scan_known_hosts(platform, path, targets);
  std::vector<khprune::HostMatch> removed;
  std::vector<std::uint64_t> numbers;
  for (std::size_t i = 0; i < scanned.matches.size(); ++i) {
    if ((choice >> (i % 8)) & 1) {
      removed.push_back(scanned.matches[i]);
      numbers.push_back(scanned.matches[i].line_number);
    }
  }
  if (khprune::save_known_hosts(platform, path, scanned, removed, true)) {
    std::abort();
  }
  if (fake.files[path.string()] != expected_text(text, numbers)) {
    std::abort();
  }
  return 0;
}
