// Reading one line from a C stream, shared by both platform files.
#pragma once

#include <cstdio>
#include <string>

namespace khprune {

struct StdioLine {
  std::string line;       // without its line feed
  bool read_any = false;  // false at end of input
  bool failed = false;    // the stream reported an error
  bool too_long = false;  // stopped after `max_bytes` with no line feed
};

// Reads up to and without the next line feed, but no more than `max_bytes`.
inline StdioLine read_stdio_line(std::FILE* stream, std::size_t max_bytes) {
  StdioLine result;
  for (;;) {
    if (result.line.size() == max_bytes) {
      result.too_long = true;
      return result;
    }
    const int c = std::getc(stream);
    if (c == EOF) {
      result.failed = std::ferror(stream) != 0;
      return result;
    }
    result.read_any = true;
    if (c == '\n') {
      return result;
    }
    result.line.push_back(static_cast<char>(c));
  }
}

}  // namespace khprune
