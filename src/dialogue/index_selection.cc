/*
 * Lists the matches, reads one answer and removes the listed lines whose numbers it names. The
 * answer is split at commas into numbers, which are sorted into listed and unlisted ones; the
 * listed ones then pick entries from the scan's matches for save_known_hosts. Each step that
 * leaves nothing to remove prints its own message and returns success without saving.
 */
#include "dialogue/index_selection.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <unordered_set>

#include "dialogue/listing.h"
#include "dialogue/prompt.h"
#include "known_hosts/save.h"
#include "text/unicode.h"

namespace khprune {

namespace {

// Accepts decimal digits with at most one leading plus. An empty piece, a lone "+", a minus sign
// or a number beyond 64 bits gives no value; leading zeros are harmless.
std::optional<std::uint64_t> parse_number(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') {
    piece.remove_prefix(1);
  }
  if (piece.empty()) {
    return std::nullopt;
  }
  constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap to a wrong line
    // number. With value 1844674407370955161 a next digit of 5 gives exactly the maximum and
    // passes; for 6 the bound drops to 1844674407370955160 and the piece is refused.
    if (value > (k_max - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

std::string bracketed_list(const std::vector<std::uint64_t>& numbers) {
  std::string out = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += std::to_string(numbers[i]);
  }
  out += "]";
  return out;
}

}  // namespace

// Pieces that are not numbers are skipped without a word, and order and repeats are kept: "3,
// x,,+5,3" gives 3, 5, 3. An empty answer is one empty piece and gives an empty list.
std::vector<std::uint64_t> parse_line_numbers(std::string_view answer) {
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = answer.find(',', start);
    const std::string_view piece = answer.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (auto number = parse_number(trim_white_space(piece))) {
      numbers.push_back(*number);
    }
    if (comma == std::string_view::npos) {
      return numbers;
    }
    start = comma + 1;
  }
}

// --dry-run is not consulted here: a choice by number is itself the
// confirmation, so the lines the user names go.
Result<> select_by_index(const Platform& platform, const Console& console, const Options& options,
                         const ScannedFile& scanned, const std::filesystem::path& path) {
  const std::vector<HostMatch>& matches = scanned.matches;
  list_matches(console, "Found the following matches in known_hosts:\n", matches);
  const Result<std::string> answer = prompt_line(
      console, "\nEnter the line number(s) to remove (comma-separated, or 'q' to quit): ");
  if (!answer.ok()) {
    return answer.error();
  }
  const std::string& text = answer.value();
  // ASCII lower-casing decides "q" as the full mapping does (see ascii_lower).
  if (ascii_lower(text) == "q") {
    console.write_out("No changes made.\n");
    return {};
  }
  const std::vector<std::uint64_t> entered = parse_line_numbers(text);
  if (entered.empty()) {
    console.write_out("No valid line numbers entered. No changes made.\n");
    return {};
  }
  // Only lines that were listed can be removed: a number one off from a
  // listed line must never take an unrelated host's key with it.
  std::unordered_set<std::uint64_t> listed;
  for (const HostMatch& match : matches) {
    listed.insert(match.line_number);
  }
  std::vector<std::uint64_t> valid;
  std::vector<std::uint64_t> invalid;
  for (const std::uint64_t n : entered) {
    if (n == 0) {
      continue;
    }
    (listed.count(n) != 0 ? valid : invalid).push_back(n);
  }
  if (!invalid.empty()) {
    console.write_out("Warning: The following indices are invalid and were ignored: " +
                      bracketed_list(invalid) + "\n");
  }
  if (valid.empty()) {
    console.write_out("No valid indices to remove.\n");
    return {};
  }
  // A repeated number removes its line once and counts once.
  const std::unordered_set<std::uint64_t> chosen(valid.begin(), valid.end());
  std::vector<HostMatch> removed;
  // Filtering the matches, rather than looking up each number, keeps the removed entries in the
  // order of the scan however the user typed them.
  std::copy_if(matches.begin(), matches.end(), std::back_inserter(removed),
               [&](const HostMatch& match) { return chosen.count(match.line_number) != 0; });
  if (Result<> saved =
          save_known_hosts(platform, console, path, scanned, removed, options.no_backup);
      !saved.ok()) {
    return saved;
  }
  // Counts entries, not the numbers typed.
  report_removed(console, removed.size());
  return {};
}

}  // namespace khprune
