/*
 * Converts the link key to and from its Base64 text.
 */
#include "link/key_text.h"

#include <algorithm>

namespace dovra::DovraLink {

std::optional<LinkKey> key(std::string_view text) {
  auto bytes = crypto::base64Decode(text);
  // Checked before the copy, which would run past `result` for longer input.
  if (!bytes || bytes->size() != format::kKeySize) return std::nullopt;
  LinkKey result{};
  std::copy(bytes->begin(), bytes->end(), result.begin());
  return result;
}

std::string keyText(const LinkKey& key) { return crypto::base64Encode(key); }

}  // namespace dovra::DovraLink
