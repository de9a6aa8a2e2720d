// One sample as the day cache counts it (reading/day_cache_impl.h).

#include <algorithm>

#include "reading/day_cache_impl.h"
#include "reading/time_text.h"

namespace dovra {

SampleFacts readFacts(const sqlite::Statement& statement, timetext::LocalDays& days) {
  SampleFacts facts;
  facts.uuid = statement.string(0);
  facts.type = statement.string(1);
  if (const auto start = statement.optionalText(2)) facts.start = timetext::parse(*start);
  if (const auto end = statement.optionalText(3)) facts.end = timetext::parse(*end);
  if (statement.kind(4) != sqlite::Statement::Kind::null) facts.value = statement.real(4);
  facts.textual = statement.kind(5) != sqlite::Statement::Kind::null;
  facts.unit = statement.optionalText(6);
  if (const auto source = statement.optionalText(7)) facts.source = "=" + *source;
  facts.batch = statement.string(8);
  if (facts.start) facts.startDay = days.startOf(*facts.start);
  if (facts.start && facts.end) facts.endDay = days.startOf(*facts.end);
  return facts;
}

void DayTotals::addStart(Millis start, std::optional<double> value) {
  smin = n == 0 ? start : std::min(smin, start);
  smax = n == 0 ? start : std::max(smax, start);
  ++n;
  if (!value) return;
  vmin = vn == 0 ? *value : std::min(vmin, *value);
  vmax = vn == 0 ? *value : std::max(vmax, *value);
  vsum += *value;
  ++vn;
}

void DayTotals::addEnd(Millis time) {
  ++en;
  covered += std::max<Millis>(0, time);  // an end before the start covers nothing
}

void count(DayMap& days, std::int64_t typeId, const SampleFacts& facts,
           const std::set<std::pair<std::int64_t, Millis>>* only) {
  const auto wanted = [&](Millis day) { return !only || only->contains({typeId, day}); };
  if (const auto day = facts.startDay; day && wanted(*day))
    days[{typeId, *day, facts.phone, facts.source}].addStart(*facts.start, facts.value);
  if (const auto day = facts.endDay; day && wanted(*day))
    days[{typeId, *day, facts.phone, facts.source}].addEnd(*facts.end - *facts.start);
}

}  // namespace dovra
