// What the window reads from the day cache: the type list, series and the
// order of the history's pages.

#include <algorithm>
#include <map>

#include "reading/batch_page.h"
#include "reading/buckets.h"
#include "reading/day_cache_impl.h"
#include "reading/time_text.h"

namespace dovra {
namespace {

std::optional<Millis> firstOrLastStart(sqlite3* cache, std::int64_t typeId, bool last) {
  const auto query = sqlite::prepare(
      cache, std::string("SELECT start FROM samples WHERE type_id=?1 AND sday IS NOT NULL ") +
                 (last ? "ORDER BY sday DESC, start DESC" : "ORDER BY sday, start") + " LIMIT 1");
  bindInt(query.get(), 1, typeId);
  if (!sqlite::step(query.get())) return std::nullopt;
  return columnOptionalInt(query.get(), 0);
}

std::string commonUnit(sqlite3* cache, std::int64_t typeId) {
  const auto query = sqlite::prepare(
      cache,
      "SELECT unit FROM units WHERE type_id=?1 AND count>0 ORDER BY count DESC, unit LIMIT 1");
  bindInt(query.get(), 1, typeId);
  return sqlite::step(query.get()) ? columnString(query.get(), 0) : std::string();
}

// The sources' names as shown: "=" + name, or "" for none.
std::string shownSource(const std::string& key) { return key.empty() ? key : key.substr(1); }

// One day's bucket from its rows per source; nothing when the day has no
// sample the aggregate counts.
std::optional<Bucket> dayBucket(Millis day, Aggregate how,
                                const std::vector<std::pair<std::string, DayTotals>>& rows) {
  Bucket bucket;
  bucket.start = day;
  bucket.end = timetext::nextDayStart(day);
  double sum = 0;
  bool first = true;
  for (const auto& [source, totals] : rows) {
    switch (how) {
      case Aggregate::sum:
        if (totals.n == 0) continue;
        bucket.samples += totals.n;
        bucket.sources.emplace_back(shownSource(source), totals.vsum);
        break;
      case Aggregate::range:
        if (totals.vn == 0) continue;
        bucket.samples += totals.vn;
        sum += totals.vsum;
        bucket.min = first ? totals.vmin : std::min(bucket.min, totals.vmin);
        bucket.max = first ? totals.vmax : std::max(bucket.max, totals.vmax);
        first = false;
        break;
      case Aggregate::duration:
        if (totals.en == 0) continue;
        bucket.samples += totals.en;
        bucket.value += static_cast<double>(totals.covered);
        break;
    }
  }
  if (bucket.samples == 0) return std::nullopt;
  if (how == Aggregate::range) bucket.value = sum / static_cast<double>(bucket.samples);
  if (how == Aggregate::sum) {
    sortSources(bucket.sources);
    bucket.value = bucket.sources.front().second;
  }
  if (how != Aggregate::range) bucket.min = bucket.max = bucket.value;
  return bucket;
}

// The buckets of the days of type `typeId` that overlap [from, to).
std::vector<Bucket> dayBuckets(sqlite3* cache, std::int64_t typeId, Aggregate how, Millis from,
                               Millis to) {
  const auto days = sqlite::prepare(cache,
                                    "SELECT day, source, n, vn, vsum, vmin, vmax, en, covered "
                                    "FROM days WHERE type_id=?1 AND day>=?2 AND day<?3 "
                                    "ORDER BY day, source");
  bindInt(days.get(), 1, typeId);
  bindInt(days.get(), 2, timetext::dayStart(from));
  bindInt(days.get(), 3, to);
  std::vector<Bucket> buckets;
  std::optional<Millis> day;
  std::vector<std::pair<std::string, DayTotals>> rows;
  const auto flush = [&] {
    if (!day) return;
    if (auto bucket = dayBucket(*day, how, rows)) buckets.push_back(*bucket);
    rows.clear();
  };
  while (sqlite::step(days.get())) {
    const Millis at = sqlite3_column_int64(days.get(), 0);
    if (day != at) flush();
    day = at;
    DayTotals totals;
    totals.n = sqlite3_column_int64(days.get(), 2);
    totals.vn = sqlite3_column_int64(days.get(), 3);
    totals.vsum = sqlite3_column_double(days.get(), 4);
    totals.vmin = sqlite3_column_double(days.get(), 5);
    totals.vmax = sqlite3_column_double(days.get(), 6);
    totals.en = sqlite3_column_int64(days.get(), 7);
    totals.covered = sqlite3_column_int64(days.get(), 8);
    rows.emplace_back(columnString(days.get(), 1), totals);
  }
  flush();
  return buckets;
}

}  // namespace

Series emptySeries(const std::string& type) {
  Series series;
  series.type = type;
  series.how = aggregateOf(type, false);
  return series;
}

bool DayCache::ready() {
  try {
    // Days of another zone are other days: such a cache waits for refresh().
    return impl_->meta("built") == "1" && impl_->meta("zone") == timetext::zoneFingerprint();
  } catch (const CacheFailure&) {
    impl_->reset();
    return false;
  }
}

std::vector<TypeInfo> DayCache::types() {
  if (!ready()) return {};
  try {
    return onCache([&] {
      std::vector<TypeInfo> all;
      sqlite3* cache = impl_->cache.get();
      const auto query = sqlite::prepare(
          cache, "SELECT id, type, count, numeric, textual FROM types WHERE count>0 ORDER BY type");
      while (sqlite::step(query.get())) {
        const std::int64_t id = sqlite3_column_int64(query.get(), 0);
        TypeInfo info;
        info.type = columnString(query.get(), 1);
        info.name = readableName(info.type);
        info.how = aggregateOf(info.type, sqlite3_column_int64(query.get(), 3) == 0 &&
                                              sqlite3_column_int64(query.get(), 4) > 0);
        info.count = sqlite3_column_int64(query.get(), 2);
        info.firstStart = firstOrLastStart(cache, id, false);
        info.lastStart = firstOrLastStart(cache, id, true);
        info.unit = commonUnit(cache, id);
        all.push_back(std::move(info));
      }
      return all;
    });
  } catch (const CacheFailure&) {
    impl_->reset();
    return {};
  }
}

Series DayCache::series(const std::string& type, Millis from, Millis to) {
  Series series = emptySeries(type);
  if (!ready()) return series;
  try {
    return onCache([&] {
      sqlite3* cache = impl_->cache.get();
      const auto stats = sqlite::prepare(
          cache,
          "SELECT id, numeric, textual, unparsed_start, unparsed_span FROM types WHERE type=?1");
      sqlite::bind(stats.get(), 1, type);
      if (!sqlite::step(stats.get())) return series;
      const std::int64_t id = sqlite3_column_int64(stats.get(), 0);
      series.how = aggregateOf(type, sqlite3_column_int64(stats.get(), 1) == 0 &&
                                         sqlite3_column_int64(stats.get(), 2) > 0);
      series.unparsed =
          sqlite3_column_int64(stats.get(), series.how == Aggregate::duration ? 4 : 3);
      series.unit = commonUnit(cache, id);

      series.buckets = dayBuckets(cache, id, series.how, from, to);
      return series;
    });
  } catch (const CacheFailure&) {
    impl_->reset();
    return emptySeries(type);
  }
}

std::vector<std::int64_t> DayCache::batchPage(const std::optional<BatchCursor>& after, int limit) {
  for (int attempt = 0;; ++attempt) {
    try {
      impl_->syncBatchOrder();
      return onCache([&] {
        const auto query =
            newestFirst(impl_->cache.get(), "SELECT db_rowid FROM batches ", after, limit);
        std::vector<std::int64_t> rowids;
        while (sqlite::step(query.get())) rowids.push_back(sqlite3_column_int64(query.get(), 0));
        return rowids;
      });
    } catch (const CacheFailure&) {
      if (attempt > 0) throw DovraError(DovraError::files, DovraError::Reason::otherFiles);
      impl_->reset();
    }
  }
}

}  // namespace dovra
