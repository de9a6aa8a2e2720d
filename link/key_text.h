#pragma once

// The link's port and the text form of the link key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/crypto.h"

namespace dovra::DovraLink {

// The TCP port the desktop listens on and the sender connects to.
inline constexpr std::uint16_t port = format::kPort;

// Key text to key: strict standard Base64 that decodes to exactly 32 bytes.
// Nothing is trimmed, so a trailing newline or an inner space gives nothing.
std::optional<LinkKey> key(std::string_view text);

// The 44-character key text of a key.
std::string keyText(const LinkKey& key);

}  // namespace dovra::DovraLink
