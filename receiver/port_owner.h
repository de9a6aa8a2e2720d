#pragma once

// Who holds a TCP port: the owner of the socket listening on it, as the
// kernel's socket tables (/proc/net/tcp and /proc/net/tcp6) list it. Told
// to the user when another account's Dovra keeps this one from listening.
//
// Threading: any thread. listeningOwner() is pure; portOwner() reads two
// small files and never throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dovra {

// The uid of the socket in LISTEN state on local port `port` in `table`, the
// text of /proc/net/tcp or /proc/net/tcp6 (a heading line, then one socket a
// line: "sl local_address rem_address st ... uid ..."). Nothing when no such
// socket is listed; a line that does not read as a socket is skipped.
std::optional<std::uint32_t> listeningOwner(std::string_view table, std::uint16_t port);

// listeningOwner() over /proc/net/tcp, then /proc/net/tcp6; nothing when
// neither lists a listener on `port` or neither can be read.
std::optional<std::uint32_t> portOwner(std::uint16_t port);

// The login name of `uid` from the account database, or the number as text
// when it has none.
std::string accountName(std::uint32_t uid);

}  // namespace dovra
