/*
 * Checks which interface addresses are offered for pairing, in what order, and how the facts about
 * an interface are read from a folder tree. The `k...` facts below serve both sides: they are
 * input to `privateAddresses` in the first two tests and the expected result of `interfaceFacts`
 * in the third, so changing one affects both. `on` builds an entry on a running IPv4 card unless
 * told otherwise, so a row spells out just what sets it apart. No result depends on the interfaces
 * of the machine that runs the tests.
 */
#include "app/dashboard/addresses.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

constexpr unsigned kUp = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;
// Lacks both IFF_UP and IFF_RUNNING, as a card that has been switched off does.
constexpr unsigned kDown = IFF_BROADCAST | IFF_MULTICAST;
// Up and running, so an entry refused with these flags is not refused for being down.
constexpr unsigned kLoop = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;

// The defaults describe a link with no device behind it, no tun flags and no devtype. A type of -1
// means the type could not be read.
InterfaceFacts facts(int type, bool device = false, bool tunFlags = false,
                     std::string devtype = {}) {
  return {.type = type, .device = device, .tunFlags = tunFlags, .devtype = std::move(devtype)};
}

// What sysfs says of each kind of interface, as the kernel fills it.
const InterfaceFacts kCard = facts(ARPHRD_ETHER, true);
// Has a device as a wired card does, so it ranks with the cards in the order test; the devtype
// must not count against it.
const InterfaceFacts kWifi = facts(ARPHRD_ETHER, true, false, "wlan");
// Bridge, bond and VLAN have the same link type as a card. What sets them apart is the missing
// device, which ranks them after the cards, and the devtype.
const InterfaceFacts kBridge = facts(ARPHRD_ETHER, false, false, "bridge");
const InterfaceFacts kBond = facts(ARPHRD_ETHER, false, false, "bond");
const InterfaceFacts kVlan = facts(ARPHRD_ETHER, false, false, "vlan");
// Nothing here says what the link is, so rows using it are refused for their name.
const InterfaceFacts kVirtual = facts(ARPHRD_ETHER);  // veth, dummy, macvlan
const InterfaceFacts kLoopback = facts(ARPHRD_LOOPBACK);
const InterfaceFacts kTun = facts(ARPHRD_NONE, false, true);
// The link type is that of a card, so the tun flags are the one fact that gives a tap away.
const InterfaceFacts kTap = facts(ARPHRD_ETHER, false, true);
const InterfaceFacts kWireGuard = facts(ARPHRD_NONE, false, false, "wireguard");
// Also what reading an interface without a folder must give. The row "sysfs unread" keeps such an
// entry listed: missing facts alone do not rule an address out.
const InterfaceFacts kUnread = facts(-1);

struct Case {
  // Goes into the trace, where it tells which rule a failing row was meant to pin.
  const char* why;
  InterfaceAddress entry;
  bool listed;
};

// The defaults pass every check except that of the address, so a refused row with no further
// arguments is refused for its name or address.
InterfaceAddress on(const char* name, const char* address, const InterfaceFacts& facts = kCard,
                    unsigned flags = kUp, int family = AF_INET) {
  return {name, flags, family, address, facts};
}

