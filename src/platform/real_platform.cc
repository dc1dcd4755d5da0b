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
  return p;
}

}  // namespace khprune
