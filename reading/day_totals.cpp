// One sample as the day cache counts it (reading/day_cache_impl.h).

#include <algorithm>

#include "reading/day_cache_impl.h"
#include "reading/time_text.h"

namespace dovra {

SampleFacts readFacts(const sqlite::Statement& statement, timetext::LocalDays& days) {
  SampleFacts facts;
  readFacts(statement, days, facts);
  return facts;
}

// Fills `facts` anew while reusing the room its strings already have. Each optional field must
// therefore be set or reset, or the value of the row before would stay. Columns are read by
// position, so the SELECT must keep this order. `phone` is not touched; the caller sets it.
void readFacts(const sqlite::Statement& statement, timetext::LocalDays& days, SampleFacts& facts) {
  const auto optionalInto = [&](int column, std::optional<std::string>& into) {
    if (statement.kind(column) == sqlite::Statement::Kind::null) {
      into.reset();
    } else if (into) {
      into->assign(statement.text(column));
    } else {
      into.emplace(statement.text(column));
    }
  };
  facts.uuid.assign(statement.text(0));
  facts.type.assign(statement.text(1));
  const auto time = [&](int column) -> std::optional<Millis> {
    if (statement.kind(column) == sqlite::Statement::Kind::null) return std::nullopt;
    return timetext::parse(statement.text(column));
  };
  facts.start = time(2);
  facts.end = time(3);
  facts.value.reset();
  if (statement.kind(4) != sqlite::Statement::Kind::null) facts.value = statement.real(4);
  facts.textual = statement.integer(5) != 0;
  optionalInto(6, facts.unit);
  // No source is "" and a named one "=" + name, so a source with an empty name, "=", stays apart
  // from none.
  facts.source.clear();
  if (statement.kind(7) != sqlite::Statement::Kind::null) {
    facts.source.assign(1, '=');
    facts.source.append(statement.text(7));
  }
  facts.batch.assign(statement.text(8));
  facts.startDay.reset();
  facts.endDay.reset();
  if (facts.start) facts.startDay = days.startOf(*facts.start);
  // An end without a start gives no length, so it gets no day; addEnd()'s callers can then
  // subtract the two unchecked.
  if (facts.start && facts.end) facts.endDay = days.startOf(*facts.end);
}

// The counters are tested before they are raised: at 0 the extremes hold nothing yet. A sample
// without a value counts in `n` alone, so 5 and no value give n=2, vn=1, vsum=5.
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

// `time` is the sample's length, not a point in time.
void DayTotals::addEnd(Millis time) {
  ++en;
  covered += std::max<Millis>(0, time);  // an end before the start covers nothing
}

// Start and end are tested against `only` separately, so a sample over midnight may count on just
// one of its two days.
void count(DayMap& days, std::int64_t typeId, const SampleFacts& facts,
           const std::set<std::pair<std::int64_t, Millis>>* only) {
  const auto wanted = [&](Millis day) { return !only || only->contains({typeId, day}); };
  if (const auto day = facts.startDay; day && wanted(*day))
    days[{typeId, *day, facts.phone, facts.source}].addStart(*facts.start, facts.value);
  if (const auto day = facts.endDay; day && wanted(*day))
    days[{typeId, *day, facts.phone, facts.source}].addEnd(*facts.end - *facts.start);
}

}  // namespace dovra

namespace dovra {

// Saves the map lookup while samples keep to one type, day, phone and source. The kept pointer
// relies on entries staying in place, so none may be erased between calls.
DayTotals& DayCounter::bucket(Last& last, std::int64_t typeId, Millis day,
                              const SampleFacts& facts) {
  const auto& [type, at, phone, source] = last.key;
  if (!last.totals || type != typeId || at != day || phone != facts.phone ||
      source != facts.source) {
    last.key = {typeId, day, facts.phone, facts.source};
    last.totals = &days_[last.key];
  }
  return *last.totals;
}

// Starts and ends each remember a bucket of their own: samples over midnight would otherwise
// switch between two days and look both up each time.
void DayCounter::add(std::int64_t typeId, const SampleFacts& facts) {
  if (const auto day = facts.startDay)
    bucket(start_, typeId, *day, facts).addStart(*facts.start, facts.value);
  if (const auto day = facts.endDay)
    bucket(end_, typeId, *day, facts).addEnd(*facts.end - *facts.start);
}

}  // namespace dovra
