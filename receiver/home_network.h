#pragma once

// Which peers the receiver lets in: the phone is always on the home network
// (the pairing code carries only private IPv4 addresses), so a connection
// from anywhere else is refused before a byte of it is read.

#include "link/ip_address.h"

namespace dovra {

// True for this computer and the home network: loopback (127/8, ::1),
// private IPv4 (10/8, 172.16/12, 192.168/16), link-local (169.254/16,
// fe80::/10), unique-local IPv6 (fc00::/7), and the IPv4-mapped IPv6 form
// (::ffff:a.b.c.d) of each IPv4 one. False for everything else, the
// unspecified addresses (0.0.0.0, ::) and shared address space
// (100.64/10) included. Pure; any thread.
bool onHomeNetwork(const IpAddress& address);

// True for this computer's own addresses: 127/8, its IPv4-mapped form, and
// ::1. Pure; any thread.
bool loopback(const IpAddress& address);

}  // namespace dovra
