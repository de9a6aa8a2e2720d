#pragma once

// The computer's private IPv4 addresses, the ones a phone on the home network
// can reach and that the pairing code may name.
//
// Threading: call addresses() on the main thread (it makes blocking system
// calls and reads sysfs); the filters are pure and may run anywhere.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dashboard/interface_facts.h"

namespace dovra {

// One entry of the system's interface list, its address already formatted
// as numeric host text, with the facts of its interface.
struct InterfaceAddress {
  std::string name;     // interface name, "enp3s0"
  unsigned flags = 0;   // IFF_UP, IFF_LOOPBACK, ... as getifaddrs gives them
  int family = 0;       // AF_INET, AF_INET6, ...
  std::string address;  // "192.168.1.20"
  InterfaceFacts facts;
};

// False for the interfaces that never face the home network: those that are
// down, loopback, tunnels without a link layer (tun, WireGuard), tap devices,
// and the links that container, VM and overlay-network software makes
// (docker0, Docker's br-<12 hex digits>, veth…, virbr…, tailscale0, zt…).
// True for every other: cards under any name, bridges, bonds, VLANs, USB
// tethering.
bool facesHome(const std::string& name, unsigned flags, const InterfaceFacts& facts);

// True for texts that begin with one of the three RFC 1918 prefixes:
// "10.", "192.168." or "172.16." up to "172.31.".
bool privateIPv4(std::string_view address);

// The addresses of the IPv4 entries that are private on interfaces that face
// the home network: first those of physical cards (facts.device), then the
// others (bridges, bonds, VLANs, ...), each group in the order given.
// Duplicates are kept.
std::vector<std::string> privateAddresses(const std::vector<InterfaceAddress>& entries);

// privateAddresses() over the system's interface list, in system order,
// with each interface's facts from sysfs. Never fails: an empty list when
// nothing qualifies or the system call fails.
std::vector<std::string> addresses();

// Where the window and the alerts take the address list from: addresses()
// in the product, a fixed list in tests.
using AddressSource = std::function<std::vector<std::string>()>;

}  // namespace dovra
