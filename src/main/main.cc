#include "main/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  const khprune::Platform platform = khprune::real_platform();
  return khprune::run_program(platform, khprune::command_line_arguments(argc, argv));
}
