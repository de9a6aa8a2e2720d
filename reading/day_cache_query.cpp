// What the window reads from the day cache: the type list, series and the
// order of the history's pages.

#include <algorithm>
#include <map>
#include <tuple>

#include "reading/batch_page.h"
#include "reading/buckets.h"
#include "reading/day_cache_impl.h"
#include "reading/time_text.h"

namespace dovra {
namespace {

// The first and last start among the samples of the type (of the phone)
// that have one, from the days they start on.
std::pair<std::optional<Millis>, std::optional<Millis>> startRange(
    sqlite::Connection& cache, std::int64_t typeId, std::optional<std::int64_t> phone) {
  // A day's row may be there only because samples end on it. Its n is 0 then and smin and smax
  // hold no start, so such rows are left out. When no row is left, min() and max() still give one
  // row, of two NULLs, and both ends come back empty.
  auto query = cache.prepare(std::string("SELECT min(smin), max(smax) FROM days WHERE type_id=?1") +
                             (phone ? " AND phone_id=?2" : "") + " AND n>0");
  query.bindInt(1, typeId);
  if (phone) query.bindInt(2, *phone);
  query.step();
  return {query.optionalInt(0), query.optionalInt(1)};
}

// The unit that the largest number of samples carries, with the counts of all phones added up
// unless one is given. On a tie the unit that sorts first wins, so the answer doesn't change from
// call to call. Counts can be taken back when batches are applied, so a unit whose sum is down to
// 0 is passed over. Empty when no unit is left.
std::string commonUnit(sqlite::Connection& cache, std::int64_t typeId,
                       std::optional<std::int64_t> phone) {
  auto query = cache.prepare(std::string("SELECT unit FROM units WHERE type_id=?1") +
                             (phone ? " AND phone_id=?2" : "") +
                             " GROUP BY unit HAVING sum(count)>0 ORDER BY sum(count) DESC, unit "
                             "LIMIT 1");
  query.bindInt(1, typeId);
  if (phone) query.bindInt(2, *phone);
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
    // The `continue`s go on to the next source's row. A row can have n above 0 and still count
    // nothing for range or duration, so each case tests its own counter.
    switch (how) {
      case Aggregate::sum:
        if (totals.n == 0) continue;
        bucket.samples += totals.n;
        // Each source keeps its own total here; they are not added up.
        bucket.sources.emplace_back(shownSource(source), totals.vsum);
        break;
      case Aggregate::range:
        if (totals.vn == 0) continue;
        bucket.samples += totals.vn;
        sum += totals.vsum;
        // The first counted row sets both extremes, so whatever the new bucket held takes no part.
        // Were min to start at 0, values of 58 and 62 would leave it at 0.
        bucket.min = first ? totals.vmin : std::min(bucket.min, totals.vmin);
        bucket.max = first ? totals.vmax : std::max(bucket.max, totals.vmax);
        first = false;
        break;
      case Aggregate::duration:
        // `en` counts the samples that end on this day, and `covered` holds their whole length.
        // One from 23:00 to 07:00 puts all 8 hours on the second day and none on the first.
        if (totals.en == 0) continue;
        bucket.samples += totals.en;
        bucket.value += static_cast<double>(totals.covered);
        break;
    }
  }
  if (bucket.samples == 0) return std::nullopt;
  // The mean over the samples, not over the sources' means: a source with sum 120 of 2 samples and
  // one with 90 of 1 give 210 / 3 = 70, not 75.
  if (how == Aggregate::range) bucket.value = sum / static_cast<double>(bucket.samples);
  if (how == Aggregate::sum) {
    // The day's value is the total of the one source that sortSources() puts first, so the sort
    // must come before front() is read. The list can't be empty here, as the rows that raised
    // `samples` also added a source.
    sortSources(bucket.sources);
    bucket.value = bucket.sources.front().second;
  }
  // Sum and duration have a single value per day, so both ends of the range are set to it.
  if (how != Aggregate::range) bucket.min = bucket.max = bucket.value;
  return bucket;
}

using PhoneDays = std::map<std::int64_t, std::vector<Bucket>>;  // by phone id

// The buckets of the days of type `typeId` that overlap [from, to), per
// phone; only the phone's when one is given.
PhoneDays dayBuckets(sqlite::Connection& cache, std::int64_t typeId, Aggregate how, Millis from,
                     Millis to, std::optional<std::int64_t> phone) {
  // The ORDER BY is needed by the loop below: it puts the rows of one day and phone next to each
  // other, and leaves each phone's buckets in day order.
  auto days = cache.prepare(
      std::string("SELECT day, phone_id, source, n, vn, vsum, vmin, vmax, en, covered "
                  "FROM days WHERE type_id=?1 AND day>=?2 AND day<?3") +
      (phone ? " AND phone_id=?4" : "") + " ORDER BY day, phone_id, source");
  days.bindInt(1, typeId);
  // `day` holds day starts, so `from` goes back to the start of its own day; a `from` at 15:00
  // would otherwise lose that day. `to` needs no rounding: a day that starts before it overlaps
  // the range, one that starts at it doesn't.
  days.bindInt(2, timetext::dayStart(from));
  days.bindInt(3, to);
  if (phone) days.bindInt(4, *phone);
  PhoneDays buckets;
  std::optional<std::pair<Millis, std::int64_t>> at;  // the day and phone of `rows`
  std::vector<std::pair<std::string, DayTotals>> rows;
  // Turns the rows gathered so far into the bucket of the day and phone in `at`. Days without a
  // bucket add nothing, so a phone that has none in the range gets no entry in the map.
  const auto flush = [&] {
    if (!at) return;
    if (auto bucket = dayBucket(at->first, how, rows)) buckets[at->second].push_back(*bucket);
    rows.clear();
  };
  while (days.step()) {
    const std::pair<Millis, std::int64_t> row{days.integer(0), days.integer(1)};
    // Before the first row `at` is empty and so differs from it; flush() then returns at once.
    if (at != row) flush();
    at = row;
    DayTotals totals;
    totals.n = days.integer(3);
    totals.vn = days.integer(4);
    totals.vsum = days.real(5);
    totals.vmin = days.real(6);
    totals.vmax = days.real(7);
    totals.en = days.integer(8);
    totals.covered = days.integer(9);
    rows.emplace_back(days.string(2), totals);
  }
  // The last day has no row after it to set off its flush.
  flush();
  return buckets;
}

// Every phone's buckets, in name order, and what they make together.
void placeAll(sqlite::Connection& cache, PhoneDays days, Series& series) {
  auto name = cache.prepare("SELECT device FROM phones WHERE id=?1");
  for (auto& [id, buckets] : days) {
    name.bindInt(1, id);
    // The name is read before the reset below, which SQLite wants before the statement can be
    // bound to the next id.
    series.phones.push_back({name.step() ? name.string(0) : std::string(), std::move(buckets)});
    name.reset();
  }
  // The map is ordered by phone id, which says nothing of the names' order.
  std::sort(series.phones.begin(), series.phones.end(),
            [](const PhoneBuckets& a, const PhoneBuckets& b) { return a.phone < b.phone; });
  // One phone's days stay as they are, its sources named.
  if (series.phones.size() == 1) {
    series.buckets = series.phones.front().buckets;
  } else if (series.how == Aggregate::sum) {
    // For several phones only sums are put together. With any other aggregate series.buckets stays
    // empty and the days are found per phone in series.phones.
    series.buckets = addPhones(series.phones);
  }
}

}  // namespace

