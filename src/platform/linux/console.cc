// Standard input and output on Linux, the signals held during a save, and
// the process's set-up: signals that must become errors are ignored.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/linux/common.h"
#include "platform/platform_parts.h"
#include "platform/stdio_line.h"

namespace khprune {

namespace posix {
namespace {

// The signals a user or the system sends to end a program; they wait while held.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int ending : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaddset(&set, ending);
  }
  return set;
}

Result<std::shared_ptr<void>> hold_signals() {
  const sigset_t held = ending_signals();
  auto previous = std::make_shared<sigset_t>();
  if (::sigprocmask(SIG_BLOCK, &held, previous.get()) != 0) {
    return last_error();
  }
  // Restoring the mask delivers what came meanwhile. It cannot fail with a
  // mask this process had itself, and there is nobody to tell if it did.
  return std::shared_ptr<void>(
      nullptr, [previous](void*) { (void)::sigprocmask(SIG_SETMASK, previous.get(), nullptr); });
}

// Standard input is read through stdio, which keeps what it read past a line.
Result<std::string> read_stdin(std::size_t max) {
  StdioLine read = read_stdio_line(stdin, max);
  if (read.failed) {
    return last_error();
  }
  return std::move(read.bytes);
}

// Both streams are written with write(2), so a failure (a full disk, a
// reader that has gone) is seen with its errno.
Result<> write_standard_stream(Stream stream, std::string_view bytes) {
  return retrying_write(stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO, bytes);
}

}  // namespace
}  // namespace posix

void set_up_process() {
  // A reader that has gone must give EPIPE, not end the process, and a size
  // limit must give EFBIG, so that both reach the error handling.
  (void)::signal(SIGPIPE, SIG_IGN);
  (void)::signal(SIGXFSZ, SIG_IGN);
}

void add_console_operations(Platform& p) {
  p.read_stream = posix::read_stdin;
  p.write_stream = posix::write_standard_stream;
  p.hold_signals = posix::hold_signals;
}

}  // namespace khprune
