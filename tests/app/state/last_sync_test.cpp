#include "app/state/last_sync.h"

#include <gtest/gtest.h>

namespace dovra {
namespace {

// A numeric date with hours and minutes in every locale: the locale's own
// short form where it is one, else a numeric form of our own (the C locale's
// short form names the month and shows seconds).
TEST(LastSyncText, IsANumericDateWithHoursAndMinutes) {
  const QDateTime morning(QDate(2026, 12, 20), QTime(10, 28, 5));
  const QDateTime night(QDate(2024, 1, 5), QTime(22, 7, 59));
  const struct {
    const char* locale;
    QDateTime time;
    const char* text;
  } cases[] = {
      {"C", morning, "2026-12-20 10:28"},
      {"C", night, "2024-01-05 22:07"},
      {"en_US", morning, "12/20/26 10:28 AM"},
      {"en_US", night, "1/5/24 10:07 PM"},
      {"de_DE", morning, "20.12.26 10:28"},
      {"zh_CN", morning, "2026/12/20 10:28"},
      {"ja_JP", night, "2024/01/05 22:07"},
      // Quoted words in a format are text, not fields.
      {"bg_BG", morning, "20.12.26 г. 10:28 ч."},
      // Digits of the locale's own script are numeric too.
      {"ar_EG", morning,
       "\u0662\u0660\u200f/\u0661\u0662\u200f/\u0662\u0660\u0662\u0666 "
       "\u0661\u0660:\u0662\u0668 \u0635"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.time.toString(Qt::ISODate).toStdString());
    EXPECT_EQ(lastSyncText(c.time, QLocale(QString::fromLatin1(c.locale))).toStdString(), c.text);
  }
}

}  // namespace
}  // namespace dovra
