// An in-memory platform for unit tests: files, scripted answers and resolver
// tables; it records what was touched and can be told to fail.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace khprune {

struct FakePlatform {
  // Files by path text; a stamp changes whenever a file's bytes change.
  std::map<std::string, std::string> files;
  std::set<std::string> directories;
  std::optional<std::filesystem::path> home = std::filesystem::path("/home/u");

  std::deque<ReadLineResult> answers;  // read_line takes the next; empty = end of input
  std::function<void()> before_answer;  // runs when an answer is read
  std::string out;
  std::string err;
  std::string transcript;  // out and err in the order written

  std::map<std::string, std::vector<IpAddress>> forward;  // absent host = lookup fails
  std::vector<std::pair<IpAddress, std::string>> reverse;
  std::vector<std::string> resolved;  // hosts passed to resolve
  int reverse_calls = 0;

  std::vector<std::pair<std::string, std::string>> copies;  // (from, to)
  std::vector<std::string> writes;                          // paths rewritten
  std::optional<IoError> fail_copy;
  std::optional<IoError> fail_write;
  std::optional<IoError> fail_flush;

  Platform platform();

 private:
  std::map<std::string, int> versions_;
};

IpAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
IpAddress ipv6(std::string_view text);  // must parse

}  // namespace khprune
