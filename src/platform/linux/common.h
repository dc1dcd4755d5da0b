// What the Linux platform's files share: errors from errno, an owned
// descriptor, and calls retried after EINTR.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/platform.h"

namespace khprune::posix {

// Builds the error from errno; call right after the failing call.
IoError os_error(int code);
IoError last_error();

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }
  // Closes now and reports the error of close itself.
  Result<> close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
      return last_error();
    }
    return {};
  }

 private:
  int fd_;
};

// Retries a call that fails with EINTR; the call's result.
template <class Call>
auto retrying(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) {
      return result;
    }
  }
}

// Writes all of `data` at the descriptor's current offset.
Result<> retrying_write(int fd, std::string_view data);

Result<> fsync_retrying(int fd);

}  // namespace khprune::posix
