/*
 * Makes error records and renders them as one-line descriptions, in a form that depends on whether
 * there is an OS code.
 */
#include "platform/io_error.h"

#include <utility>

namespace khprune {

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Escaped so that the closing quote stays unambiguous: a"b becomes "a\"b".
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

IoError fixed_error(std::string kind, std::string message) {
  return IoError{std::nullopt, std::move(kind), std::move(message)};
}

std::string describe(const IoError& error) {
  if (error.code) {
    return "Os { code: " + std::to_string(*error.code) + ", kind: " + error.kind +
           ", message: " + quoted(error.message) + " }";
  }
  return "Error { kind: " + error.kind + ", message: " + quoted(error.message) + " }";
}

}  // namespace khprune
