// One sample as the day cache counts it (storage/day_cache_impl.h).

#include <algorithm>

#include "storage/day_cache_impl.h"
#include "storage/time_text.h"

namespace dovra {
namespace {

// Tells NULL from empty text. The type is checked before sqlite3_column_text, since that call may
// convert the value.
std::optional<std::string> optionalText(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

}  // namespace

void bindOptional(sqlite3_stmt* statement, int index, std::optional<std::int64_t> value) {
  if (value) return bindInt(statement, index, *value);
  sqlite::bindNull(statement, index);
}

std::string columnString(sqlite3_stmt* statement, int column) {
  return optionalText(statement, column).value_or("");
}

std::optional<std::int64_t> columnOptional(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(statement, column);
}

std::optional<Millis> SampleFacts::startDay() const {
  if (!start) return std::nullopt;
  return timetext::dayStart(*start);
}

// Needs the start as well, so that count() can subtract it from the end once a day is returned.
std::optional<Millis> SampleFacts::endDay() const {
  if (!start || !end) return std::nullopt;
  return timetext::dayStart(*end);
}

SampleFacts readFacts(sqlite3_stmt* statement) {
  SampleFacts facts;
  facts.uuid = optionalText(statement, 0).value_or("");
  facts.type = optionalText(statement, 1).value_or("");
  if (const auto start = optionalText(statement, 2)) facts.start = timetext::parse(*start);
  if (const auto end = optionalText(statement, 3)) facts.end = timetext::parse(*end);
  if (sqlite3_column_type(statement, 4) != SQLITE_NULL)
    facts.value = sqlite3_column_double(statement, 4);
  facts.textual = sqlite3_column_type(statement, 5) != SQLITE_NULL;
  facts.unit = optionalText(statement, 6);
  // The "=" keeps a stored empty source apart from NULL: empty text becomes "=", while NULL leaves
  // the field as it was.
  if (const auto source = optionalText(statement, 7)) facts.source = "=" + *source;
  return facts;
}

// n counts each sample, vn just those with a value, and the first value sets both bounds. Samples
// with no value, 5 and 3 give n 3, vn 2, vsum 8, vmin 3 and vmax 5.
void DayTotals::addStart(std::optional<double> value) {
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

// Start and end are counted apart, each on its own day and each tested against `only`; a null
// `only` admits every day. A sample from 23:00 to 07:00 adds its value to the first day and its
// full eight hours to the second, so a count limited to one of those days takes just that half.
void count(DayMap& days, std::int64_t typeId, const SampleFacts& facts,
           const std::set<std::pair<std::int64_t, Millis>>* only) {
  const auto wanted = [&](Millis day) { return !only || only->contains({typeId, day}); };
  if (const auto day = facts.startDay(); day && wanted(*day))
    days[{typeId, *day, facts.source}].addStart(facts.value);
  if (const auto day = facts.endDay(); day && wanted(*day))
    days[{typeId, *day, facts.source}].addEnd(*facts.end - *facts.start);
}

}  // namespace dovra
