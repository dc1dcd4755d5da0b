// Reading one line from a C stream, shared by both platform files.
#pragma once

#include <cstdio>
#include <string>

namespace khprune {

struct StdioLine {
  std::string line;       // without its line feed
  bool read_any = false;  // false at end of input
  bool failed = false;    // the stream reported an error
};

// Reads up to and without the next line feed.
inline StdioLine read_stdio_line(std::FILE* stream) {
  StdioLine result;
  for (;;) {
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
