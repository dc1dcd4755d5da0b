// The file that try_lock_file locked on Windows, and what is done with it: the
// new file that replaces it, and its opening again for a rewrite in place.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <filesystem>
#include <memory>

#include "platform/platform.h"
#include "platform/windows/common.h"

namespace khprune::win32 {

// The locked file, where it lives (links resolved), and this run's turn on
// it, which lasts as long as the record and is let go after the file's
// handle closes.
struct LockedFile {
  std::shared_ptr<void> turn;
  std::shared_ptr<Handle> file;
  std::filesystem::path real_path;
};

// One try of this run's turn on the file at `path`, and the facts of the
// file it was had for; none while another run has it.
Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);

// A new file beside the locked one that replaces it on commit. Asked for
// only where the real path is known.
Result<Replacement> start_replacement(const std::shared_ptr<LockedFile>& locked);

// The locked file opened again for writing, from its handle: never by name,
// so it is the very file that was locked and checked, and it keeps its
// identity and attributes.
Result<RewriteFile> open_for_rewrite(const LockedFile& locked);

}  // namespace khprune::win32
