// Another program on Linux: found in PATH's absolute folders, started with
// posix_spawn (no shell), its output read through pipes within the bounds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "platform/linux/common.h"
#include "platform/platform_parts.h"

// Finds a program by name and runs it as a child process, gathering its exit status and what it
// writes. A run makes two pipes, spawns the child, closes its own write ends, reads both pipes
// through one poll loop and then waits for the child to exit. Reading and waiting share one
// deadline, and a child still unreaped at the end is killed and reaped before the result is
// returned. add_program_operations puts both operations into the Platform, through which callers
// reach them.
extern char** environ;

namespace khprune {
namespace posix {
namespace {

// Entries are tried in PATH's order and the first match wins; with PATH unset nothing is found.
// For "/usr/bin::/bin" the pieces are "/usr/bin", an empty one that is skipped, and "/bin".
std::optional<std::filesystem::path> find_program(std::string_view name) {
  const char* const path = std::getenv("PATH");
  if (path == nullptr) {
    return std::nullopt;
  }
  std::error_code ignored;
  const std::filesystem::path here = std::filesystem::current_path(ignored);
  const std::string_view folders(path);
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = folders.find(':', start);
    const std::string_view folder = folders.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // An empty entry is the current folder, and so is any relative one
    // wherever the run is started.
    if (!folder.empty() && folder.front() == '/') {
      const std::filesystem::path candidate = std::filesystem::path(folder) / name;
      struct stat st {};
      // The regular file test is needed beside access, since X_OK also succeeds on a folder that
      // may be searched.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0 &&
          !std::filesystem::equivalent(std::filesystem::path(folder), here, ignored)) {
        return candidate;
      }
    }
    // Checked only after the folder was tried, because the last entry has no colon behind it.
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    start = colon + 1;
  }
}

// Milliseconds on the monotonic clock, so setting the system's time moves no deadline; 5 s and
// 250,000,000 ns give 5250.
std::int64_t now_ms() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// The spawned program's set-up: standard input from /dev/null, output into
// the pipes, and the signals this process ignores (SIGPIPE, SIGXFSZ) or
// holds back at their defaults again, as a program expects them.
struct Spawn {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  Spawn() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
  }
  // A copy would destroy the same two spawn objects a second time.
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;
  ~Spawn() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
};

// Failing to make the pipes or to start the program is an error; passing a bound is not, and shows
// only as a flag in the returned run.
Result<ProgramRun> run_program(const std::filesystem::path& program,
                               const std::vector<std::string>& args, const ProgramBounds& bounds) {
  std::array<int, 2> out_pipe{-1, -1};
  std::array<int, 2> err_pipe{-1, -1};
  // Close-on-exec keeps the pipes' own descriptors out of the program; the copies that dup2 makes
  // at 1 and 2 lack that flag and stay open.
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0) {
    return last_error();
  }
  Descriptor out_read(out_pipe[0]);
  Descriptor out_write(out_pipe[1]);
  if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
    return last_error();
  }
  Descriptor err_read(err_pipe[0]);
  Descriptor err_write(err_pipe[1]);

  Spawn spawn;
  ::posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&spawn.actions, out_write.get(), 1);
  ::posix_spawn_file_actions_adddup2(&spawn.actions, err_write.get(), 2);
  // Ignored signals and the blocked mask both outlive an exec, so each is reset here; the two
  // flags set below are what make posix_spawn apply these sets.
  sigset_t defaults;
  ::sigemptyset(&defaults);
  ::sigaddset(&defaults, SIGPIPE);
  ::sigaddset(&defaults, SIGXFSZ);
  sigset_t none;
  ::sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
  ::posix_spawnattr_setsigmask(&spawn.attributes, &none);
  ::posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // These pointers borrow from `name` and `args`, which must stay unchanged until the spawn
  // returns; the list must end in a null pointer.
  std::vector<char*> argv;
  const std::string name = program.string();
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns its error number rather than setting errno, hence os_error and not
  // last_error.
  if (const int failed = ::posix_spawn(&pid, name.c_str(), &spawn.actions, &spawn.attributes,
                                       argv.data(), environ);
      failed != 0) {
    return os_error(failed);
  }
  // Only the program holds the write ends now: their end is its end.
  (void)out_write.close();
  (void)err_write.close();

  ProgramRun run;
  const std::int64_t deadline = now_ms() + bounds.max_time.count();
  std::array<pollfd, 2> watched{{{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}}};
  std::array<std::string*, 2> into{&run.out, &run.err};
  std::array<char, 4096> buffer{};
  bool ended = false;
  while (watched[0].fd >= 0 || watched[1].fd >= 0) {
    // Worked out afresh each round, so a program that keeps trickling output gains no time: with
    // 1000 ms allowed and 700 gone, poll waits 300 at most.
    const std::int64_t left = deadline - now_ms();
    if (left <= 0) {
      run.timed_out = true;
      break;
    }
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(left));
    if (ready < 0 && errno != EINTR) {
      break;
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) {
        continue;
      }
      const ssize_t got =
          retrying([&] { return ::read(watched[i].fd, buffer.data(), buffer.size()); });
      // End of output or a failed read retires this pipe: poll skips negative descriptors, and the
      // loop ends once both are -1.
      if (got <= 0) {
        watched[i].fd = -1;
        continue;
      }
      // Never underflows, as no more than `room` is appended. With a bound of 10000 and 8192 bytes
      // held, a read of 4096 adds 1808 and overflows; output of exactly the bound does not.
      const std::size_t room = bounds.max_output - into[i]->size();
      const auto taken = static_cast<std::size_t>(got);
      into[i]->append(buffer.data(), std::min(taken, room));
      if (taken > room) {
        run.overflowed = true;
        ended = true;
        break;
      }
    }
    if (ended) {
      break;
    }
  }
  // A program that closed its output may still run: it too has the time bound.
  int status = 0;
  bool reaped = false;
  // WNOHANG keeps the wait from blocking past the deadline; the child is asked about every 2 ms or
  // so.
  while (!run.timed_out && !run.overflowed) {
    const pid_t done = retrying([&] { return ::waitpid(pid, &status, WNOHANG); });
    if (done == pid) {
      reaped = true;
      break;
    }
    if (done < 0) {
      return last_error();
    }
    if (now_ms() >= deadline) {
      run.timed_out = true;
      break;
    }
    const struct timespec pause { 0, 2'000'000 };
    ::nanosleep(&pause, nullptr);
  }
  // Reached after a bound was passed. The blocking wait after SIGKILL leaves no zombie, and
  // `status` stays empty, as it does for a program that a signal ended.
  if (!reaped) {
    ::kill(pid, SIGKILL);
    retrying([&] { return ::waitpid(pid, &status, 0); });
  } else if (WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  return run;
}

}  // namespace
}  // namespace posix

void add_program_operations(Platform& p) {
  p.find_program = posix::find_program;
  p.run_program = posix::run_program;
}

}  // namespace khprune
