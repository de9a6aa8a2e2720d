/*
 * Checks oneLine, which turns text from the phone into a single printable line: first its escapes,
 * against a case table shared through one_line_cases.h, then its cut at a given length.
 */
#include "base/one_line.h"

#include <gtest/gtest.h>

#include "tests/support/one_line_cases.h"

namespace dovra {
namespace {

TEST(OneLine, EscapesWhatMovesTheCursorEndsTheLineOrTurnsTheTextAround) {
  for (const test::OneLineCase& c : test::kOneLineCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(oneLine(c.phone), c.shown);
  }
}

// Counted in characters, not bytes: a cut never splits a character or an
// escape.
TEST(OneLine, LongTextsEndInAnEllipsisAtTheLimit) {
  // The ellipsis counts toward the limit: six characters at a limit of 5 keep four and add "…",
  // and a limit of 1 leaves the ellipsis alone. A limit of 0 turns cutting off.
  const struct {
    const char* name;
    std::string phone;
    std::size_t limit;
    std::string shown;
  } cases[] = {
      {"at the limit", "abcde", 5, "abcde"},
      {"one over", "abcdef", 5, "abcd…"},
      {"chinese", "心率心率心率", 4, "心率心…"},
      {"emoji", "\xf0\x9f\x92\x93\xf0\x9f\x92\x93\xf0\x9f\x92\x93", 2, "\xf0\x9f\x92\x93…"},
      {"escapes count as the character they stand for", "\x1b\x1b\x1b\x1b", 3, "\\x1B\\x1B…"},
      {"an ill-formed byte counts one", "\xff\xff\xff", 3, "\\xFF\\xFF\\xFF"},
      {"no limit", std::string(300, 'x'), 0, std::string(300, 'x')},
      {"limit of one", "ab", 1, "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(oneLine(c.phone, c.limit), c.shown);
  }
}

}  // namespace
}  // namespace dovra
