// The parsed command line.
#pragma once

#include <optional>
#include <string>

namespace khprune {

struct Options {
  std::optional<std::string> target;  // exactly as typed
  bool dry_run = false;
  bool strict = false;
  bool show = false;
  bool index = false;
  bool force = false;
  bool no_backup = false;
  bool help = false;
};

}  // namespace khprune
