/*
 * Thin layer over crypto that supplies the random nonce and the acknowledgement label.
 */
#include "link/sealed_box.h"

namespace dovra::DovraLink {

std::optional<Bytes> seal(ByteView payload, const LinkKey& key) {
  Nonce nonce{};
  // Without random bytes nothing is sealed, since nonces must not repeat under one key.
  if (!crypto::randomBytes(nonce)) return std::nullopt;
  return crypto::sealWithNonce(payload, key, nonce);
}

std::optional<Bytes> open(ByteView body, const LinkKey& key) { return crypto::open(body, key); }

Digest ack(ByteView data, const LinkKey& key) {
  return crypto::hmacSha256(key, view(format::kAckLabel), data);
}

}  // namespace dovra::DovraLink
