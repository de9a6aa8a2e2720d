#include "app/state/last_sync.h"

namespace dovra {
namespace {

// The field letters of a date-time format, without its quoted text ("'г'").
QString fields(const QString& format) {
  QString result;
  bool quoted = false;
  for (const QChar c : format) {
    if (c == u'\'') {
      quoted = !quoted;
    } else if (!quoted) {
      result += c;
    }
  }
  return result;
}

// True when `format` writes day, month and year as numbers and the time to
// the minute: no month or weekday names, no seconds, milliseconds or zone.
bool numericToTheMinute(const QString& format) {
  const QString f = fields(format);
  const bool names = f.contains(u"MMM") || f.contains(u"ddd");
  const bool finer = f.contains(u's') || f.contains(u'z') || f.contains(u't');
  const bool whole = f.contains(u'y') && f.contains(u'M') && f.contains(u'd') &&
                     (f.contains(u'h') || f.contains(u'H')) && f.contains(u'm');
  return whole && !names && !finer;
}

}  // namespace

QString lastSyncText(const QDateTime& time, const QLocale& locale) {
  const QString format = locale.dateTimeFormat(QLocale::ShortFormat);
  if (numericToTheMinute(format)) return locale.toString(time, format);
  return QLocale::c().toString(time, QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString localSyncText(std::chrono::system_clock::time_point time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  return lastSyncText(QDateTime::fromMSecsSinceEpoch(ms.count()).toLocalTime(), QLocale::system());
}

}  // namespace dovra
