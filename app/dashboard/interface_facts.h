#pragma once

// What sysfs tells of a network interface, for the address list to judge
// whether the interface faces the home network.
//
// Threading: any thread; interfaceFacts() reads files and may block briefly.

#include <filesystem>
#include <string>

namespace dovra {

// What sysfs says of one network interface (/sys/class/net/<name>).
struct InterfaceFacts {
  int type = -1;          // the `type` file: ARPHRD_ETHER, ARPHRD_NONE, ...; -1 when unread
  bool device = false;    // a `device` link: a card on a bus (PCI, USB, SDIO)
  bool tunFlags = false;  // a `tun_flags` file: a tun or tap device
  std::string devtype;    // DEVTYPE= in `uevent`: "bridge", "bond", "vlan", "wireguard", ...
};

// The facts of interface `name` read under `root`, the folder that holds
// one folder per interface. Never fails: what cannot be read stays at its
// default (an interface that vanished meanwhile has all defaults).
InterfaceFacts interfaceFacts(const std::string& name,
                              const std::filesystem::path& root = "/sys/class/net");

}  // namespace dovra
