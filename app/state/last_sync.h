#pragma once

// The last-sync text: when the latest batch arrived, as the window and the
// tray show it.
//
// Threading: pure; the model calls it on the main thread.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <chrono>

namespace dovra {

// `time` in `locale`'s short date-and-time form when that form is numeric
// with hours and minutes ("2026/12/20 10:28" in zh_CN, "12/20/26 10:28 AM" in
// en_US). Otherwise, as in the C locale, whose short form names the month
// and shows seconds, the numeric "2026-12-20 10:28".
QString lastSyncText(const QDateTime& time, const QLocale& locale);

// lastSyncText() of `time` in the local time zone and the system locale.
QString localSyncText(std::chrono::system_clock::time_point time);

}  // namespace dovra
