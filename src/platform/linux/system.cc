// The platform on Linux: error kinds and the process's arguments. Files,
// the console (with the process's set-up) and the resolver each have a file
// of their own (src/platform/linux/).
#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_parts.h"

namespace khprune {

// Maps errno values to the error kinds that are independent of the system, and copies the
// process's arguments into strings. The mapping keeps no state and loses detail: EACCES and EPERM
// become one kind, and a code without a case becomes uncategorized, so the number itself must be
// kept where it matters.
ErrorKind os_error_kind(std::int64_t code) {
  switch (code) {
    case EACCES:
    case EPERM: return ErrorKind::permission_denied;
    case ENOENT: return ErrorKind::not_found;
    case EEXIST: return ErrorKind::already_exists;
    case EISDIR: return ErrorKind::is_a_directory;
    case ENOTDIR: return ErrorKind::not_a_directory;
    case ENOSPC: return ErrorKind::storage_full;
    case EDQUOT: return ErrorKind::quota_exceeded;
    case EROFS: return ErrorKind::read_only_filesystem;
    case EFBIG: return ErrorKind::file_too_large;
    case EINTR: return ErrorKind::interrupted;
    case EINVAL: return ErrorKind::invalid_input;
    case ENAMETOOLONG: return ErrorKind::invalid_filename;
    case ELOOP: return ErrorKind::filesystem_loop;
    case EBUSY: return ErrorKind::resource_busy;
    case ETXTBSY: return ErrorKind::executable_file_busy;
    case EXDEV: return ErrorKind::crosses_devices;
    case EMLINK: return ErrorKind::too_many_links;
    case ENOMEM: return ErrorKind::out_of_memory;
    // EWOULDBLOCK is the same number on Linux, so it lands here too, and a case of its own would
    // be a duplicate that does not compile.
    case EAGAIN: return ErrorKind::would_block;
    case EPIPE: return ErrorKind::broken_pipe;
    case ETIMEDOUT: return ErrorKind::timed_out;
    case ENOSYS: return ErrorKind::unsupported;
    default: return ErrorKind::uncategorized;
  }
}

// Bytes are copied unchanged, with no check of their encoding. The program's own name stays in
// front: an argc of 3 gives it and two arguments.
std::vector<std::string> command_line_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return args;
}

}  // namespace khprune
