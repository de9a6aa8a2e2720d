#pragma once

// The constants of the link's wire formats. Everything else takes its sizes
// from here.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dovra::format {

// Frame: a 4-byte big-endian body length, then the body.
inline constexpr std::size_t kFrameHeaderSize = 4;

// Sealed box: nonce | ciphertext | tag, AES-256-GCM without associated data.
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSealOverhead = kNonceSize + kTagSize;

// An empty plaintext seals to 28 bytes, the smallest body worth reading;
// 4 MiB bounds what one request may make us hold in memory.
inline constexpr std::size_t kMinBodySize = kSealOverhead;
inline constexpr std::size_t kMaxBodySize = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxPlaintextSize = kMaxBodySize - kSealOverhead;

// Acknowledgement: HMAC-SHA256 over the label followed by the sealed body.
inline constexpr std::size_t kAckSize = 32;
inline constexpr std::string_view kAckLabel = "ACK";

// The reply frame is always header plus acknowledgement.
inline constexpr std::size_t kReplySize = kFrameHeaderSize + kAckSize;

// Link key: 32 bytes, written as 44 characters of padded standard Base64.
inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kKeyTextSize = 44;

inline constexpr std::uint16_t kPort = 8788;

}  // namespace dovra::format
