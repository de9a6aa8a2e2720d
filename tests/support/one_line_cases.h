#pragma once

// Phone texts and how they are shown on one line, for the rule itself
// (tests/base) and for each place that shows phone text: the data window
// (tests/app/widgets) and dovra-data summary (tests/tools). Every place must
// print exactly `shown`.

#include <string>

namespace dovra::test {

struct OneLineCase {
  const char* name;
  std::string phone;  // as the phone sent it (bytes)
  std::string shown;
};

inline const OneLineCase kOneLineCases[] = {
    {"plain", "quantity.heart_rate", "quantity.heart_rate"},
    {"chinese", "心率", "心率"},
    {"emoji", "\xe2\x8f\xb0\xe2\xad\x90\xf0\x9f\x92\x93",
     "\xe2\x8f\xb0\xe2\xad\x90\xf0\x9f\x92\x93"},
    {"markup stays text", "<b>x</b>", "<b>x</b>"},
    {"nul", std::string("a\0b", 3), "a\\x00b"},
    {"nul at the end", std::string("z\0", 2), "z\\x00"},
    {"c0: escape sequence", "\x1b[2J", "\\x1B[2J"},
    {"c0: tab, line feed, carriage return", "a\tb\nc\r", "a\\x09b\\x0Ac\\x0D"},
    {"c0: last, and space after it", "\x1f ", "\\x1F "},
    {"del, and tilde before it", "~\x7f", "~\\x7F"},
    {"c1: first and last", "\xc2\x80\xc2\x9f", "\\u0080\\u009F"},
    {"no-break space after c1", "\xc2\xa0", "\xc2\xa0"},
    {"next line", "a\xc2\x85", "a\\u0085"},
    {"arabic letter mark", "\xd8\x9c", "\\u061C"},
    {"arabic semicolon before it", "\xd8\x9b", "\xd8\x9b"},
    {"left-to-right and right-to-left marks", "\xe2\x80\x8e\xe2\x80\x8f", "\\u200E\\u200F"},
    {"zero-width joiner before them", "\xe2\x80\x8d", "\xe2\x80\x8d"},
    {"line separator", "a\xe2\x80\xa8z", "a\\u2028z"},
    {"paragraph separator", "a\xe2\x80\xa9z", "a\\u2029z"},
    {"embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
     "\\u202A\\u202B\\u202C\\u202D\\u202E"},
    {"right-to-left override",
     "abc\xe2\x80\xae"
     "fdp.exe",
     "abc\\u202Efdp.exe"},
    {"narrow no-break space after them", "\xe2\x80\xaf", "\xe2\x80\xaf"},
    {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
     "\\u2066\\u2067\\u2068\\u2069"},
    {"around the isolates", "\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x81\xa5\xe2\x81\xaa"},
    {"ill-formed: stray byte",
     "a\xff"
     "b",
     "a\\xFFb"},
    {"ill-formed: cut sequence", "x\xe5\xbf", "x\\xE5\\xBF"},
    {"ill-formed: overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
    {"ill-formed: surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
    {"backslash", "back\\slash", "back\\\\slash"},
    {"an escape the phone typed", "\\x1B", "\\\\x1B"},
};

}  // namespace dovra::test
