// Host names and addresses on Windows, through the system's resolver.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_parts.h"
#include "platform/windows/common.h"
#include "platform/socket_address.h"

namespace khprune {

namespace win32 {
namespace {

// Sockets are started once, before the first lookup of the run, whichever
// lookup that is.
bool start_sockets() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

std::optional<std::vector<IpAddress>> resolve_host(const std::string& host) {
  // Without sockets the lookup fails, as one that finds nothing does.
  if (!start_sockets()) {
    return std::nullopt;
  }
  ADDRINFOW hints{};
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* result = nullptr;
  const std::wstring wide_host = to_wide(host);
  if (::GetAddrInfoW(wide_host.c_str(), nullptr, &hints, &result) != 0) {
    return std::nullopt;
  }
  std::vector<IpAddress> addresses = ip_addresses_of(result);
  ::FreeAddrInfoW(result);
  return addresses;
}

std::optional<std::string> reverse_lookup(const IpAddress& address) {
  if (!start_sockets()) {
    return std::nullopt;
  }
  sockaddr_storage storage{};
  const int length = to_socket_address(address, storage);
  wchar_t host[1024] = {};
  wchar_t service[32] = {};
  if (::GetNameInfoW(reinterpret_cast<const sockaddr*>(&storage), length, host, 1024, service, 32,
                     NI_NAMEREQD | NI_NUMERICSERV) != 0) {
    return std::nullopt;
  }
  return text_bytes(host);
}

}  // namespace
}  // namespace win32

void add_resolver_operations(Platform& p) {
  p.resolve = win32::resolve_host;
  p.reverse_name = win32::reverse_lookup;
}

}  // namespace khprune
