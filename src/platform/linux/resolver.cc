// Host names and addresses on Linux, through the system's resolver.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_parts.h"
#include "platform/socket_address.h"

namespace khprune {

namespace posix {
namespace {

// Turns a host name into its addresses and an address back into a name, each by one blocking call
// to the system's resolver. A failed lookup of any kind comes back as nothing, without its reason.
std::optional<std::vector<IpAddress>> resolve_host(const std::string& host) {
  addrinfo hints{};
  // Without a socket type getaddrinfo lists an address once for each type, so addresses would
  // repeat.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) {
    return std::nullopt;
  }
  std::vector<IpAddress> addresses = ip_addresses_of(result);
  ::freeaddrinfo(result);
  return addresses;
}

std::optional<std::string> reverse_lookup(const IpAddress& address) {
  sockaddr_storage storage{};
  const auto length = static_cast<socklen_t>(to_socket_address(address, storage));
  char host[1024] = {};
  char service[32] = {};
  // NI_NAMEREQD makes an address without a name fail instead of coming back as digits;
  // NI_NUMERICSERV spares a service lookup.
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&storage), length, host, sizeof host, service,
                    sizeof service, NI_NAMEREQD | NI_NUMERICSERV) != 0) {
    return std::nullopt;
  }
  return std::string(host);
}

}  // namespace
}  // namespace posix

void add_resolver_operations(Platform& p) {
  p.resolve = posix::resolve_host;
  p.reverse_name = posix::reverse_lookup;
}

}  // namespace khprune
