#include "result/io_error.h"

#include <utility>

#include "text/unicode.h"

namespace khprune {

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

IoError system_error(std::int64_t code, std::string kind, std::string message) {
  if (is_valid_utf8(message)) {
    const std::string_view kept = trim_white_space(message);
    message.resize(static_cast<std::size_t>(kept.data() - message.data()) + kept.size());
  }
  return IoError{code, std::move(kind), std::move(message)};
}

IoError fixed_error(std::string kind, std::string message) {
  return IoError{std::nullopt, std::move(kind), std::move(message)};
}

IoError write_zero() { return fixed_error("WriteZero", "failed to write whole buffer"); }

IoError not_utf8() { return fixed_error("InvalidData", "stream did not contain valid UTF-8"); }

IoError changed_since_read() {
  return fixed_error("Other", "known_hosts changed since it was read; nothing was removed");
}

IoError backup_left_behind(IoError error, const std::string& shown_path) {
  error.follow_up = "The incomplete backup could not be removed: " + shown_path + "\n";
  return error;
}

std::string describe(const IoError& error) {
  if (error.code) {
    return "Os { code: " + std::to_string(*error.code) + ", kind: " + error.kind +
           ", message: " + quoted(error.message) + " }";
  }
  return "Error { kind: " + error.kind + ", message: " + quoted(error.message) + " }";
}

}  // namespace khprune
