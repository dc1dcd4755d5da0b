/*
 * Writes what the dialogues share about entries: a heading followed by one formatted line per
 * match, and the count that closes a removal.
 */
#include "dialogue/listing.h"

#include <string>

namespace khprune {

void list_matches(const Console& console, std::string_view heading,
                  const std::vector<HostMatch>& matches) {
  console.write_out(heading);
  for (const HostMatch& match : matches) {
    console.write_out(format_match_line(match));
  }
}

void report_removed(const Console& console, std::size_t count) {
  console.write_out("Removed " + std::to_string(count) + " entries from known_hosts.\n");
}

}  // namespace khprune
