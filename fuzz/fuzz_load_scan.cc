// The scan on arbitrary bytes, UTF-8 or not: split, match and format, with
// the invariants the listings and the rewrite rely on.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "known_hosts/read/lines.h"
#include "known_hosts/read/match.h"
#include "known_hosts/read/scan.h"
#include "reference_scan.h"
#include "text/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Targets: the text before the first NUL, and the first pattern of line 1,
  // so that matches actually occur.
  khprune::TargetList targets{bytes.substr(0, bytes.find('\0'))};
  std::uint64_t line_count = 0;
  for (std::size_t pos = 0; pos < bytes.size(); ++line_count) {
    const khprune::Line line = khprune::next_line(bytes, pos);
    if (khprune::trim_white_space(line.text) != line.text ||
        line.text.find('\n') != std::string_view::npos) {
      std::abort();
    }
    if (line_count == 0) {
      targets.emplace_back(line.text.substr(0, line.text.find_first_of(", \t")));
    }
  }
  const khprune::ScannedFile scanned =
      khprune::scan_lines(khprune::read_from_memory(bytes), targets, {}).value();
  if (scanned.size != bytes.size() || scanned.first_change > scanned.size) {
    std::abort();
  }
  std::uint64_t previous = 0;
  for (const khprune::HostMatch& match : scanned.matches) {
    if (match.line_number <= previous || match.line_number > line_count) {
      std::abort();
    }
    previous = match.line_number;
    // The rewrite finds the line by its offset: it must be that line's start.
    const std::string_view before = std::string_view(bytes).substr(0, match.offset);
    if (match.offset >= bytes.size() || (match.offset > 0 && bytes[match.offset - 1] != '\n') ||
        static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n')) + 1 !=
            match.line_number) {
      std::abort();
    }
    const std::string line = khprune::format_match_line(match);
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1 ||
        !khprune::is_valid_utf8(line)) {
      std::abort();
    }
  }
  return 0;
}
