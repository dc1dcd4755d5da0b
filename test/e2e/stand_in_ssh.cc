// A stand-in for ssh in tests, where the real one cannot be run (under
// Wine) or must misbehave. It appends its arguments to "ssh-args" beside
// itself, one per line and a blank line after them, then acts as the file
// "ssh-answer" beside it says. Its first line is one of
//   status N   writes the lines that follow, those that start with "err:"
//              to standard error without the prefix, and ends with status N
//   hang       waits for an hour
//   flood      writes to standard output without end
// or "read-input", which reads standard input to its end first and then
// goes on with the next line as the first.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const std::filesystem::path here = std::filesystem::path(argv[0]).parent_path();
  {
    std::ofstream log(here / "ssh-args", std::ios::app | std::ios::binary);
    for (int i = 1; i < argc; ++i) {
      log << argv[i] << '\n';
    }
    log << '\n';
  }
  std::ifstream answer(here / "ssh-answer", std::ios::binary);
  std::string mode;
  std::getline(answer, mode);
  if (mode == "read-input") {
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    std::getline(answer, mode);
  }
  if (mode == "hang") {
    std::this_thread::sleep_for(std::chrono::hours(1));
    return 0;
  }
  if (mode == "flood") {
    const std::string block(4096, 'x');
    for (;;) {
      if (std::fwrite(block.data(), 1, block.size(), stdout) != block.size()) {
        return 1;
      }
    }
  }
  int status = 0;
  if (mode.rfind("status ", 0) == 0) {
    status = std::stoi(mode.substr(7));
  }
  std::string line;
  while (std::getline(answer, line)) {
    if (line.rfind("err:", 0) == 0) {
      std::fprintf(stderr, "%s\n", line.c_str() + 4);
    } else {
      std::fprintf(stdout, "%s\n", line.c_str());
    }
  }
  std::fflush(stdout);
  return status;
}
