// The parsed command line.
#pragma once

#include <optional>
#include <string>

namespace khprune {

struct Options {
  std::optional<std::string> target;  // exactly as typed
  // The known-hosts file named with -f: worked on alone, instead of the
  // files ssh reads.
  std::optional<std::string> file;
  bool dry_run = false;
  bool strict = false;
  bool show = false;
  bool index = false;
  bool force = false;
  bool no_backup = false;
  bool help = false;
};

}  // namespace khprune
