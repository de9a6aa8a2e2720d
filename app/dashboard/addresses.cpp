#include "app/dashboard/addresses.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <memory>
#include <optional>
#include <regex>

namespace dovra {
namespace {

struct FreeInterfaces {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

// Only IPv4 entries get here, so the address is a sockaddr_in.
std::optional<std::string> numericHost(const sockaddr* address) {
  std::array<char, NI_MAXHOST> host{};
  if (::getnameinfo(address, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0,
                    NI_NUMERICHOST) != 0) {
    return std::nullopt;
  }
  return std::string(host.data());
}

}  // namespace

// Linux names its network cards after their kind and place: "enp3s0",
// "eno1" or "ens33" for Ethernet under predictable naming, "eth0" under the
// classic scheme, "wlp2s0" or "wlan0" for Wi-Fi. Loopback, bridges, tunnels
// and container links ("lo", "docker0", "br-…", "virbr0", "veth…", "tun0",
// "tap0", "wg0") start otherwise; a phone could not reach them anyway.
bool pairableInterface(std::string_view name) {
  return name.starts_with("en") || name.starts_with("eth") || name.starts_with("wl");
}

bool privateIPv4(std::string_view address) {
  static const std::regex pattern(R"(^(10\.|192\.168\.|172\.(1[6-9]|2[0-9]|3[01])\.))");
  return std::regex_search(address.begin(), address.end(), pattern);
}

std::vector<std::string> privateAddresses(const std::vector<InterfaceAddress>& entries) {
  std::vector<std::string> result;
  for (const InterfaceAddress& entry : entries) {
    if (entry.family == AF_INET && pairableInterface(entry.name) && privateIPv4(entry.address)) {
      result.push_back(entry.address);
    }
  }
  return result;
}

std::vector<std::string> addresses() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return {};
  const std::unique_ptr<ifaddrs, FreeInterfaces> list(raw);
  std::vector<InterfaceAddress> entries;
  for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if (it->ifa_name == nullptr || !pairableInterface(it->ifa_name)) continue;
    auto host = numericHost(it->ifa_addr);
    if (!host) continue;
    entries.push_back({it->ifa_name, AF_INET, std::move(*host)});
  }
  return privateAddresses(entries);
}

}  // namespace dovra
