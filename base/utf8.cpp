/*
 * Checks and decodes UTF-8 one sequence at a time: sequence() judges the bytes at an offset, and
 * next() decodes only as many as it accepts, so nothing ill-formed or cut short yields a code
 * point.
 */
#include "base/utf8.h"

namespace dovra::utf8 {

std::size_t sequence(std::string_view text, std::size_t at, std::size_t& prefix) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  prefix = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // C0 and C1 could only start overlong forms, so they end in the 0 below, as continuation bytes
  // do.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) return 0;
    const unsigned char next = byte(at + i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    // F0 9F 41 fails at its third byte, leaving prefix at 2.
    prefix = i + 1;
  }
  return length;
}

std::optional<char32_t> next(std::string_view text, std::size_t& at) {
  const std::size_t length = sequence(text, at);
  if (length == 0) {
    ++at;
    return std::nullopt;
  }
  constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};  // by length
  char32_t c = static_cast<unsigned char>(text[at]) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) {
    // E2 82 AC gives 0x02, then 0x82, then 0x20AC.
    c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  at += length;
  return c;
}

}  // namespace dovra::utf8
