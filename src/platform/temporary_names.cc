/*
 * Makes one candidate name per call without touching the file system; whether the name is free
 * shows only when with_temporary_name tries to create it.
 */
#include "platform/temporary_names.h"

#include <random>
#include <string>

namespace khprune {

std::filesystem::path temporary_name(const std::filesystem::path& base) {
  static std::random_device source;
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix = ".khprune-";
  for (int i = 0; i < 6; ++i) {
    suffix += digits[source() % 36];
  }
  std::filesystem::path name = base;
  // Appends to the last path component, where /= would put the suffix in a component below it.
  name += suffix;
  return name;
}

}  // namespace khprune
