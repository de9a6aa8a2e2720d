#pragma once

// Well-formed UTF-8 as Unicode defines it, for code that repairs or escapes
// text from the phone: overlong forms, surrogates, code points past
// U+10FFFF and sequences cut short are ill-formed.

#include <cstddef>
#include <optional>
#include <string_view>

namespace dovra::utf8 {

// Length (1 to 4) of the well-formed sequence starting at `at`, which must
// be below text.size(), or 0 when none starts there. `prefix` receives how
// many of its bytes are a valid start (at least 1), so that a caller can
// replace exactly that maximal prefix by one U+FFFD, as Unicode recommends.
std::size_t sequence(std::string_view text, std::size_t at, std::size_t& prefix);

inline std::size_t sequence(std::string_view text, std::size_t at) {
  std::size_t prefix = 0;
  return sequence(text, at, prefix);
}

// The code point of the well-formed sequence at `at`, which must be below
// text.size(), moving `at` past it; for an ill-formed byte, nothing, moving
// `at` past that one byte.
std::optional<char32_t> next(std::string_view text, std::size_t& at);

}  // namespace dovra::utf8
