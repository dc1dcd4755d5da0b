#include "targets/run_targets.h"

#include "text/unicode.h"

namespace khprune {

TargetList targets_for(const Platform& platform, const Console& console, const std::string& target,
                       const std::optional<SshView>& view) {
  const TypedHost typed = typed_host(target);
  std::string host = typed.host;
  std::optional<std::uint32_t> port = typed.port;
  TargetList names;
  if (view) {
    host = view->hostname;
    port = view->port;
    if (view->host_key_alias) {
      names.push_back(*view->host_key_alias);
    }
  }
  names.push_back(host);
  // The remark names the host looked up, or the target itself where that
  // is all it is (ssh only lowered its letters).
  const std::string shown = ascii_lower(host) == ascii_lower(typed.host) ? typed.host : host;
  TargetList list = expand_target(platform, console, host, shown);
  list.insert(list.end(), names.begin(), names.end());
  // On port 22 ssh stores the bare name.
  if (port && *port != 22) {
    TargetList at_port;
    for (const std::string& name : list) {
      at_port.push_back("[" + name + "]:" + std::to_string(*port));
    }
    if (typed.port) {
      list.clear();
    }
    list.insert(list.end(), at_port.begin(), at_port.end());
  }
  list.push_back(target);
  sort_and_dedupe(list);
  return with_lower_case_spellings(list);
}

}  // namespace khprune
