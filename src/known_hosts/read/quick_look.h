// The scan's first look at a line: whether its host field may name a
// target, decided without building a string or splitting the line, and
// that look taken at each line of a stretch whose line feeds are known. It
// reads the field 32 bytes at a time (AVX2 where the processor has it, else
// SSE2) or 8 (one 64-bit word, what other targets get and what the tests
// hold the wider forms to), stopping only at the bytes that may end a
// pattern.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "known_hosts/read/hashed_name.h"
#include "targets/target_list.h"

namespace khprune {

// The targets as every line's patterns are compared with them: most
// patterns have the length of no target and are passed at that. With
// `hashed_names`, a pattern that may be a hashed name is taken too, for
// match_line to decide. It views the texts of `targets`, which must outlive
// it.
struct TargetPatterns {
  TargetPatterns(const TargetList& targets, bool hashed_names);

  std::vector<std::string_view> texts;
  // Bit n set: a target (or a hashed name) of n bytes, n < 63; bit 63: one
  // of 63 bytes or more.
  std::uint64_t lengths = 0;
  bool hashed_names = false;

  static constexpr std::size_t k_long = 63;

  bool has(const char* begin, const char* end) const {
    const auto length = static_cast<std::size_t>(end - begin);
    if (((lengths >> std::min(length, k_long)) & 1) == 0) {
      return false;
    }
    if (hashed_names && may_be_hashed_name(begin, length)) {
      return true;
    }
    for (const std::string_view target : texts) {
      if (target == std::string_view(begin, length)) {
        return true;
      }
    }
    return false;
  }
};

// What a look at the host field of the untrimmed line at `line` found:
// `may_match` is false only when the line surely names no target (match_line
// decides the others), and `stop` is where the look ended, never past the
// line's line feed nor `end`.
struct QuickLook {
  const char* stop = nullptr;
  bool may_match = false;
};

// The look at the line at `line`, in a block that ends at `end`.
QuickLook look_for_target(const char* line, const char* end, const TargetPatterns& targets);

// The lines of a stretch of a block: the first starts at `first_line`, and
// line k ends at the line feed at stretch + feeds[k].
struct StretchLines {
  const char* first_line = nullptr;
  const char* stretch = nullptr;
  const std::uint16_t* feeds = nullptr;
  std::size_t count = 0;
  const char* block_end = nullptr;  // no look reads past it
};

// What the walk of a stretch's lines found.
struct WalkedLines {
  std::size_t candidates = 0;               // lines the look could not pass
  std::optional<std::size_t> first_unkept;  // the first line not kept_as_written, when asked
};

// Looks at each line of `lines`, writing the number (from 0) of each that
// may name a target to `candidates` (room for lines.count); with
// `find_unkept`, tells the first line the rewrite cannot keep as it is.
WalkedLines walk_lines(const StretchLines& lines, const TargetPatterns& targets, bool find_unkept,
                       std::uint16_t* candidates);

// Each form this build has and this processor runs, the plain one first.
struct QuickLookForm {
  QuickLook (*look)(const char*, const char*, const TargetPatterns&);
  WalkedLines (*walk)(const StretchLines&, const TargetPatterns&, bool, std::uint16_t*);
};
std::vector<QuickLookForm> quick_look_forms();

}  // namespace khprune
