#pragma once

// Text from the phone (types, units, device and source names, uuids, times)
// written as one line of plain text that a terminal or a widget can show as
// it is: nothing in it moves the cursor, ends the line, turns the text
// around or hides itself. The data window and dovra-data both show phone
// text through this one rule.
//
// The rule:
// - C0 controls (NUL included) and DEL become \x00 .. \x1F, \x7F;
// - C1 controls, the Arabic letter mark U+061C, the marks U+200E and U+200F,
//   the line and paragraph separators U+2028 and U+2029, the embeddings and
//   overrides U+202A .. U+202E and the isolates U+2066 .. U+2069 become
//   \u0085, \u202E (four upper-case hex digits);
// - each byte that is not part of well-formed UTF-8 becomes \xFF (its value);
// - a backslash becomes \\, so that every escape shown stands for one of the
//   above and never for text the phone sent.
// Everything else stays as it is, so the result is well-formed UTF-8.
//
// Threading: pure.

#include <cstddef>
#include <string>
#include <string_view>

namespace dovra {

// Whether code point `c` is written as an escape by oneLine.
bool escapedOnOneLine(char32_t c);

// `utf8` by the rule above. With a `limit` above 0 and more than `limit`
// characters (an ill-formed byte counts as one), the first limit - 1 are
// kept and "…" ends the text; a character is never cut inside its escape.
std::string oneLine(std::string_view utf8, std::size_t limit = 0);

}  // namespace dovra
