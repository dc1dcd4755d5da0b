/*
 * Joins the real platform, a console over it and the command line, and returns run_program's
 * result as the exit status.
 */
#include "console/console.h"
#include "main/run.h"
#include "main/standard_streams.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  const khprune::Platform platform = khprune::real_platform();
  const khprune::Console console = khprune::standard_console(platform);
  return khprune::run_program(platform, console, khprune::command_line_arguments(argc, argv));
}
