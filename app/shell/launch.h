#pragma once

// What a later start hands the running copy with its show request: the
// launcher's activation token and startup id, so that the desktop lets the
// running copy's window take the focus for the start the user asked for.
//
// The request a later start sends over the single-instance socket:
//
//   show\n
//   xdg-activation-token <token>\n      (when it has one)
//   desktop-startup-id <id>\n           (when it has one)
//   \n
//
// Its first line is the whole request of older copies, which answer it and
// drop the rest; the empty line ends it for copies that know the fields.
// The peer is another local process: a value longer than kLongestToken or
// with anything but visible ASCII (33 to 126) is dropped, unknown fields
// are skipped, and a request longer than kLongestRequest is refused.
//
// Threading: plain functions of their arguments, except fromEnvironment().

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dovra {

inline constexpr std::size_t kLongestToken = 512;
// The first line, two fields at their longest, and the empty line.
inline constexpr std::size_t kLongestRequest = 5 + 2 * (24 + kLongestToken) + 1;

struct Launch {
  std::string activationToken;  // XDG_ACTIVATION_TOKEN (Wayland); empty when none
  std::string startupId;        // DESKTOP_STARTUP_ID (X11 and some Wayland launchers)

  bool operator==(const Launch&) const = default;

  // Both variables, read before Qt's X11 connection takes DESKTOP_STARTUP_ID
  // out of the environment (it does so when the QApplication is made); a
  // value that would not pass the socket is dropped here already.
  static Launch fromEnvironment();
};

// Whether `value` may be handed over: 1 to kLongestToken visible ASCII
// characters.
bool acceptableToken(std::string_view value);

// The request for `launch`, its unacceptable values left out.
std::string showRequest(const Launch& launch);

struct ShowRequest {
  enum State {
    incomplete,  // more must come
    bare,        // exactly an older start's "show\n": whole, unless more follows
    complete,    // whole; `launch` holds what passed
    refused,     // not a show request, or too long: drop the peer
  } state;
  Launch launch;
};
ShowRequest readShowRequest(std::string_view received);

// The X server time the launch began at, from an id's "_TIME<digits>"
// ending; nothing when it has none or the number does not fit 32 bits.
std::optional<std::uint32_t> launchTime(std::string_view startupId);

// The startup-notification message that tells the launcher a launch is
// over: "remove: ID=<id>", the id quoted when it holds a quote or a
// backslash.
std::string removeMessage(std::string_view startupId);

}  // namespace dovra
