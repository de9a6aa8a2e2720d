#pragma once

// The computer's private IPv4 addresses, the ones a phone on the home network
// can reach and that the pairing code may name.
//
// Threading: call on the main thread (addresses() makes blocking system
// calls); the filters are pure and may run anywhere.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dovra {

// One entry of the system's interface list, its address already formatted
// as numeric host text.
struct InterfaceAddress {
  std::string name;     // interface name, "enp3s0"
  int family = 0;       // AF_INET, AF_INET6, ...
  std::string address;  // "192.168.1.20"
};

// True for the names of wired and wireless network cards: those that begin
// with "en", "eth" or "wl" (case-sensitive).
bool pairableInterface(std::string_view name);

// True for texts that begin with one of the three RFC 1918 prefixes:
// "10.", "192.168." or "172.16." up to "172.31.".
bool privateIPv4(std::string_view address);

// The addresses of the IPv4 entries on pairable interfaces that are private,
// in the order given; duplicates are kept.
std::vector<std::string> privateAddresses(const std::vector<InterfaceAddress>& entries);

// privateAddresses() over the system's interface list, in system order.
// Never fails: an empty list when nothing qualifies or the system call fails.
std::vector<std::string> addresses();

// Where the window and the alerts take the address list from: addresses()
// in the product, a fixed list in tests.
using AddressSource = std::function<std::vector<std::string>()>;

}  // namespace dovra
