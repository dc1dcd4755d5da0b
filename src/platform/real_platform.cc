/*
 * Builds the platform record: process setup runs first, then each part adds its own operations to
 * one object, and the clock and pause are filled in here.
 */
#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "platform/platform_parts.h"

namespace khprune {

Platform real_platform() {
  set_up_process();
  Platform p;
  add_console_operations(p);
  add_file_operations(p);
  add_resolver_operations(p);
  add_crypto_operations(p);
  add_program_operations(p);
  p.steady_now = [] { return std::chrono::steady_clock::now(); };
  p.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return p;
}

}  // namespace khprune
