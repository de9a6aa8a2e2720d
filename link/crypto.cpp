/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL, and supplies the random keys,
 * digests, MACs and text encodings used around that. A sealed box is nonce, ciphertext, tag in
 * that order: sealWithNonce writes this layout and open cuts it apart by the same sizes, so the
 * two must change together. The functions keep no mutable state here and need no order of calls.
 * Sealing, opening and decoding report failure as nullopt, while randomKey and hmacSha256 throw.
 */
#include "link/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace dovra::crypto {
namespace {

// Frees the context on every way out of sealWithNonce and open, the early failure returns
// included.
struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// OpenSSL counts in int; the frame bound keeps every real input far below.
bool fitsInt(std::size_t size) {
  return size <= static_cast<std::size_t>(std::numeric_limits<int>::max());
}

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The position in the alphabet is the digit's value: 'A' gives 0, 'a' 26, '/' 63. '=' is not in it
// and gives -1, so base64Decode refuses padding in the wrong place.
int sextet(char c) {
  auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

// The size is checked before it is narrowed to int. After false, the contents of `out` must not be
// used.
bool randomBytes(std::span<std::uint8_t> out) {
  return fitsInt(out.size()) && RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

LinkKey randomKey() {
  LinkKey key{};
  if (!randomBytes(key)) throw std::runtime_error("random generator failed");
  return key;
}

// The caller must never use one nonce twice with the same key: GCM then loses both secrecy and
// authenticity.
std::optional<Bytes> sealWithNonce(ByteView plaintext, const LinkKey& key, const Nonce& nonce) {
  if (!fitsInt(plaintext.size())) return std::nullopt;
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return std::nullopt;
  Bytes box(format::kNonceSize + plaintext.size() + format::kTagSize);
  std::copy(nonce.begin(), nonce.end(), box.begin());
  std::uint8_t* out = box.data() + format::kNonceSize;
  int written = 0;
  int tail = 0;
  // The tag exists only once the final step has run, so it is fetched last, into the space left at
  // the end of the box.
  if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) !=
          1 ||
      EVP_EncryptUpdate(context.get(), out, &written, plaintext.data(),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out + written, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, format::kTagSize,
                          box.data() + box.size() - format::kTagSize) != 1) {
    return std::nullopt;
  }
  return box;
}

std::optional<Bytes> open(ByteView box, const LinkKey& key) {
  // Checked before the subtraction below, which would wrap around for a shorter box. A box of
  // exactly the overhead passes and holds an empty plaintext.
  if (box.size() < format::kSealOverhead || !fitsInt(box.size())) return std::nullopt;
  auto nonce = box.first(format::kNonceSize);
  auto ciphertext = box.subspan(format::kNonceSize, box.size() - format::kSealOverhead);
  // A copy, because the ctrl call takes a pointer to non-const.
  Bytes tag(box.end() - format::kTagSize, box.end());
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return std::nullopt;
  Bytes plaintext(ciphertext.size());
  int written = 0;
  int tail = 0;
  // The expected tag must be set before the final step, which compares it; until that succeeds the
  // plaintext is unauthenticated.
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) !=
          1 ||
      EVP_DecryptUpdate(context.get(), plaintext.data(), &written, ciphertext.data(),
                        static_cast<int>(ciphertext.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, format::kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context.get(), plaintext.data() + written, &tail) != 1) {
    // Wipe what was decrypted before the tag was found wrong.
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    return std::nullopt;
  }
  return plaintext;
}

Digest hmacSha256(const LinkKey& key, ByteView message) { return hmacSha256(key, {}, message); }

// The MAC runs over prefix and message as one string without a boundary: "ab" with "c" gives the
// same tag as "a" with "bc".
Digest hmacSha256(const LinkKey& key, ByteView prefix, ByteView message) {
  struct MacDeleter {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
  };
  const std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  const std::unique_ptr<EVP_MAC_CTX, MacDeleter> context(mac ? EVP_MAC_CTX_new(mac.get())
                                                             : nullptr);
  // A mutable array, since the parameter takes a char*; the size 0 below makes OpenSSL measure the
  // string itself.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                               OSSL_PARAM_construct_end()};
  Digest tag{};
  std::size_t length = 0;
  // HMAC over a valid digest and key fails only when memory runs out.
  if (!context || EVP_MAC_init(context.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(context.get(), prefix.data(), prefix.size()) != 1 ||
      EVP_MAC_update(context.get(), message.data(), message.size()) != 1 ||
      EVP_MAC_final(context.get(), tag.data(), &length, tag.size()) != 1) {
    throw std::bad_alloc();
  }
  return tag;
}

Digest sha256(ByteView data) {
  Digest digest{};
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

// The time taken does not depend on where the contents differ; only unequal lengths return early.
bool equalSecret(ByteView a, ByteView b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64Encode(ByteView data) {
  std::string text;
  text.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    // Missing bytes count as zero bits: the single byte 0x4D makes the group 0x4D0000, whose
    // digits are 19 and 16, hence "TQ==".
    std::uint32_t group = std::uint32_t{data[i]} << 16;
    if (i + 1 < data.size()) group |= std::uint32_t{data[i + 1]} << 8;
    if (i + 2 < data.size()) group |= data[i + 2];
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += i + 1 < data.size() ? kAlphabet[(group >> 6) & 63] : '=';
    text += i + 2 < data.size() ? kAlphabet[group & 63] : '=';
  }
  return text;
}

// A decoder of our own rather than OpenSSL's, which skips whitespace and so
// would accept key texts with line breaks in them.
std::optional<Bytes> base64Decode(std::string_view text) {
  // Empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // A third '=' counts only when the fourth is one too. "TQ=A" therefore has no padding, and its
    // '=' fails as a digit.
    const int pad = (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=');
    if (pad > 0 && !last) return std::nullopt;
    // Digits fill the group from the top, at shifts 18, 12, 6 and 0. "TQ==" gives 0x4D0000 and
    // passes the check below; "TR==" gives 0x4D1000 and is refused, so no two texts decode to the
    // same bytes.
    std::uint32_t group = 0;
    for (int j = 0; j < 4 - pad; ++j) {
      int value = sextet(text[i + j]);
      if (value < 0) return std::nullopt;
      group |= static_cast<std::uint32_t>(value) << (18 - 6 * j);
    }
    // Canonical form only: the bits that padding drops must be zero.
    if ((pad == 1 && (group & 0xFF)) || (pad == 2 && (group & 0xFFFF))) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

// Lowercase, high half first: 0x4D becomes "4d". The ingest fuzzer compares this text with the
// stored sha256 column, so the case matters.
std::string hex(ByteView data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(data.size() * 2);
  for (std::uint8_t byte : data) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace dovra::crypto
