#include "app/widgets/phone_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/one_line_cases.h"

namespace dovra {
namespace {

// The window shows phone text exactly as dovra-data prints it.
TEST(PhoneText, ShowsTheOneLineEscapes) {
  for (const test::OneLineCase& c : test::kOneLineCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(phoneText(c.phone, 0), QString::fromStdString(c.shown))
        << phoneText(c.phone, 0).toStdString();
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
      {"one over", "abcdef", 5, "abcd…"},
      {"emoji beyond the basic plane", "\xf0\x9f\x92\x93\xf0\x9f\x92\x93\xf0\x9f\x92\x93", 2,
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