// Every entry alone: is its address offered for pairing?
TEST(Addresses, EachEntryIsListedWhenPrivateOnAnInterfaceFacingHome) {
  // Most refused rows break one rule while the rest would pass. "172.160" catches a comparison of
  // text that stops at "172.16", and 172.15 and 172.32 lie on either side of the range 172.16 to
  // 172.31. Three loopback rows separate the flag from the type: "lo" with kUp is refused by type
  // alone, "lo0" with unread facts by flag alone. With the same bridge facts, "br-lan" and
  // "br-1a2b" are listed but "br-0123456789ab" is not, so the prefix "br-" must not be enough to
  // refuse a name.
  const Case cases[] = {
      // The three private ranges, and what lies just outside them.
      {"class C", on("en0", "192.168.1.20"), true},
      {"class C low", on("en0", "192.168.0.1"), true},
      {"class A", on("en0", "10.0.0.5"), true},
      {"class A high", on("en0", "10.255.255.255"), true},
      {"class B low", on("en0", "172.16.0.1"), true},
      {"class B", on("en0", "172.20.3.4"), true},
      {"class B high", on("en0", "172.31.255.254"), true},
      {"below class B", on("en0", "172.15.0.1"), false},
      {"above class B", on("en0", "172.32.0.1"), false},
      {"172.160", on("en0", "172.160.0.1"), false},
      {"carrier-grade NAT", on("en0", "100.64.0.1"), false},
      {"110", on("en0", "110.1.2.3"), false},
      {"link-local", on("en0", "169.254.10.20"), false},
      {"loopback address", on("en0", "127.0.0.1"), false},
      {"public", on("en0", "8.8.8.8"), false},
      {"documentation", on("en0", "192.0.2.2"), false},
      {"192.169", on("en0", "192.169.1.1"), false},
      {"1.10", on("en0", "1.10.0.5"), false},
      {"empty", on("en0", ""), false},
      // IPv6 never, even a text that would pass as IPv4.
      {"IPv6 link-local", on("en0", "fe80::1", kCard, kUp, AF_INET6), false},
      {"IPv6 unique local", on("en0", "fd00::2", kCard, kUp, AF_INET6), false},
      {"IPv6 mapped", on("en0", "::ffff:192.168.1.20", kCard, kUp, AF_INET6), false},
      {"IPv4 text as IPv6", on("eth0", "10.0.0.5", kCard, kUp, AF_INET6), false},
      {"packet family", on("eth0", "10.0.0.5", kCard, kUp, AF_PACKET), false},
      // Cards under any name, and what a home address sits on besides.
      {"Ethernet", on("enp3s0", "192.168.1.20"), true},
      {"onboard", on("eno1", "192.168.1.20"), true},
      {"classic name", on("eth0", "192.168.1.20"), true},
      {"Wi-Fi", on("wlp2s0", "192.168.1.20", kWifi), true},
      {"classic Wi-Fi", on("wlan0", "192.168.1.20", kWifi), true},
      {"renamed card", on("lan0", "192.168.1.20"), true},
      {"upper case name", on("ETH0", "192.168.1.20"), true},
      {"USB tethering", on("usb0", "192.168.42.129"), true},
      {"bridge of VMs", on("br0", "192.168.1.20", kBridge), true},
      {"bridge named br-", on("br-lan", "192.168.1.20", kBridge), true},
      {"short br- name", on("br-1a2b", "192.168.1.20", kBridge), true},
      {"bond", on("bond0", "192.168.1.20", kBond), true},
      {"VLAN", on("enp3s0.10", "10.0.10.2", kVlan), true},
      {"sysfs unread", on("eth0", "192.168.1.20", kUnread), true},
      // Down or loopback.
      {"card down", on("enp3s0", "192.168.1.20", kCard, kDown), false},
      {"no flags", on("eth0", "192.168.1.20", kCard, 0), false},
      {"loopback by flag", on("lo", "192.168.1.20", kLoopback, kLoop), false},
      {"loopback by type", on("lo", "10.0.0.1", kLoopback, kUp), false},
      {"loopback flag only", on("lo0", "10.0.0.1", kUnread, kLoop), false},
      // Tunnels and taps, whatever their name.
      {"tun", on("tun0", "10.8.0.2", kTun), false},
      {"tun renamed", on("office", "10.8.0.2", kTun), false},
      {"no link layer", on("utun3", "10.8.0.2", facts(ARPHRD_NONE)), false},
      {"tap", on("tap0", "10.8.0.2", kTap), false},
      {"tap renamed", on("vpn", "192.168.1.20", kTap), false},
      {"WireGuard", on("wg0", "10.6.0.2", kWireGuard), false},
      {"WireGuard by type alone", on("home", "10.6.0.2", facts(-1, false, false, "wireguard")),
       false},
      // Links of containers, VMs and overlay networks, by name.
      {"docker", on("docker0", "172.17.0.1", kBridge), false},
      {"docker network", on("br-0123456789ab", "172.18.0.1", kBridge), false},
      {"veth", on("veth12ab", "192.168.1.20", kVirtual), false},
      {"libvirt", on("virbr0", "192.168.122.1", kBridge), false},
      {"LXC", on("lxcbr0", "10.0.3.1", kBridge), false},
      {"LXD", on("lxdbr0", "10.10.10.1", kBridge), false},
      {"podman", on("podman0", "10.88.0.1", kBridge), false},
      {"CNI", on("cni0", "10.22.0.1", kBridge), false},
      {"flannel", on("flannel.1", "10.244.0.0", kVirtual), false},
      {"calico", on("cali1a2b3c4d5e6", "10.1.2.3", kVirtual), false},
      {"VirtualBox", on("vboxnet0", "192.168.56.1", kVirtual), false},
      {"VMware", on("vmnet8", "192.168.150.1", kVirtual), false},
      {"tailscale", on("tailscale0", "10.77.0.1", kTun), false},
      {"tailscale as Ethernet", on("tailscale1", "10.77.0.1", kVirtual), false},
      {"ZeroTier", on("ztabcdef12", "10.147.17.5", kTap), false},
      {"ZeroTier as Ethernet", on("zt0", "10.147.17.5", kVirtual), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.entry.name + " " + c.entry.address);
    // Passed alone, so neither order nor another entry can affect the answer.
    const auto result = privateAddresses({c.entry});
    if (c.listed) {
      // Compares the whole list, so an address that came back altered or twice would fail too.
      EXPECT_EQ(result, std::vector<std::string>{c.entry.address});
    } else {
      EXPECT_TRUE(result.empty());
    }
  }
}

