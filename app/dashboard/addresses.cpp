#include "app/dashboard/addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <map>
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

// The names that container engines, VM managers and overlay networks give
// the links they make. Their addresses lead into the computer's own
// guests, never to a phone on the Wi-Fi.
bool softwareLinkName(const std::string& name) {
  static constexpr std::string_view kPrefixes[] = {
      "docker",  "veth", "virbr",   "lxcbr", "lxdbr",     "podman", "cni",
      "flannel", "cali", "vboxnet", "vmnet", "tailscale", "zt",
  };
  for (const std::string_view prefix : kPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  // Docker names a network's bridge "br-" and the first 12 hex digits of the
  // network's id; a bridge the user made ("br0", "br-lan") stays.
  static const std::regex dockerNetwork("br-[0-9a-f]{12}");
  return std::regex_match(name, dockerNetwork);
}

}  // namespace

// Names alone cannot tell: a card may be renamed ("lan0"), and a bridge of
// bridged VMs, a bond or a VLAN is often the very interface that holds the
// home address. So the kind of link decides first, the name only for the
// software links that look like any other Ethernet.
bool facesHome(const std::string& name, unsigned flags, const InterfaceFacts& facts) {
  if ((flags & IFF_UP) == 0 || (flags & IFF_LOOPBACK) != 0) return false;
  if (facts.type == ARPHRD_LOOPBACK || facts.type == ARPHRD_NONE) return false;
  if (facts.tunFlags || facts.devtype == "wireguard") return false;
  return !softwareLinkName(name);
}

bool privateIPv4(std::string_view address) {
  static const std::regex pattern(R"(^(10\.|192\.168\.|172\.(1[6-9]|2[0-9]|3[01])\.))");
  return std::regex_search(address.begin(), address.end(), pattern);
}

std::vector<std::string> privateAddresses(const std::vector<InterfaceAddress>& entries) {
  std::vector<const InterfaceAddress*> chosen;
  for (const InterfaceAddress& entry : entries) {
    if (entry.family == AF_INET && facesHome(entry.name, entry.flags, entry.facts) &&
        privateIPv4(entry.address)) {
      chosen.push_back(&entry);
    }
  }
  // A physical card is where the home network most likely is; a bridge or
  // a bond over it comes after, in case the card carries the address itself.
  std::stable_partition(chosen.begin(), chosen.end(),
                        [](const InterfaceAddress* entry) { return entry->facts.device; });
  std::vector<std::string> result;
  for (const InterfaceAddress* entry : chosen) result.push_back(entry->address);
  return result;
}

std::vector<std::string> addresses() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return {};
  const std::unique_ptr<ifaddrs, FreeInterfaces> list(raw);
  std::map<std::string, InterfaceFacts> facts;  // read once per interface
  std::vector<InterfaceAddress> entries;
  for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if (it->ifa_name == nullptr) continue;
    auto host = numericHost(it->ifa_addr);
    if (!host) continue;
    const std::string name = it->ifa_name;
    auto known = facts.find(name);
    if (known == facts.end()) known = facts.emplace(name, interfaceFacts(name)).first;
    entries.push_back({name, it->ifa_flags, AF_INET, std::move(*host), known->second});
  }
  return privateAddresses(entries);
}

}  // namespace dovra
