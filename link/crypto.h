#pragma once

// The cryptographic primitives of the link, the only place that knows
// OpenSSL. All functions are stateless and safe to call from any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "link/link_format.h"

namespace dovra {

// The shared 32-byte key: the AES-256-GCM key and the HMAC-SHA256 key alike.
using LinkKey = std::array<std::uint8_t, format::kKeySize>;
using Nonce = std::array<std::uint8_t, format::kNonceSize>;
using Digest = std::array<std::uint8_t, 32>;

namespace crypto {

// 32 bytes from OpenSSL's CSPRNG. Throws std::runtime_error if the generator
// fails (it never should on a sane system).
LinkKey randomKey();

// Fills `out` with random bytes; false if the generator fails.
bool randomBytes(std::span<std::uint8_t> out);

// AES-256-GCM with the given nonce and no associated data; returns
// nonce | ciphertext | tag, or nothing if OpenSSL refuses.
std::optional<Bytes> sealWithNonce(ByteView plaintext, const LinkKey& key, const Nonce& nonce);

// Decrypts nonce | ciphertext | tag; nothing when the box is shorter than
// 28 bytes or the tag does not verify.
std::optional<Bytes> open(ByteView box, const LinkKey& key);

Digest hmacSha256(const LinkKey& key, ByteView message);
// The HMAC of `prefix` followed by `message`, without joining them first.
Digest hmacSha256(const LinkKey& key, ByteView prefix, ByteView message);
Digest sha256(ByteView data);

// Constant-time equality for MACs; unequal lengths compare unequal.
bool equalSecret(ByteView a, ByteView b);

// Strict RFC 4648 Base64 with padding and no line breaks.
std::string base64Encode(ByteView data);
// Any character outside the alphabet (whitespace and line breaks included),
// wrong padding or a length that is not a multiple of 4 gives nothing.
std::optional<Bytes> base64Decode(std::string_view text);

// Lowercase hexadecimal, two digits a byte.
std::string hex(ByteView data);

}  // namespace crypto
}  // namespace dovra
