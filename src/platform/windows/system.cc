// The platform on Windows: error kinds and the process's arguments from the
// wide command line. Files, the console and the resolver each have a file
// of their own (src/platform/windows/).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_parts.h"
#include "platform/windows/common.h"

namespace khprune {

namespace {

// Missing from the mingw-w64 headers.
constexpr DWORD k_error_disk_quota_exceeded = 1295;

}  // namespace

ErrorKind os_error_kind(std::int64_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ErrorKind::not_found;
    case ERROR_ACCESS_DENIED: return ErrorKind::permission_denied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return ErrorKind::already_exists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ErrorKind::storage_full;
    case ERROR_WRITE_PROTECT: return ErrorKind::read_only_filesystem;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return ErrorKind::resource_busy;
    case k_error_disk_quota_exceeded: return ErrorKind::quota_exceeded;
    case ERROR_CANT_RESOLVE_FILENAME: return ErrorKind::filesystem_loop;
    case ERROR_FILE_TOO_LARGE: return ErrorKind::file_too_large;
    case ERROR_TOO_MANY_LINKS: return ErrorKind::too_many_links;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return ErrorKind::broken_pipe;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE: return ErrorKind::invalid_filename;
    case ERROR_DIRECTORY: return ErrorKind::not_a_directory;
    case ERROR_INVALID_PARAMETER: return ErrorKind::invalid_input;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ErrorKind::out_of_memory;
    case ERROR_NOT_SAME_DEVICE: return ErrorKind::crosses_devices;
    default: return ErrorKind::uncategorized;
  }
}

std::vector<std::string> command_line_arguments(int /*argc*/, char** /*argv*/) {
  // The narrow argv is in the ANSI code page and loses non-ASCII targets.
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    return args;
  }
  for (int i = 0; i < count; ++i) {
    args.push_back(win32::text_bytes(wide[i]));
  }
  ::LocalFree(wide);
  return args;
}

}  // namespace khprune
