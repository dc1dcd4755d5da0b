// One known-hosts file of a run, as it was found and scanned.
#pragma once

#include <filesystem>

#include "known_hosts/read/scan.h"

namespace khprune {

struct SearchedFile {
  std::filesystem::path path;
  bool home = false;        // the home folder's .ssh/known_hosts
  bool left_alone = false;  // this user may not write it: listed, never changed
  ScannedFile scanned;
};

}  // namespace khprune
