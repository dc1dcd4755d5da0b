// Reading one line from a C stream, shared by both platform files.
#pragma once

#include <cstdio>
#include <string>

namespace khprune {

struct StdioLine {
  std::string bytes;    // up to and with the line feed, at most `max_bytes`
  bool failed = false;  // the stream reported an error
};

// Reads up to and with the next line feed, but no more than `max_bytes`.
inline StdioLine read_stdio_line(std::FILE* stream, std::size_t max_bytes) {
  StdioLine result;
  while (result.bytes.size() < max_bytes) {
    const int c = std::getc(stream);
    if (c == EOF) {
      result.failed = std::ferror(stream) != 0;
      return result;
    }
    result.bytes.push_back(static_cast<char>(c));
    if (c == '\n') {
      return result;
    }
  }
  return result;
}

}  // namespace khprune