// What series() starts from and falls back on: the type and its aggregate, without buckets. No
// counts are known here, hence the `false`; series() works out `how` again once it has read them.
Series emptySeries(const std::string& type) {
  Series series;
  series.type = type;
  series.how = aggregateOf(type, false);
  return series;
}

// Asks for "charted", not "built": charts can be drawn while the indexes are still to be made. A
// cache that fails is reset and counts as not ready.
bool DayCache::ready() {
  try {
    // Days of another zone are other days: such a cache waits for refresh().
    return impl_->meta("charted") == "1" && impl_->meta("zone") == timetext::zoneFingerprint();
  } catch (const CacheFailure&) {
    impl_->reset();
    return false;
  }
}

// The distance between rowids, not a count of rows: with 120 as the newest batch and 117 applied
// it is 3. Until the build is complete nothing counts as applied, so the answer is 120.
std::int64_t DayCache::batchesBehind() {
  try {
    // A cache of another zone is built anew by the next refresh().
    const std::int64_t applied = ready() && impl_->meta("built") == "1"
                                     ? std::stoll(impl_->meta("applied").value_or("0"))
                                     : 0;
    return impl_->db.single("SELECT coalesce(max(rowid), 0) FROM ingest_batches") - applied;
  } catch (const CacheFailure&) {
    impl_->reset();
    return impl_->db.single("SELECT coalesce(max(rowid), 0) FROM ingest_batches");
  }
}

