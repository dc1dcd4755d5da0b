/*
 * Turns errno into the program's error record, and carries write and fsync through interruptions
 * so that callers get a Result.
 */
#include "platform/linux/common.h"
#include "platform/platform_parts.h"

#include <cstring>

namespace khprune::posix {

IoError os_error(int code) {
  char buffer[256] = {};
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return system_error(code, os_error_kind(code), text != nullptr ? text : "");
}

IoError last_error() { return os_error(errno); }

Result<> retrying_write(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = retrying([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) {
      return last_error();
    }
    // Without this, a write that accepts nothing would loop for ever, as the data would not
    // shrink.
    if (n == 0) {
      return write_zero();
    }
    // After 4 of 10 bytes are taken, the next round writes the other 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<> fsync_retrying(int fd) {
  if (retrying([&] { return ::fsync(fd); }) != 0) {
    return last_error();
  }
  return {};
}

}  // namespace khprune::posix
