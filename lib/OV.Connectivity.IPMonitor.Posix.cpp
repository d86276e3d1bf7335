#include "OV.Connectivity.IPMonitor.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace OV {

std::vector<TLocalAddress> GetLocalAddressList() {
  std::vector<TLocalAddress> Addresses;
  ifaddrs* List = nullptr;
  if (getifaddrs(&List) != 0)
    return Addresses;
  for (const ifaddrs* Entry = List; Entry; Entry = Entry->ifa_next) {
    if (!Entry->ifa_addr)
      continue;
    char Text[INET6_ADDRSTRLEN] = {};
    const int Family = Entry->ifa_addr->sa_family;
    if (Family == AF_INET) {
      const auto* Address = reinterpret_cast<const sockaddr_in*>(Entry->ifa_addr);
      if (inet_ntop(AF_INET, &Address->sin_addr, Text, sizeof Text))
        Addresses.push_back({Text, TIPVersion::IPv4});
    } else if (Family == AF_INET6) {
      const auto* Address = reinterpret_cast<const sockaddr_in6*>(Entry->ifa_addr);
      if (inet_ntop(AF_INET6, &Address->sin6_addr, Text, sizeof Text))
        Addresses.push_back({Text, TIPVersion::IPv6});
    }
  }
  freeifaddrs(List);
  return Addresses;
}

} // namespace OV
