// What ssh itself makes of a destination: the question put to `ssh -G` and
// its answer, and the host and port in a target as typed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace khprune {

// The host and port ssh would use for a destination, and the known-hosts
// files it would read, after every Host and Match block of its
// configuration.
struct SshView {
  std::string hostname;                       // lower-cased by ssh
  std::optional<std::string> host_key_alias;  // the name its keys are stored under
  std::uint32_t port = 22;
  // UserKnownHostsFile, then GlobalKnownHostsFile, in ssh's order.
  std::vector<std::string> user_files;
  std::vector<std::string> global_files;

  bool operator==(const SshView&) const = default;
};

// The words after `ssh -G` for a target that ssh would take as a
// destination: a host name or address with an optional user@, an
// ssh://[user@]host[:port] URL, or [host]:port (asked as -p PORT -- host).
// None for anything else: a target that is empty, starts with '-' or '@',
// or holds a pattern or marker character or white space.
std::optional<std::vector<std::string>> ssh_question(std::string_view target);

// The view in ssh's answer, one "key value" line each; none when the
// answer is not that form (no hostname, no port, or a line that is no
// such pair).
std::optional<SshView> parse_ssh_answer(std::string_view answer);

// The host and port a target names by itself: [host]:port, an ssh:// URL,
// user@host (taken apart at the last '@'), or the whole target.
struct TypedHost {
  std::string host;
  std::optional<std::uint32_t> port;
};
TypedHost typed_host(std::string_view target);

}  // namespace khprune
