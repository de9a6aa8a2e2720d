/*
 * Writes text as one line by decoding a character at a time and appending it either unchanged or
 * as an escape. The limit counts source characters, not the longer escapes they turn into.
 */
#include "base/one_line.h"

#include <cstdio>
#include <optional>

#include "base/utf8.h"

namespace dovra {
namespace {

void appendEscape(std::string& out, const char* format, unsigned value) {
  char escape[8];
  std::snprintf(escape, sizeof escape, format, value);
  out += escape;
}

// Appends the character at `at` as shown and moves `at` past it.
void appendShown(std::string& out, std::string_view text, std::size_t& at) {
  const std::size_t from = at;
  const std::optional<char32_t> c = utf8::next(text, at);
  if (!c) {
    // `at` has already moved on, so the ill-formed byte is read at `from`.
    appendEscape(out, "\\x%02X", static_cast<unsigned char>(text[from]));
  } else if (*c == '\\') {
    out += "\\\\";
  } else if (!escapedOnOneLine(*c)) {
    out.append(text.substr(from, at - from));
  } else if (*c < 0x80) {
    appendEscape(out, "\\x%02X", static_cast<unsigned>(*c));
  } else {
    appendEscape(out, "\\u%04X", static_cast<unsigned>(*c));
  }
}

// How many characters (ill-formed bytes counted one each) `text` holds,
// counting no further than `stop`.
std::size_t characters(std::string_view text, std::size_t stop) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size() && count < stop; ++count) utf8::next(text, at);
  return count;
}

}  // namespace

bool escapedOnOneLine(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string oneLine(std::string_view utf8, std::size_t limit) {
  // Counting stops at limit + 1, enough to know that the text is too long. With limit 5 and nine
  // characters it stops at 6, keeps 4 and adds "…".
  const bool cut = limit > 0 && characters(utf8, limit + 1) > limit;
  const std::size_t kept = cut ? limit - 1 : utf8.size();
  std::string out;
  out.reserve(utf8.size());
  std::size_t at = 0;
  for (std::size_t count = 0; at < utf8.size() && count < kept; ++count) {
    appendShown(out, utf8, at);
  }
  if (cut) out += "…";
  return out;
}

}  // namespace dovra