std::vector<TypeInfo> DayCache::types(const PhoneChoice& phone) {
  if (!ready()) return {};
  try {
    return onCache([&] {
      std::vector<TypeInfo> all;
      sqlite::Connection& cache = impl_->cache;
      std::optional<std::int64_t> phoneId;
      // A phone the cache has no id for gives an empty list; going on without an id would list the
      // types of all phones.
      if (phone && !(phoneId = impl_->phoneIdOf(*phone))) return all;
      // Counts go down as well as up, so a type can keep rows that sum to 0; HAVING leaves it out.
      auto query = cache.prepare(
          std::string("SELECT t.id, t.type, sum(c.count), sum(c.numeric), sum(c.textual) "
                      "FROM types t JOIN counts c ON c.type_id = t.id") +
          (phoneId ? " WHERE c.phone_id=?1" : "") +
          " GROUP BY t.id HAVING sum(c.count)>0 ORDER BY t.type");
      if (phoneId) query.bindInt(1, *phoneId);
      while (query.step()) {
        const std::int64_t id = query.integer(0);
        TypeInfo info;
        info.type = query.string(1);
        // The second argument holds only when the type has text values and not one number: a
        // single numeric sample makes it false.
        info.how = aggregateOf(info.type, query.integer(3) == 0 && query.integer(4) > 0);
        info.count = query.integer(2);
        std::tie(info.firstStart, info.lastStart) = startRange(cache, id, phoneId);
        info.unit = commonUnit(cache, id, phoneId);
        all.push_back(std::move(info));
      }
      return all;
    });
  } catch (const CacheFailure&) {
    impl_->reset();
    return {};
  }
}

Series DayCache::series(const std::string& type, Millis from, Millis to, const PhoneChoice& phone) {
  Series series = emptySeries(type);
  if (!ready()) return series;
  try {
    return onCache([&] {
      sqlite::Connection& cache = impl_->cache;
      std::optional<std::int64_t> phoneId;
      // Without this return an unknown phone would be answered with the days of all phones.
      if (phone && !(phoneId = impl_->phoneIdOf(*phone))) return series;
      auto stats = cache.prepare(
          std::string("SELECT t.id, sum(c.numeric), sum(c.textual), sum(c.unparsed_start), "
                      "sum(c.unparsed_span) FROM types t JOIN counts c ON c.type_id = t.id "
                      "WHERE t.type=?1") +
          (phoneId ? " AND c.phone_id=?2" : "") + " GROUP BY t.id");
      stats.bind(1, type);
      if (phoneId) stats.bindInt(2, *phoneId);
      if (!stats.step()) return series;
      const std::int64_t id = stats.integer(0);
      series.how = aggregateOf(type, stats.integer(1) == 0 && stats.integer(2) > 0);
      // A duration needs both start and end, so it reports the samples without an end day; the
      // others need only a start.
      series.unparsed = stats.integer(series.how == Aggregate::duration ? 4 : 3);
      series.unit = commonUnit(cache, id, phoneId);
      PhoneDays days = dayBuckets(cache, id, series.how, from, to, phoneId);
      if (phoneId) {
        // A phone without days in the range gets an empty list from operator[]. series.phones is
        // left empty when a phone is chosen.
        series.buckets = std::move(days[*phoneId]);
      } else {
        placeAll(cache, std::move(days), series);
      }
      return series;
    });
  } catch (const CacheFailure&) {
    impl_->reset();
    // Made anew, since `series` may already hold a unit or buckets from before the failure.
    return emptySeries(type);
  }
}

// Works before the scan is through, as the batch order is kept apart from it; syncBatchOrder()
// first takes in the batches stored since. The phone heard from last comes first, equal times go
// by name. The trailing 0 stands for the sample count, which isn't worked out here.
std::vector<PhoneSummary> DayCache::phones() {
  for (int attempt = 0;; ++attempt) {
    try {
      impl_->syncBatchOrder();
      return onCache([&] {
        auto query = impl_->cache.prepare(
            "SELECT device, count(*), max(received_at) FROM batches GROUP BY device "
            "ORDER BY 3 DESC, 1");
        std::vector<PhoneSummary> all;
        while (query.step()) all.push_back({query.string(0), query.integer(1), query.string(2), 0});
        return all;
      });
    } catch (const CacheFailure&) {
      // A first failure resets the cache and tries again, and syncBatchOrder() then fills the
      // order anew. A second one is thrown on, so the loop runs at most twice.
      if (attempt > 0) throw DovraError(DovraError::files, DovraError::Reason::otherFiles);
      impl_->reset();
    }
  }
}

// One page of the history as rowids of ingest_batches, newest first. Reader::batchesAt() turns
// them into rows and keeps their order. Failures are handled as in phones().
std::vector<std::int64_t> DayCache::batchPage(const std::optional<BatchCursor>& after, int limit,
                                              const PhoneChoice& phone) {
  for (int attempt = 0;; ++attempt) {
    try {
      impl_->syncBatchOrder();
      return onCache([&] {
        auto query =
            newestFirst(impl_->cache, "SELECT db_rowid FROM batches ", after, limit, phone);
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
