/*
 * Finds a free name beside the known-hosts file and puts the old content there by a hard link or a
 * copy. The name is chosen before the file is made, so another process can take it in between;
 * that ends in an error, not in a second search. Success is silent, and a backup is announced only
 * when it should be taken back and cannot be removed.
 */
#include "known_hosts/save/backup.h"

#include <cstdint>
#include <string>

namespace khprune {

std::filesystem::path first_free_backup_name(const Platform& platform,
                                             const std::filesystem::path& path) {
  std::filesystem::path candidate = path;
  candidate.replace_extension("old");
  for (std::uint64_t k = 1; platform.exists(candidate); ++k) {
    // stem() drops the extension of the last try, so known_hosts.old1 is followed by
    // known_hosts.old2, not by known_hosts.old1.old2.
    const std::string name = candidate.stem().string() + ".old" + std::to_string(k);
    // parent_path() drops the last component with its separator; operator/
    // then adds the preferred one (a backslash on Windows).
    candidate = candidate.parent_path() / name;
  }
  return candidate;
}

Result<std::filesystem::path> link_backup(const Platform& platform,
                                          const std::filesystem::path& path, const FileLock& lock) {
  const std::filesystem::path candidate = first_free_backup_name(platform, path);
  // A name taken meanwhile is never overwritten, by the link or the copy.
  Result<> made = lock.link_as(candidate);
  // Only a taken name skips the copy and goes on to the error return; any other failed link is
  // tried again as a copy.
  if (!made.ok() && !made.error().is_already_exists()) {
    made = platform.copy_file(path, candidate);
  }
  if (!made.ok()) {
    return std::move(made).error();
  }
  return candidate;
}

Result<std::filesystem::path> copy_backup(const Platform& platform,
                                          const std::filesystem::path& path) {
  const std::filesystem::path candidate = first_free_backup_name(platform, path);
  if (Result<> made = platform.copy_file(path, candidate); !made.ok()) {
    return std::move(made).error();
  }
  return candidate;
}

void take_back_backup(const Platform& platform,
                      const std::function<void(const std::filesystem::path&)>& announce,
                      const std::filesystem::path& backup) {
  if (!platform.remove_file(backup).ok()) {
    announce(backup);
  }
}

}  // namespace khprune
