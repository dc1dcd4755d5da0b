// The load path on arbitrary bytes: split, scan and format, with the
// invariants the listings rely on.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "known_hosts/load.h"
#include "known_hosts/match.h"
#include "text/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!khprune::is_valid_utf8(bytes)) {
    return 0;  // the load refuses such files before splitting
  }
  const khprune::LineList list = khprune::make_line_list(bytes);
  // Targets: the text before the first NUL, and the first pattern of line 1,
  // so that matches actually occur.
  khprune::TargetList targets{bytes.substr(0, bytes.find('\0'))};
  if (!list.lines.empty()) {
    const std::string_view first = list.lines[0];
    targets.emplace_back(first.substr(0, first.find_first_of(", \t")));
  }
  std::uint64_t previous = 0;
  for (const khprune::HostMatch& match : khprune::find_matches(targets, list)) {
    if (match.line_number <= previous || match.line_number > list.lines.size()) {
      std::abort();
    }
    previous = match.line_number;
    const std::string line = khprune::format_match_line(match);
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1 ||
        !khprune::is_valid_utf8(line)) {
      std::abort();
    }
  }
  for (const std::string_view line : list.lines) {
    if (khprune::trim_white_space(line) != line || line.find('\n') != std::string_view::npos) {
      std::abort();
    }
  }
  return 0;
}
