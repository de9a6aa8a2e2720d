#pragma once

// The sealed box (nonce | ciphertext | tag) that forms a request body, and
// the acknowledgement that forms a reply body.

#include <optional>

#include "base/bytes.h"
#include "link/crypto.h"

namespace dovra::DovraLink {

// Seals under `key` with a fresh random nonce; nothing if OpenSSL refuses.
std::optional<Bytes> seal(ByteView payload, const LinkKey& key);

// The plaintext (possibly empty), or nothing for a body shorter than 28
// bytes or one that does not verify under `key`.
std::optional<Bytes> open(ByteView body, const LinkKey& key);

// HMAC-SHA256 over the acknowledgement label followed by `data`, the sealed
// box exactly as it travelled.
Digest ack(ByteView data, const LinkKey& key);

}  // namespace dovra::DovraLink
