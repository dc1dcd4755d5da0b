#include "main/run.h"
#include "main/standard_streams.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  const khprune::Platform platform = khprune::with_standard_streams(khprune::real_platform());
  return khprune::run_program(platform, khprune::command_line_arguments(argc, argv));
}
