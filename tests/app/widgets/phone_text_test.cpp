#include "app/widgets/phone_text.h"

#include <gtest/gtest.h>

#include <string>

namespace dovra {
namespace {

TEST(PhoneText, ControlsAndDirectionMarksAreShownEscaped) {
  const struct {
    const char* name;
    std::string in;
    QString out;
  } cases[] = {
      {"plain", "quantity.heart_rate", "quantity.heart_rate"},
      {"chinese", "心率", "心率"},
      {"markup stays text", "<b>x</b>", "<b>x</b>"},
      {"terminal escape", "\x1b[2J<b>x</b>", "\\x1B[2J<b>x</b>"},
      {"line breaks and tabs", "a\nb\r\tc", "a\\x0Ab\\x0D\\x09c"},
      {"nul inside", std::string("a\0b", 3), "a\\x00b"},
      {"delete", "a\x7f", "a\\x7F"},
      {"c1 control", "a\xc2\x85", "a\\x85"},
      {"right-to-left override",
       "abc\xe2\x80\xae"
       "fdp.exe",
       "abc\\u202Efdp.exe"},
      {"isolate", "\xe2\x81\xa6x", "\\u2066x"},
      {"invalid utf-8",
       "a\xff"
       "b",
       QStringLiteral("a\uFFFDb")},
      {"emoji kept whole", "\xf0\x9f\x92\x93", QStringLiteral("\U0001F493")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(phoneText(c.in), c.out) << phoneText(c.in).toStdString();
  }
}

// Counted in characters, not bytes or UTF-16 units: a cut never splits one.
TEST(PhoneText, LongTextsEndInAnEllipsisAtTheLimit) {
  const struct {
    const char* name;
    std::string in;
    int limit;
    QString out;
  } cases[] = {
      {"at the limit", "abcde", 5, "abcde"},
      {"one over", "abcdef", 5, "abcd…"},
      {"chinese", "心率心率心率", 4, "心率心…"},
      {"emoji", "\xf0\x9f\x92\x93\xf0\x9f\x92\x93\xf0\x9f\x92\x93", 2,
       QStringLiteral("\U0001F493…")},
      {"no limit", std::string(300, 'x'), 0, QString(300, u'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(phoneText(c.in, c.limit), c.out) << phoneText(c.in, c.limit).toStdString();
  }
  const QString huge = phoneText(std::string(5000, 'y'));
  EXPECT_EQ(huge.size(), kShownCharacters);
  EXPECT_TRUE(huge.endsWith(u'…'));
}

}  // namespace
}  // namespace dovra
