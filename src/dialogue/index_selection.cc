#include "dialogue/index_selection.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <unordered_set>

#include "dialogue/by_file.h"
#include "dialogue/prompt.h"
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

std::string bracketed_list(const std::vector<std::string>& labels) {
  std::string out = "[";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += labels[i];
  }
  out += "]";
  return out;
}

// Calls `take` with each comma-separated piece of `answer`, trimmed.
template <class Take>
void for_each_piece(std::string_view answer, Take take) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = answer.find(',', start);
    take(trim_white_space(answer.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) {
      return;
    }
    start = comma + 1;
  }
}

}  // namespace

std::vector<std::uint64_t> parse_line_numbers(std::string_view answer) {
  std::vector<std::uint64_t> numbers;
  for_each_piece(answer, [&](std::string_view piece) {
    if (auto number = parse_number(piece)) {
      numbers.push_back(*number);
    }
  });
  return numbers;
}

std::vector<Pick> parse_picks(std::string_view answer) {
  std::vector<Pick> picks;
  for_each_piece(answer, [&](std::string_view piece) {
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) {
      if (auto line = parse_number(piece)) {
        picks.push_back({1, *line});
      }
      return;
    }
    auto file = parse_number(piece.substr(0, colon));
    auto line = parse_number(piece.substr(colon + 1));
    if (file && line) {
      picks.push_back({*file, *line});
    }
  });
  return picks;
}

namespace {

// What the answer chose, line by line and file by file (chosen[k] for file
// number k+1), and the picks it named that cannot be removed, as typed.
struct Choice {
  std::vector<std::vector<HostMatch>> chosen;
  std::size_t count = 0;
  std::vector<std::string> invalid;
};

// Only lines that were listed can be removed: a number one off from a
// listed line must never take an unrelated host's key with it. A repeated
// pick removes its line once and counts once; line 0 is no pick at all.
Choice choose(const std::vector<const SearchedFile*>& files, const std::vector<Pick>& picks) {
  Choice choice;
  std::vector<std::unordered_set<std::uint64_t>> taken(files.size());
  for (const Pick& pick : picks) {
    if (pick.line == 0) {
      continue;
    }
    const bool file_known = pick.file >= 1 && pick.file <= files.size();
    const SearchedFile* file = file_known ? files[pick.file - 1] : nullptr;
    const bool listed =
        file != nullptr && !file->left_alone &&
        std::any_of(file->scanned.matches.begin(), file->scanned.matches.end(),
                    [&](const HostMatch& match) { return match.line_number == pick.line; });
    if (!listed) {
      choice.invalid.push_back(pick_label(pick.file, pick.line));
      continue;
    }
    taken[pick.file - 1].insert(pick.line);
  }
  for (std::size_t k = 0; k < files.size(); ++k) {
    std::vector<HostMatch> chosen;
    std::copy_if(files[k]->scanned.matches.begin(), files[k]->scanned.matches.end(),
                 std::back_inserter(chosen),
                 [&](const HostMatch& match) { return taken[k].count(match.line_number) != 0; });
    choice.count += chosen.size();
    choice.chosen.push_back(std::move(chosen));
  }
  return choice;
}

}  // namespace

// --dry-run is not consulted here: a choice by number is itself the
// confirmation, so the lines the user names go.
Result<> select_by_index(const Platform& platform, const Console& console, const Options& options,
                         std::span<const SearchedFile> files) {
  const std::string heading = "Found the following matches in known_hosts:\n";
  const std::vector<const SearchedFile*> with = files_with_matches(files);
  const bool alone = home_file_alone(files);
  list_by_file(platform, console, heading, files);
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
  // With one file a pick is a line number alone, as the listing shows it.
  std::vector<Pick> picks;
  if (alone) {
    for (const std::uint64_t line : parse_line_numbers(text)) {
      picks.push_back({1, line});
    }
  } else {
    picks = parse_picks(text);
  }
  if (picks.empty()) {
    console.write_out("No valid line numbers entered. No changes made.\n");
    return {};
  }
  const Choice choice = choose(with, picks);
  if (!choice.invalid.empty()) {
    console.write_out("Warning: The following indices are invalid and were ignored: " +
                      bracketed_list(choice.invalid) + "\n");
  }
  if (choice.count == 0) {
    console.write_out("No valid indices to remove.\n");
    return {};
  }
  const std::vector<std::span<const HostMatch>> chosen(choice.chosen.begin(), choice.chosen.end());
  return save_by_file(platform, console, with, chosen, options.no_backup);
}

}  // namespace khprune
