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

std::optional<Millis> firstOrLastStart(sqlite::Connection& cache, std::int64_t typeId, bool last) {
  auto query = cache.prepare(
      std::string("SELECT start FROM samples WHERE type_id=?1 AND sday IS NOT NULL ") +
      (last ? "ORDER BY sday DESC, start DESC" : "ORDER BY sday, start") + " LIMIT 1");
  query.bindInt(1, typeId);
  if (!query.step()) return std::nullopt;
  return query.optionalInt(0);
}

std::string commonUnit(sqlite::Connection& cache, std::int64_t typeId) {
  auto query = cache.prepare(
      "SELECT unit FROM units WHERE type_id=?1 AND count>0 ORDER BY count DESC, unit LIMIT 1");
  query.bindInt(1, typeId);
  return query.step() ? query.string(0) : std::string();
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
std::vector<Bucket> dayBuckets(sqlite::Connection& cache, std::int64_t typeId, Aggregate how,
                               Millis from, Millis to) {
  auto days = cache.prepare(
      "SELECT day, source, n, vn, vsum, vmin, vmax, en, covered "
      "FROM days WHERE type_id=?1 AND day>=?2 AND day<?3 "
      "ORDER BY day, source");
  days.bindInt(1, typeId);
  days.bindInt(2, timetext::dayStart(from));
  days.bindInt(3, to);
  std::vector<Bucket> buckets;
  std::optional<Millis> day;
  std::vector<std::pair<std::string, DayTotals>> rows;
  const auto flush = [&] {
    if (!day) return;
    if (auto bucket = dayBucket(*day, how, rows)) buckets.push_back(*bucket);
    rows.clear();
  };
  while (days.step()) {
    const Millis at = days.integer(0);
    if (day != at) flush();
    day = at;
    DayTotals totals;
    totals.n = days.integer(2);
    totals.vn = days.integer(3);
    totals.vsum = days.real(4);
    totals.vmin = days.real(5);
    totals.vmax = days.real(6);
    totals.en = days.integer(7);
    totals.covered = days.integer(8);
    rows.emplace_back(days.string(1), totals);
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
      sqlite::Connection& cache = impl_->cache;
      auto query = cache.prepare(
          "SELECT id, type, count, numeric, textual FROM types WHERE count>0 ORDER BY type");
      while (query.step()) {
        const std::int64_t id = query.integer(0);
        TypeInfo info;
        info.type = query.string(1);
        info.how = aggregateOf(info.type, query.integer(3) == 0 && query.integer(4) > 0);
        info.count = query.integer(2);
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
      sqlite::Connection& cache = impl_->cache;
      auto stats = cache.prepare(
          "SELECT id, numeric, textual, unparsed_start, unparsed_span FROM types WHERE type=?1");
      stats.bind(1, type);
      if (!stats.step()) return series;
      const std::int64_t id = stats.integer(0);
      series.how = aggregateOf(type, stats.integer(1) == 0 && stats.integer(2) > 0);
      series.unparsed = stats.integer(series.how == Aggregate::duration ? 4 : 3);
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
        auto query = newestFirst(impl_->cache, "SELECT db_rowid FROM batches ", after, limit);
        std::vector<std::int64_t> rowids;
        while (query.step()) rowids.push_back(query.integer(0));
        return rowids;
      });
    } catch (const CacheFailure&) {
      if (attempt > 0) throw DovraError(DovraError::files, DovraError::Reason::otherFiles);
      impl_->reset();
    }
  }
}

}  // namespace dovra
