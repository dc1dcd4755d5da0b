/*
 * Parses text on both sides of an `ssh -G` call without running anything itself: it turns a target
 * into argument words, and the printed answer into a view. For use without a view, it also takes a
 * host and port out of the target directly. The question and the direct reading share one parser
 * for [host]:port, so they agree on that form. Input that does not fit gives an empty optional,
 * except in the direct reading, which falls back to the text as a whole.
 */
#include "targets/ssh_answer.h"

#include "text/unicode.h"

namespace khprune {

namespace {

std::optional<std::uint32_t> parse_port(std::string_view text) {
  // Five digits are enough for 65535, and the cap keeps the sum at 99999 or less, so it cannot
  // overflow. Leading zeros pass: "00022" gives 22.
  if (text.empty() || text.size() > 5) {
    return std::nullopt;
  }
  std::uint32_t port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port == 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

// "[host]:port" as ssh writes a host on another port; none for other text.
std::optional<TypedHost> bracketed_host_and_port(std::string_view text) {
  // For "[omega]:2222" the bracket closes at 6, the host is the 5 characters from 1, and the port
  // starts at 8. A close below 2 means an empty host, and the length test must come before the
  // character after the bracket is read.
  const std::size_t close = text.find(']');
  if (text.empty() || text.front() != '[' || close == std::string_view::npos || close < 2 ||
      close + 1 >= text.size() || text[close + 1] != ':') {
    return std::nullopt;
  }
  const std::optional<std::uint32_t> port = parse_port(text.substr(close + 2));
  if (!port) {
    return std::nullopt;
  }
  return TypedHost{std::string(text.substr(1, close - 1)), port};
}

constexpr std::string_view k_url_scheme = "ssh://";

// host[:port] or [host]:port of an ssh:// URL, its user@ taken off.
TypedHost url_host(std::string_view url) {
  // Callers must have checked the scheme, since its length is cut off unseen. The path goes next,
  // so that an '@' or ':' in it cannot be taken for part of the host.
  std::string_view authority = url.substr(k_url_scheme.size());
  authority = authority.substr(0, authority.find('/'));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (auto bracketed = bracketed_host_and_port(authority)) {
    return *bracketed;
  }
  if (!authority.empty() && authority.front() == '[' && authority.back() == ']') {
    return TypedHost{std::string(authority.substr(1, authority.size() - 2)), std::nullopt};
  }
  const std::size_t colon = authority.find(':');
  // Only a lone colon separates a port; two or more mean a bare IPv6 address, which stays whole. A
  // bad port also leaves the text whole: "a:0" becomes the host.
  if (colon != std::string_view::npos && authority.find(':', colon + 1) == std::string_view::npos) {
    if (auto port = parse_port(authority.substr(colon + 1))) {
      return TypedHost{std::string(authority.substr(0, colon)), port};
    }
  }
  return TypedHost{std::string(authority), std::nullopt};
}

// Characters that make a target a pattern, a marker or a list in
// known_hosts, or more than one word to ssh.
bool holds_pattern_or_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Unsigned, because bytes from 0x80 up could otherwise be negative and pass for control
    // characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F ||
        std::string_view("*?!#,|").find(static_cast<char>(c)) != std::string_view::npos) {
      return true;
    }
    if (white_space_length_at(text.substr(i)) > 0) {
      return true;
    }
    ++i;
  }
  return false;
}

bool is_key_word(std::string_view key) {
  if (key.empty()) {
    return false;
  }
  for (const char c : key) {
    // (ssh 9.2 writes one key with a capital: canonicalizePermittedcnames.)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> file_list(std::string_view value) {
  std::vector<std::string> files;
  std::size_t start = 0;
  while (start < value.size()) {
    const std::size_t space = value.find(' ', start);
    const std::size_t end = space == std::string_view::npos ? value.size() : space;
    // Skips the empty pieces that leading, doubled or trailing spaces produce, so " /g1  /g2 "
    // gives two files.
    if (end > start) {
      files.emplace_back(value.substr(start, end - start));
    }
    start = end + 1;
  }
  // "none" turns the files off.
  if (files.size() == 1 && files.front() == "none") {
    files.clear();
  }
  return files;
}

}  // namespace

std::optional<std::vector<std::string>> ssh_question(std::string_view target) {
  // The empty test must come first, since front() needs a character.
  if (target.empty() || target.front() == '-' || target.front() == '@' || !is_valid_utf8(target) ||
      holds_pattern_or_blank(target)) {
    return std::nullopt;
  }
  if (auto bracketed = bracketed_host_and_port(target)) {
    // The checks above saw only the leading '[', so the host inside needs its own. It is never
    // empty here, because the bracket parser refuses "[]:22".
    if (bracketed->host.find_first_of("[]@") != std::string::npos ||
        bracketed->host.front() == '-') {
      return std::nullopt;
    }
    // The "--" ends ssh's options, so the host after it is read as a destination.
    return std::vector<std::string>{"-p", std::to_string(*bracketed->port), "--", bracketed->host};
  }
  // A bracket anywhere else (an address literal such as [2001:db8::7]) is
  // not a destination ssh takes; inside a URL it is.
  if (!target.starts_with(k_url_scheme) && target.find_first_of("[]") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::vector<std::string>{"--", std::string(target)};
}

// One malformed line or bad port rejects the whole answer, while unknown keys and keys without a
// value are passed over. When a key repeats, the later line replaces the earlier value.
std::optional<SshView> parse_ssh_answer(std::string_view answer) {
  if (!is_valid_utf8(answer)) {
    return std::nullopt;
  }
  SshView view;
  bool has_hostname = false;
  bool has_port = false;
  std::size_t start = 0;
  while (start < answer.size()) {
    const std::size_t feed = answer.find('\n', start);
    std::string_view line = answer.substr(
        start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    // Moves on before the checks below, so that the `continue` for an empty line cannot repeat the
    // same line.
    start = feed == std::string_view::npos ? answer.size() : feed + 1;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.empty()) {
      continue;
    }
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    const std::string_view value =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (!is_key_word(word)) {
      return std::nullopt;
    }
    const std::string key = ascii_lower(word);
    if (key == "hostname" && !value.empty()) {
      view.hostname = std::string(value);
      has_hostname = true;
    } else if (key == "port") {
      const std::optional<std::uint32_t> port = parse_port(value);
      if (!port) {
        return std::nullopt;
      }
      view.port = *port;
      has_port = true;
    } else if (key == "hostkeyalias" && !value.empty() && value != "none") {
      view.host_key_alias = std::string(value);
    } else if (key == "userknownhostsfile") {
      view.user_files = file_list(value);
    } else if (key == "globalknownhostsfile") {
      view.global_files = file_list(value);
    }
  }
  // The view's port starts at 22, so only the flag tells a port that was given from the default.
  if (!has_hostname || !has_port) {
    return std::nullopt;
  }
  return view;
}

TypedHost typed_host(std::string_view target) {
  if (auto bracketed = bracketed_host_and_port(target)) {
    return *bracketed;
  }
  if (target.starts_with(k_url_scheme)) {
    return url_host(target);
  }
  // user@host, as typed to ssh; a marker such as @revoked is no user.
  if (const std::size_t at = target.rfind('@');
      at != std::string_view::npos && at > 0 && at + 1 < target.size()) {
    return TypedHost{std::string(target.substr(at + 1)), std::nullopt};
  }
  return TypedHost{std::string(target), std::nullopt};
}

}  // namespace khprune
