#include "targets/target_list.h"

#include <algorithm>
#include <string_view>

#include "console/console.h"
#include "platform/platform.h"
#include "targets/ip_text.h"
#include "text/unicode.h"

namespace khprune {

void sort_and_dedupe(TargetList& list) {
  // std::string compares through char_traits<char>, whose compare is memcmp
  // order: unsigned bytes, a prefix before the longer string.
  std::stable_sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

TargetList expand_target(const Platform& platform, const Console& console,
                         const std::string& target, std::string_view shown) {
  TargetList list{target};
  const std::string host_and_port = target + ":0";
  std::optional<std::vector<IpAddress>> addresses;
  if (auto literal = parse_socket_address_literal(host_and_port)) {
    addresses = std::vector<IpAddress>{*literal};
  } else if (target.empty()) {
    // Not asked: Windows takes an empty name for this computer's own
    // addresses, and elsewhere the lookup fails it; it fails on every platform.
  } else {
    // Cut at the last ':', which is the one just appended: the host is the
    // whole target.
    addresses = platform.resolve(target);
  }
  if (!addresses) {
    console.write_err("Failed to resolve '" + std::string(shown) + "'\n");
    return list;
  }
  for (const IpAddress& address : *addresses) {
    list.push_back(format_ip_address(address));
    // A name that is not text is dropped, as a target that is not text is
    // refused on the command line: every target is text.
    if (auto name = platform.reverse_name(address); name && is_valid_utf8(*name)) {
      const std::string short_name = name->substr(0, name->find('.'));
      list.push_back(*name);
      list.push_back(short_name);
    }
  }
  sort_and_dedupe(list);
  return list;
}

TargetList with_lower_case_spellings(const TargetList& list) {
  TargetList out;
  out.reserve(list.size() * 2);
  for (const std::string& text : list) {
    out.push_back(text);
    std::string lowered = ascii_lower(text);
    // Two spellings may lower to one ("Alpha", "ALPHA"): it is listed once.
    if (std::find(list.begin(), list.end(), lowered) == list.end() &&
        std::find(out.begin(), out.end(), lowered) == out.end()) {
      out.push_back(std::move(lowered));
    }
  }
  return out;
}

}  // namespace khprune