// Physical cards first, then bridges, bonds, VLANs and the rest, each in
// the system's order; duplicates kept.
TEST(Addresses, CardsComeFirstThenTheOthersEachInSystemOrder) {
  // Kinds are interleaved on purpose, so that returning the input order would fail. Of the twelve
  // entries four drop out: lo, the IPv6 address, docker0 and wg0. The cards wlp2s0, enp3s0 (twice)
  // and eth1 give the first four results; br0, bond0, enp3s0.10 and br0 again give the rest.
  const std::vector<InterfaceAddress> entries = {
      on("lo", "127.0.0.1", kLoopback, kLoop),
      on("br0", "192.168.1.30", kBridge),
      on("wlp2s0", "192.168.1.20", kWifi),
      on("wlp2s0", "fd00::20", kWifi, kUp, AF_INET6),
      on("docker0", "172.17.0.1", kBridge),
      on("bond0", "10.1.1.1", kBond),
      on("enp3s0", "10.0.0.5"),
      on("enp3s0.10", "10.0.10.2", kVlan),
      on("enp3s0", "172.16.4.4"),
      on("wg0", "10.6.0.2", kWireGuard),
      on("eth1", "192.168.1.20"),
      on("br0", "192.168.1.30", kBridge),
  };
  EXPECT_EQ(privateAddresses(entries),
            (std::vector<std::string>{"192.168.1.20", "10.0.0.5", "172.16.4.4", "192.168.1.20",
                                      "192.168.1.30", "10.1.1.1", "10.0.10.2", "192.168.1.30"}));
}

// The facts as read from a folder laid out as /sys/class/net is.
TEST(InterfaceFacts, ReadFromTheInterfacesFolder) {
  const test::TempDir sys;
  // May be called again for the same name, since create_directories accepts a folder that is
  // already there.
  const auto folder = [&sys](const char* name) {
    std::filesystem::create_directories(sys.path() / name);
    return sys.path() / name;
  };
  std::filesystem::create_directories(sys.path() / "devices/pci0000:00/0000:03:00.0");
  test::writeFile(folder("enp3s0") / "type", "1\n");
  // No DEVTYPE line, so the devtype must come out empty, as in kCard.
  test::writeFile(folder("enp3s0") / "uevent", "INTERFACE=enp3s0\nIFINDEX=2\n");
  // A relative target counts from the folder holding the link: from enp3s0, ".." is the root of
  // the tree, where the devices folder was made above.
  std::filesystem::create_directory_symlink("../devices/pci0000:00/0000:03:00.0",
                                            folder("enp3s0") / "device");
  test::writeFile(folder("br0") / "type", "1\n");
  // DEVTYPE comes first here and last for wg0, so the reader may not rely on its place among the
  // lines.
  test::writeFile(folder("br0") / "uevent", "DEVTYPE=bridge\nINTERFACE=br0\nIFINDEX=5\n");
  test::writeFile(folder("tap0") / "type", "1\n");
  // tap0 has no uevent file; its flags must be noticed all the same and its devtype left empty.
  test::writeFile(folder("tap0") / "tun_flags", "0x1002\n");
  // The number of ARPHRD_NONE, which kWireGuard expects.
  test::writeFile(folder("wg0") / "type", "65534\n");
  test::writeFile(folder("wg0") / "uevent", "INTERFACE=wg0\nDEVTYPE=wireguard\n");
  // A link whose target is gone still says the interface has a device.
  std::filesystem::create_directory_symlink("../nowhere", folder("usb0") / "device");
  // Text that is no number must give -1 rather than 0, which would be a link type of its own.
  test::writeFile(folder("usb0") / "type", "garbage\n");
  // Bait for the names "" and ".": joined to the root, both would lead to this file and give type
  // 772. The table expects them unread, so such names must be refused and not followed.
  test::writeFile(sys.path() / "type", "772\n");

  const struct {
    const char* name;
    InterfaceFacts facts;
  } cases[] = {
      {"enp3s0", kCard},         {"br0", kBridge},    {"tap0", kTap}, {"wg0", kWireGuard},
      {"usb0", facts(-1, true)}, {"gone", kUnread},   {"", kUnread},  {".", kUnread},
      {"..", kUnread},           {"../br0", kUnread},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const InterfaceFacts read = interfaceFacts(c.name, sys.path());
    // Compared one by one, so a failure names the fact that was misread.
    EXPECT_EQ(read.type, c.facts.type);
    EXPECT_EQ(read.device, c.facts.device);
    EXPECT_EQ(read.tunFlags, c.facts.tunFlags);
    EXPECT_EQ(read.devtype, c.facts.devtype);
  }
}

}  // namespace
}  // namespace dovra
