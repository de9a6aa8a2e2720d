#include "app/data/chart_span.h"

#include "reading/time_text.h"

namespace dovra {
namespace {

constexpr Millis kDay = 24 * 3600 * 1000;

}  // namespace

std::optional<std::pair<Millis, Millis>> spanOf(int spanDays, Millis today, const TypeInfo& type) {
  if (spanDays > 0) {
    // A phone that stopped syncing long ago still shows its last days.
    const Millis last = type.lastStart && *type.lastStart < today ? *type.lastStart : today;
    const Millis to = timetext::nextDayStart(timetext::dayStart(last));
    // Half a day past the whole days keeps clear of a daylight-saving hour.
    return std::pair{timetext::dayStart(to - spanDays * kDay + kDay / 2), to};
  }
  if (!type.firstStart || !type.lastStart) return std::nullopt;
  return std::pair{timetext::dayStart(*type.firstStart),
                   timetext::nextDayStart(timetext::dayStart(*type.lastStart))};
}

std::pair<Millis, Millis> chartSpan(int spanDays, Millis today, const TypeInfo& type) {
  const Millis day = timetext::dayStart(today);
  return spanOf(spanDays, today, type).value_or(std::pair{day, timetext::nextDayStart(day)});
}

}  // namespace dovra
