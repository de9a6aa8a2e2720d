#include <locale.h>
#include <wchar.h>

#include <cstdio>
#include <optional>

#include "base/utf8.h"
#include "tools/dovra_data.h"

namespace dovra::data {
namespace {

void append(std::string& out, const char* format, unsigned value) {
  char escaped[16];
  std::snprintf(escaped, sizeof escaped, format, value);
  out += escaped;
}

// The columns of one character on a terminal, from the C library's built-in
// C.UTF-8 locale (glibc 2.35 on), so that the user's own locale, which may
// not be UTF-8 at all, changes nothing. wchar_t is 32 bits on Linux.
int columns(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return 1;
  const locale_t before = uselocale(utf8);
  const int width = wcwidth(static_cast<wchar_t>(c));
  uselocale(before);
  return width < 0 ? 1 : width;
}

}  // namespace

std::string jsonText(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t from = at;
    const std::optional<char32_t> c = utf8::next(text, at);
    if (!c) {
      out += "\\uFFFD";
    } else if (*c == '"' || *c == '\\') {
      out += '\\';
      out += static_cast<char>(*c);
    } else if (escapedOnOneLine(*c)) {
      append(out, "\\u%04X", static_cast<unsigned>(*c));
    } else {
      out.append(text.substr(from, at - from));
    }
  }
  return out + "\"";
}

std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::optional<char32_t> c = utf8::next(text, at);
    width += c ? static_cast<std::size_t>(columns(*c)) : 1;
  }
  return width;
}

}  // namespace dovra::data
