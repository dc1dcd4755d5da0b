// The file that try_lock_file locked on Linux, and what is done with it: the
// new file that replaces it, and its opening again for a rewrite in place.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/linux/common.h"

namespace khprune::posix {

// Where the locked file lives, with links resolved: its folder takes the
// new file, and the rename goes to this very name.
struct LockedFile {
  std::shared_ptr<Descriptor> file;
  struct stat st {};
  std::string real_path;  // empty when it could not be resolved
};

// One try of an exclusive flock on the file at `path`, and the facts of the
// file it was had on; none while another holds it.
Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);

// A new file beside the locked one that replaces it on commit. Asked for
// only where the real path is known.
Result<Replacement> start_replacement(const LockedFile& locked);

// The locked file opened again, for writing, through its descriptor's name
// in /proc (where /proc is not mounted, through its resolved path).
Result<RewriteFile> open_for_rewrite(const LockedFile& locked);

}  // namespace khprune::posix
